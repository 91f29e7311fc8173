// The X server's idle time and its own screen-saver timer, as an idle
// Source (shell/x11/idle.cpp). No X header is included here.
#pragma once

#include <memory>
#include <string>

#include "shell/idle/source.h"

namespace zimbrel::idle {

// A connection of its own to DISPLAY, reading the idle time and the
// server's screen-saver state. While open it sets the server's saver to
// the timeout and puts nothing on screen when that turns on; the settings
// it found are put back when it closes. nullptr with what the session lacks
// in `missing` when there is no display or no screen-saver extension.
std::unique_ptr<Source> OpenX11Idle(Timeout timeout, std::string& missing);

}  // namespace zimbrel::idle
