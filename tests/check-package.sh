#!/usr/bin/env bash
# Builds the Debian package and checks it as Debian would: lintian with no
# error or warning (but the newer AppStream's for the missing home page),
# hardened programs, dependencies found by dpkg-shlibdeps for every library
# the programs load, valid AppStream metadata and menu entries, a changelog
# and metadata that name the package's version; then
# makes it twice more with scripts/package from copies of the sources in two
# other folders, at other times and under other umasks, and wants the same
# bytes each time.
# Usage: check-package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
debs=("$work"/out/zimbrel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no zimbrel_*.deb"
deb=${debs[0]}
root=$work/root
dpkg-deb -x "$deb" "$root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zimbrel ] || fail "package name"
[ "$(field Section)" = graphics ] || fail "section"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
version=$(field Version)
description=$(field Description)
grep -q '^full-screen drawing' <<<"$description" || fail "synopsis: $description"

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/zimbrel ./usr/bin/zimbrel-still \
    ./usr/share/applications/zimbrel.desktop \
    ./usr/share/applications/screensavers/zimbrel.desktop \
    ./usr/share/xscreensaver/config/zimbrel.xml \
    ./usr/share/zimbrel/zimbrel-idle.desktop ./usr/lib/systemd/user/zimbrel-idle.service \
    ./usr/share/icons/hicolor/48x48/apps/zimbrel.png \
    ./usr/share/metainfo/org.example.zimbrel.metainfo.xml \
    ./usr/share/doc/zimbrel/copyright ./usr/share/doc/zimbrel/changelog.gz \
    ./usr/share/man/man6/zimbrel.6.gz ./usr/share/man/man1/zimbrel-still.1.gz; do
  grep -q " $file\$" <<<"$contents" || fail "missing $file"
done

# Software centres read the metadata with the menu entry it launches. The
# project has no home page until it has a public address; AppStream 1.0 on
# warns of that (url-homepage-missing), and lintian reports any warning of
# the validator as its own. That one warning is let through, nothing else.
homepage_only=false
if ! appstreamcli validate-tree --no-net "$root" >"$work/appstream" 2>&1; then
  problems=$(sed -n 's/^ *\([EW]: \)/\1/p' "$work/appstream")
  [ "$problems" = "W: org.example.zimbrel:~: url-homepage-missing" ] ||
    fail "appstreamcli validate-tree: $(cat "$work/appstream")"
  homepage_only=true
fi

# Debian's checker: errors and warnings fail, other tags are shown.
lintian_output=$(lintian --display-info --pedantic "$deb" 2>&1 |
  grep -v '^running with root privileges' || true)
if $homepage_only; then
  lintian_output=$(grep -v '^W: zimbrel: appstream-metadata-validation-failed ' \
    <<<"$lintian_output" || true)
fi
[ -z "$lintian_output" ] || echo "$lintian_output"
! grep -q '^[EW]: ' <<<"$lintian_output" || fail "lintian"

# Every library the programs load comes from a package that Depends names,
# with the lowest version the symbols need, as dpkg-shlibdeps writes it.
depends=$(field Depends)
depended=$(sed 's/([^)]*)//g; s/[,|]/\n/g; s/ //g' <<<"$depends")
programs=("$root"/usr/bin/*)
for library in $(for program in "${programs[@]}"; do
    readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
  done | sort -u); do
  owners=$(dpkg -S "*/$library" 2>/dev/null | sed 's/[:,].*//' | sort -u)
  [ -n "$owners" ] || fail "no installed package has $library"
  found=
  for owner in $owners; do
    grep -Fqx "$owner" <<<"$depended" && found=$owner
  done
  [ -n "$found" ] || fail "Depends lacks $library ($owners): $depends"
done
grep -Eq '(^|, )libc6 \(>= [0-9]' <<<"$depends" || fail "no versioned libc6: $depends"

# Control-flow protection marks a program only when every object linked in
# has it; Debian 12's C start files have none, so no program there can.
compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
if readelf -n "$("$compiler" -print-file-name=Scrt1.o)" 2>/dev/null | grep -q 'IBT, SHSTK'; then
  waived=()
else
  waived=(--nocfprotection)
fi
# Branch protection is arm64's (BTI and pointer authentication); Debian 13's
# hardening-check asks for it on every architecture.
if [ "$(dpkg --print-architecture)" != arm64 ] &&
    [[ $(hardening-check --help 2>&1) == *--nobranchprotection* ]]; then
  waived+=(--nobranchprotection)
fi
for program in "${programs[@]}"; do
  hardening-check "${waived[@]}" "$program" >"$work/hardening" ||
    fail "hardening-check: $(cat "$work/hardening")"
  for section in .comment .note .symtab; do
    ! readelf -SW "$program" | grep -q " \\$section " || fail "$program keeps $section"
  done
done

metainfo=$root/usr/share/metainfo/org.example.zimbrel.metainfo.xml
grep -q '<id>org.example.zimbrel</id>' "$metainfo" || fail "metainfo id and file name differ"
for program in zimbrel zimbrel-still; do
  grep -q "<binary>$program</binary>" "$metainfo" || fail "metainfo lacks $program"
done
newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1 | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "metainfo's newest release is $newest, the package $version"
for entry in "$root"/usr/share/applications/zimbrel.desktop \
    "$root"/usr/share/applications/screensavers/zimbrel.desktop; do
  problems=$(desktop-file-validate "$entry" 2>&1) || true
  [ -z "$problems" ] || fail "desktop-file-validate: $problems"
done

zcat "$root/usr/share/doc/zimbrel/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's latest entry is $changelog_version, the package $version"
notice=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
grep -qx "Copyright: $notice" "$root/usr/share/doc/zimbrel/copyright" ||
  fail "copyright file lacks the notice in LICENSE: $notice"
echo "package OK: $(basename "$deb") ($(stat -c %s "$deb") bytes)"
echo "Depends: $depends"

# Reproducible: scripts/package in two copies of the sources, in folders of
# different names, at different times, called under different umasks.
copy_sources() {
  mkdir -p "$1"
  if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$source_dir" ]; then
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do
        [ -e "$source_dir/$file" ] && printf '%s\0' "$file"
      done | tar -C "$source_dir" --null -T - -cf - | tar -C "$1" -xf -
  else
    tar -C "$source_dir" --exclude=./build -cf - . | tar -C "$1" -xf -
  fi
}
package_copy() {
  local sources=$1 mask=$2
  copy_sources "$sources"
  (umask "$mask" && "$sources/scripts/package" >/dev/null) || fail "scripts/package in $sources"
  echo "$sources"/build/package/zimbrel_*.deb
}
# Both dated at the same moment, whatever the copies' origin.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog \
  -l "$source_dir/data/changelog" -S Timestamp)}
first=$(package_copy "$work/one/zimbrel" 022)
sleep 1
second=$(package_copy "$work/second-folder/src" 002)
if ! cmp -s "$first" "$second"; then
  for deb in "$first" "$second"; do
    mkdir -p "$deb.parts" && (cd "$deb.parts" && ar x "$deb" && sha256sum -- *)
  done >&2
  fail "two builds of the same sources differ"
fi
echo "reproducible: $(sha256sum "$first" | cut -d' ' -f1)"
