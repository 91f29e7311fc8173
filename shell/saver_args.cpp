// ParseSaverArgs: the three switches of the screen-saver contract, in every
// spelling Windows and its users have been seen to use.
#include "shell/saver_args.h"

#include <cctype>

namespace zimbrel {

const char kSaverUsage[] =
    "zimbrel.scr is a screen saver. It accepts:\n"
    "  /s          run the screen saver on every monitor\n"
    "  /p HWND     show it in the preview pane HWND (a decimal number)\n"
    "  /c          change its settings (also with no argument)\n";

namespace {

SaverArgs Error(std::string message) {
  SaverArgs args;
  args.action = SaverArgs::Action::kError;
  args.error = std::move(message);
  return args;
}

// A window handle as Windows writes it on a saver's command line: decimal,
// not 0, within 64 bits.
bool ParseHandle(std::string_view text, unsigned long& window) {
  if (text.empty() || text.size() > 20) return false;
  unsigned long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = c - '0';
    if (value > (~0ULL - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (value == 0 || value != static_cast<unsigned long>(value)) return false;
  window = static_cast<unsigned long>(value);
  return true;
}

std::string Shown(std::string_view word) {
  std::string shown = "'";
  for (const char c : word.substr(0, 64)) {
    shown += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  }
  return shown + (word.size() > 64 ? "...'" : "'");
}

}  // namespace

bool IsSaverSwitch(std::string_view word) {
  if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) return false;
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(word[1])));
  if (letter != 's' && letter != 'p' && letter != 'c') return false;
  return word.size() == 2 || word[2] == ':';
}

SaverArgs ParseSaverArgs(std::span<const std::string_view> args) {
  SaverArgs parsed;
  if (args.empty()) return parsed;  // the settings, as Windows asks with none
  const std::string_view word = args[0];
  if (!IsSaverSwitch(word)) return Error("unknown switch " + Shown(word));
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(word[1])));
  std::string_view window;
  bool has_window = false;
  if (word.size() > 2) {
    window = word.substr(3);
    has_window = true;
  } else if (args.size() > 1) {
    window = args[1];
    has_window = true;
  }
  const std::size_t words = word.size() > 2 ? 1 : (has_window ? 2 : 1);
  if (args.size() > words) return Error("unexpected argument " + Shown(args[words]));

  switch (letter) {
    case 's':
      if (has_window) return Error("/s takes no window");
      parsed.action = SaverArgs::Action::kSaver;
      return parsed;
    case 'p':
      if (!has_window) return Error("/p needs the preview pane's window handle");
      if (!ParseHandle(window, parsed.window)) {
        return Error("bad window handle " + Shown(window) + " for /p");
      }
      parsed.action = SaverArgs::Action::kPreview;
      return parsed;
    default:
      // Windows passes the settings' parent as /c:HWND; one that cannot be
      // read is left out rather than refused, as the dialog works without.
      parsed.action = SaverArgs::Action::kSettings;
      if (has_window && !ParseHandle(window, parsed.window)) parsed.window = 0;
      return parsed;
  }
}

}  // namespace zimbrel
