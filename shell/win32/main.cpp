// zimbrel on Windows: as zimbrel.exe, the command line of the Linux program;
// as zimbrel.scr (or given a saver's switch), the screen-saver contract. Its
// messages go to the console it was started from, or to a message box when
// there is none.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/options.h"
#include "shell/run.h"
#include "shell/saver_args.h"
#include "shell/win32/settings.h"

namespace zimbrel {
namespace {

const char kWindowsUsage[] =
    "usage: zimbrel [--sweep SECONDS]\n"
    "Covers the screen and draws the Zimbrel figure; a left click or any key\n"
    "but F10 and Alt ends it.\n"
    "\n"
    "  --sweep SECONDS   how long the cells take to fill in, from the left edge\n"
    "                    of the disc to its right edge (default 2; 0 draws them\n"
    "                    as fast as they are computed)\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "As a screen saver (zimbrel.scr): /s runs it on every monitor, /p HWND\n"
    "shows it in a preview pane, /c changes its settings.\n";

bool WriteTo(HANDLE handle, const std::string& text) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    return WriteConsoleA(handle, text.data(), static_cast<DWORD>(text.size()), &written,
                         nullptr) != 0;
  }
  return WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) !=
         0;
}

// Where a program without a console of its own can be heard: its standard
// output or error when they lead somewhere (a pipe, a file, a console), the
// console of the command line it was started from, or else a message box.
void Say(const std::string& text, bool error) {
  if (WriteTo(GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), text)) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    const bool written = WriteTo(console, text);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    FreeConsole();
    if (written) return;
  }
  MessageBoxA(nullptr, text.c_str(), "Zimbrel", error ? MB_ICONERROR : MB_ICONINFORMATION);
}

bool NamedAsSaver(const char* path) {
  std::string name = path != nullptr ? path : "";
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".scr") == 0;
}

int RunSaver(std::span<const std::string_view> words) {
  const SaverArgs args = ParseSaverArgs(words);
  Options options;
  switch (args.action) {
    case SaverArgs::Action::kError:
      MessageBoxA(nullptr, (args.error + ".\n\n" + kSaverUsage).c_str(), "Zimbrel",
                  MB_ICONERROR);
      return 2;
    case SaverArgs::Action::kSettings:
      return RunSettingsDialog(args.window) ? 0 : 1;
    case SaverArgs::Action::kSaver:
      options.target = Options::Target::kOverlay;
      break;
    case SaverArgs::Action::kPreview:
      options.target = Options::Target::kWindowId;
      options.window = args.window;
      break;
  }
  const SaverSettings settings = LoadSaverSettings();
  options.sweep = settings.sweep;
  options.delay = settings.delay;
  return Run(options);
}

int RunProgram(std::span<const std::string_view> words) {
  const Options options = ParseOptions(words);
  switch (options.action) {
    case Options::Action::kHelp:
      Say(kWindowsUsage, false);
      return 0;
    case Options::Action::kVersion:
      Say(std::string("zimbrel ") + ZIMBREL_VERSION + "\n", false);
      return 0;
    case Options::Action::kError:
      Say("zimbrel: " + options.error + "\n" +
              (options.show_usage ? "usage: zimbrel [--sweep SECONDS]\n" : ""),
          true);
      return 2;
    case Options::Action::kRun:
      break;
  }
  if (options.target != Options::Target::kOwnWindow) {
    // The screen savers' windows of X11 and Wayland: on Windows the saver
    // is zimbrel.scr.
    Say("zimbrel: --idle, --root, --window-id and --overlay are for X11 and Wayland; on "
        "Windows zimbrel.scr is the screen saver (zimbrel.scr /s shows it)\n",
        true);
    return 2;
  }
  return Run(options);
}

}  // namespace

void ReportError(const std::string& reason) { Say("zimbrel: " + reason + "\n", true); }

}  // namespace zimbrel

int main(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  if (zimbrel::NamedAsSaver(argv[0]) || (!words.empty() && zimbrel::IsSaverSwitch(words[0]))) {
    return zimbrel::RunSaver(words);
  }
  return zimbrel::RunProgram(words);
}
