// The command line Windows gives a screen saver: /s to run it, /p HWND to
// show it in the settings' preview pane, /c (or nothing) for its settings.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zimbrel {

struct SaverArgs {
  enum class Action { kSaver, kPreview, kSettings, kError };
  Action action = Action::kSettings;
  // kPreview: the pane to fill. kSettings: the window the dialog belongs
  // to, 0 for none.
  unsigned long window = 0;
  std::string error;  // with kError: what is wrong, in one line
};

// Whether `word` is one of the saver's switches, so that a program not named
// as a saver still takes its command line as one.
bool IsSaverSwitch(std::string_view word);

// `args` excludes the program name. Switches are case-insensitive, start
// with '/' or '-', and take their window as the next word or after ':'.
SaverArgs ParseSaverArgs(std::span<const std::string_view> args);

// What the saver accepts, for the message box that answers anything else.
extern const char kSaverUsage[];

}  // namespace zimbrel
