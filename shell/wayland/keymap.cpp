// Which keys of a Wayland keyboard's keymap are the window system's own
// (F10 and Alt), read from the keymap's text: a keyboard of any layout, or
// a virtual one with a keymap of its own making, sends codes that mean
// nothing without it.
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <string>

#include "shell/wayland/display.h"

namespace zimbrel::window_system::wayland {
namespace {

// An XKB keycode is the evdev code plus 8.
constexpr int kXkbOffset = 8;

// The keysyms that make a key a system key when they are on its first
// level, by name and by value: xkbcommon 1.13 (Debian testing) writes every
// keysym as its number (`[ 0xffc7 ]` for F10). AltGr (ISO_Level3_Shift,
// Mode_switch) counts as Alt, as it does on X11.
struct Keysym {
  std::string_view name;
  unsigned value;
};
constexpr Keysym kF10{"F10", 0xffc7};
constexpr Keysym kAlts[] = {
    {"Alt_L", 0xffe9}, {"Alt_R", 0xffea}, {"ISO_Level3_Shift", 0xfe03}, {"Mode_switch", 0xff7e}};

bool Names(std::string_view token, const Keysym& keysym) {
  if (token == keysym.name) return true;
  if (token.size() < 3 || token[0] != '0' || (token[1] != 'x' && token[1] != 'X')) return false;
  unsigned value = 0;
  const auto read = std::from_chars(token.data() + 2, token.data() + token.size(), value, 16);
  return read.ec == std::errc() && read.ptr == token.data() + token.size() &&
         value == keysym.value;
}

bool IsAlt(std::string_view token) {
  for (const Keysym& alt : kAlts) {
    if (Names(token, alt)) return true;
  }
  return false;
}

void SkipSpace(std::string_view text, std::size_t& at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
}

// The name in `<NAME>` at `at`, which moves past it; empty when there is none.
std::string_view KeyName(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '<') return {};
  const std::size_t end = text.find('>', at);
  if (end == std::string_view::npos) return {};
  const std::string_view name = text.substr(at + 1, end - at - 1);
  at = end + 1;
  return name;
}

}  // namespace

std::optional<SystemKeys> ReadSystemKeys(std::string_view keymap) {
  // xkb_keycodes: `<NAME> = 76;` and `alias <A> = <B>;`.
  std::map<std::string_view, int, std::less<>> codes;
  std::map<std::string_view, std::string_view, std::less<>> aliases;
  for (std::size_t at = keymap.find('<'); at != std::string_view::npos; at = keymap.find('<', at)) {
    const std::string_view name = KeyName(keymap, at);
    if (name.empty()) {
      ++at;
      continue;
    }
    SkipSpace(keymap, at);
    if (at >= keymap.size() || keymap[at] != '=') continue;
    ++at;
    SkipSpace(keymap, at);
    if (const std::string_view target = KeyName(keymap, at); !target.empty()) {
      aliases[name] = target;
    } else {
      int code = 0;
      const auto read = std::from_chars(keymap.data() + at, keymap.data() + keymap.size(), code);
      if (read.ec == std::errc()) codes[name] = code;
    }
  }
  if (codes.empty()) return std::nullopt;
  const auto code_of = [&](std::string_view name) -> int {
    if (const auto alias = aliases.find(name); alias != aliases.end()) name = alias->second;
    const auto found = codes.find(name);
    return found != codes.end() ? found->second - kXkbOffset : -1;
  };

  // xkb_symbols: `key <NAME> { ... [ first, second ] ... };`, the first
  // keysym of the first list being the key's own. Short names are padded:
  // `key  <ESC>`.
  SystemKeys keys;
  constexpr std::string_view kKey = "key";
  for (std::size_t at = keymap.find(kKey); at != std::string_view::npos;
       at = keymap.find(kKey, at)) {
    const bool word_start = at == 0 || std::isspace(static_cast<unsigned char>(keymap[at - 1]));
    at += kKey.size();
    if (!word_start) continue;
    SkipSpace(keymap, at);
    const std::string_view name = KeyName(keymap, at);
    // Not the bracket of `symbols[Group1]= [ ... ]`.
    std::size_t open = keymap.find('[', at);
    while (open != std::string_view::npos && open > 0 &&
           std::isalnum(static_cast<unsigned char>(keymap[open - 1]))) {
      open = keymap.find('[', open + 1);
    }
    const std::size_t end = keymap.find('}', at);
    if (name.empty() || open == std::string_view::npos || open > end) continue;
    std::size_t first = open + 1;
    SkipSpace(keymap, first);
    std::size_t last = first;
    while (last < keymap.size() &&
           (std::isalnum(static_cast<unsigned char>(keymap[last])) || keymap[last] == '_')) {
      ++last;
    }
    const std::string_view keysym = keymap.substr(first, last - first);
    const int code = code_of(name);
    if (code < 0) continue;
    if (Names(keysym, kF10)) keys.f10.push_back(static_cast<std::uint32_t>(code));
    if (IsAlt(keysym)) keys.alt.push_back(static_cast<std::uint32_t>(code));
  }
  return keys;
}

}  // namespace zimbrel::window_system::wayland
