// The program once its options are known: the figure shown where they ask
// until a key, a click or the window system ends it.
#pragma once

#include <string>

#include "shell/options.h"

namespace zimbrel {

// Opens the display, runs the message loop and closes it; the exit code.
int Run(const Options& options);

// Says why the program could not go on, in one line: on standard error, or
// where the platform shows a program's messages. Each entry point has its
// own.
void ReportError(const std::string& reason);

}  // namespace zimbrel
