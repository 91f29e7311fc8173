// The command line of zimbrel: how long the build-up takes, and which window
// it is shown in.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace zimbrel {

struct Options {
  enum class Action { kRun, kHelp, kVersion, kError };
  // Where the figure is shown: a full-screen window of the program's own, a
  // window that an X screen saver (or its preview pane) gives, or a surface
  // of its own above everything on every Wayland output; or, with --idle,
  // every output each time the session goes idle.
  enum class Target { kOwnWindow, kRoot, kWindowId, kOverlay, kIdle };

  Action action = Action::kRun;
  Target target = Target::kOwnWindow;
  std::chrono::milliseconds sweep{2000};
  std::chrono::milliseconds delay{30000};  // 0: never draw again
  std::chrono::milliseconds idle{0};      // with kIdle: how long without input
  std::string window_id;  // as given with --window-id
  unsigned long window = 0;  // the window it names, or a preview pane's
  std::string error;      // with kError: what is wrong, in one line
  bool show_usage = false;  // with kError: an option it does not know
};

// The longest sweep and delay accepted: a day.
inline constexpr long long kMaxSeconds = 86400;

// `args` excludes the program name. Long options take one or two dashes and
// their value as the next word or after '='.
Options ParseOptions(std::span<const std::string_view> args);

// Seconds as a plain decimal number, such as 2, 0.5 or 30, at most
// kMaxSeconds, to the millisecond. False for anything else.
bool ParseSeconds(std::string_view text, std::chrono::milliseconds& value);

// A window id as screen savers hand it over: hexadecimal with 0x, or
// decimal. Returns 0 for anything else, and for 0 itself, which names no
// window.
unsigned long ParseWindowId(std::string_view text);

extern const char kUsage[];
extern const char kUsageLine[];

}  // namespace zimbrel
