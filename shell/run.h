// The program once its options are known: the figure shown where they ask
// until a key, a click or the window system ends it.
#pragma once

#include <string>

#include "shell/options.h"
#include "shell/window_system.h"

namespace zimbrel {

// Opens the display, runs the message loop and closes it; the exit code.
int Run(const Options& options);

// The figure on every surface of `display` until its loop ends: by a key or
// a click, a signal, the display going, or a kQuit posted from another
// thread. Returns what went wrong, if anything; `lost` says whether the
// display itself went away.
std::string ShowFigure(window_system::Display& display, const Options& options, bool& lost);

// zimbrel --idle: waits for the session to go idle, shows the figure until
// input, and waits again, until a signal or the session's end; the exit
// code. On Linux only (shell/idle/run_idle.cpp).
int RunIdle(const Options& options);

// Says why the program could not go on, in one line: on standard error, or
// where the platform shows a program's messages. Each entry point has its
// own.
void ReportError(const std::string& reason);

}  // namespace zimbrel
