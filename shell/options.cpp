// ParseOptions: the whole command line is checked before anything starts.
#include "shell/options.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace zimbrel {

// The first two lines of kUsage, printed alone after an error that sets show_usage.
const char kUsageLine[] =
    "usage: zimbrel [--sweep SECONDS] [--delay SECONDS]\n"
    "               [--idle SECONDS | --root | --window-id ID | --overlay]\n";

const char kUsage[] =
    "usage: zimbrel [--sweep SECONDS] [--delay SECONDS]\n"
    "               [--idle SECONDS | --root | --window-id ID | --overlay]\n"
    "Covers the screen and draws the Zimbrel figure; a left click or any key\n"
    "but F10 and Alt ends it.\n"
    "\n"
    "  --idle SECONDS    be the session's screen saver: once nothing has been\n"
    "                    typed, clicked or moved for SECONDS (1 to 86400),\n"
    "                    cover every output with the figure until the next\n"
    "                    input, then wait again; not while a player keeps the\n"
    "                    screen awake. It never locks the screen. Runs until\n"
    "                    SIGTERM, SIGINT or the end of the session\n"
    "  --sweep SECONDS   how long the cells take to fill in, from the left edge\n"
    "                    of the disc to its right edge (default 2; 0 draws them\n"
    "                    as fast as they are computed)\n"
    "  --root            draw into the window whose id XSCREENSAVER_WINDOW\n"
    "                    holds, or into the root window when it is unset\n"
    "  --window-id ID    draw into the X window ID (0x... or decimal); it wins\n"
    "                    over --root\n"
    "  --overlay         on Wayland, cover every output above everything else,\n"
    "                    as a screen saver does there; a left click or any key\n"
    "                    but F10 and Alt ends it\n"
    "  --delay SECONDS   with --idle, --root, --window-id or --overlay: how\n"
    "                    long the finished figure stays before it is drawn\n"
    "                    again\n"
    "                    (default 30; 0 never)\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "With --root or --window-id the program reads no keys or clicks and runs\n"
    "until it is sent SIGTERM or SIGINT, or its window is destroyed. With\n"
    "--overlay it also ends on SIGTERM or SIGINT, and when the compositor\n"
    "closes the connection.\n";

namespace {

// Every field but action, error and show_usage keeps its default, so callers read nothing else
// after kError.
Options Error(std::string message, bool show_usage = false) {
  Options options;
  options.show_usage = show_usage;
  options.action = Options::Action::kError;
  options.error = std::move(message);
  return options;
}

// Keeps error messages to one readable line: at most 64 characters, unprintable ones as '?', and
// "..." when cut, so a 70-character word shows its first 64 and then "...".
std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text.substr(0, 64)) {
    quoted += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  }
  if (text.size() > 64) quoted += "...";
  return quoted + "'";
}

}  // namespace

// One pass over the characters: digits before the first '.' build the whole seconds, at most three
// after it build thousandths, and any further decimals are dropped, so "1.2345" gives 1234 ms. A
// second '.' or any other character fails, and so does text with no digit at all, such as "" or
// ".".
bool ParseSeconds(std::string_view text, std::chrono::milliseconds& value) {
  long long whole = 0;
  long long thousandths = 0;
  int digits = 0;
  int decimals = -1;  // -1 until the point
  for (const char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') return false;
    ++digits;
    if (decimals < 0) {
      // Capping at kMaxSeconds + 1 keeps a long run of digits from overflowing while still failing
      // the bound check below.
      whole = std::min(whole * 10 + (c - '0'), kMaxSeconds + 1);
    } else if (decimals < 3) {
      thousandths = thousandths * 10 + (c - '0');
      ++decimals;
    }
  }
  if (digits == 0) return false;
  // Scales what was read to thousandths: "0.5" read 5 with one decimal and becomes 500; "2" read
  // none and stays 0, giving 2000 ms.
  for (int d = std::max(decimals, 0); d < 3; ++d) thousandths *= 10;
  // 86400 and 86400.000 pass; 86400.001 or 86401 fail.
  if (whole > kMaxSeconds || (whole == kMaxSeconds && thousandths > 0)) {
    return false;
  }
  value = std::chrono::milliseconds(whole * 1000 + thousandths);
  return true;
}

// Only a "0x" or "0X" followed by at least one more character switches to hexadecimal; "0x" alone
// stays decimal and fails on the 'x'.
unsigned long ParseWindowId(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // At most 16 digits, so the value fits in 64 bits before the range check.
  if (text.empty() || text.size() > 16) return 0;
  unsigned long long id = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return 0;
    }
    id = id * base + digit;
  }
  // X window ids have 29 bits.
  return id <= 0x1fffffff ? static_cast<unsigned long>(id) : 0;
}

// Words are read left to right; a later value replaces an earlier one, and the first bad word ends
// the parse with its error. The checks that need the whole line, such as --overlay against --root,
// come after the loop so that order does not matter.
Options ParseOptions(std::span<const std::string_view> args) {
  Options options;
  bool overlay = false;
  bool idle = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view word = args[i];
    // A lone "-" or any word without a leading dash is refused, with the usage line.
    if (word.size() < 2 || word[0] != '-') {
      return Error("unexpected argument " + Quoted(word), true);
    }
    // One dash works as well as two, so "-sweep 2" equals "--sweep 2"; "--" alone leaves an empty
    // name, which is unknown.
    word.remove_prefix(word[1] == '-' ? 2 : 1);
    std::string_view name = word;
    std::string_view value;
    bool has_value = false;
    // "--sweep=" gives an empty value that ParseSeconds then refuses.
    if (const std::size_t equals = word.find('='); equals != std::string_view::npos) {
      name = word.substr(0, equals);
      value = word.substr(equals + 1);
      has_value = true;
    }
    const bool takes_value =
        name == "sweep" || name == "delay" || name == "window-id" || name == "idle";
    const bool known = takes_value || name == "help" || name == "h" ||
                       name == "version" || name == "root" || name == "overlay";
    if (!known) return Error("unknown option " + Quoted(args[i]), true);
    if (takes_value && !has_value) {
      if (i + 1 == args.size()) {
        return Error("--" + std::string(name) + " needs a value");
      }
      // The next word is taken as the value even when it starts with a dash: "--sweep --root"
      // fails as a bad sweep.
      value = args[++i];
    } else if (!takes_value && has_value) {
      return Error("--" + std::string(name) + " takes no value");
    }

    // Help and version win over anything after them, even words that would be errors.
    if (name == "help" || name == "h") {
      options.action = Options::Action::kHelp;
      return options;
    }
    if (name == "version") {
      options.action = Options::Action::kVersion;
      return options;
    }
    if (name == "sweep" || name == "delay") {
      auto& seconds = name == "sweep" ? options.sweep : options.delay;
      if (!ParseSeconds(value, seconds)) {
        return Error("bad --" + std::string(name) + " " + Quoted(value) +
                     ": expected seconds from 0 to 86400, such as 2 or 0.5");
      }
    } else if (name == "idle") {
      // At least one second: "0.5" and "0" are refused here, though --sweep and --delay accept
      // them.
      if (!ParseSeconds(value, options.idle) || options.idle < std::chrono::seconds(1)) {
        return Error("bad --idle " + Quoted(value) +
                     ": expected seconds from 1 to 86400, such as 300");
      }
      idle = true;
    } else if (name == "overlay") {
      overlay = true;
    } else {
      // A saver's settings run the preview as "PROGRAM --root --window-id
      // ID": the window given by id wins, in whichever order they come.
      if (name == "root") {
        if (options.target != Options::Target::kWindowId) {
          options.target = Options::Target::kRoot;
        }
      } else {
        // Zero, text that is not a number, and ids above 29 bits all come back as 0.
        if (ParseWindowId(value) == 0) {
          return Error("bad window id " + Quoted(value) +
                       ": expected a number such as 0x2a00007 or 44040199");
        }
        // The last --window-id given wins, and an earlier --root gives way to it.
        options.target = Options::Target::kWindowId;
        options.window_id = std::string(value);
        options.window = ParseWindowId(value);
      }
    }
  }
  if (overlay) {
    // Surfaces of its own cannot also be a window that was given.
    if (options.target != Options::Target::kOwnWindow) {
      return Error("--overlay cannot be used with --root or --window-id", true);
    }
    options.target = Options::Target::kOverlay;
  }
  if (idle) {
    // --overlay has already set its own target by now, so "--idle 300 --overlay" fails here rather
    // than above.
    if (options.target != Options::Target::kOwnWindow) {
      return Error("--idle cannot be used with --root, --window-id or --overlay", true);
    }
    options.target = Options::Target::kIdle;
  }
  return options;
}

}  // namespace zimbrel
