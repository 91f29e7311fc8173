// The Wayland compositor's own idle notices as a Source: kIdle and kActive
// from the notification it keeps for the seat. Inhibitors (a player's
// zwp_idle_inhibitor_v1) are the compositor's business: it holds the
// notice off while one is on screen. No libwayland header is included here.
#pragma once

#include <memory>
#include <string>

#include "shell/idle/source.h"

namespace zimbrel::idle {

// A connection of its own to the Wayland display, apart from any display
// that shows pictures. nullptr, with what is missing in `missing`, when
// there is no Wayland display or it offers no idle notices.
std::unique_ptr<Source> OpenWaylandIdle(Timeout timeout, std::string& missing);

}  // namespace zimbrel::idle
