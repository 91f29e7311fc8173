// The sources that come over the session bus: GNOME's idle monitor and
// session inhibitors, and the screen-saver inhibition service that zimbrel
// serves itself where nobody else does (shell/dbus/).
#pragma once

#include <memory>
#include <string>

#include "shell/idle/source.h"

namespace zimbrel::idle {

// GNOME's idle monitor (org.gnome.Mutter.IdleMonitor at
// /org/gnome/Mutter/IdleMonitor/Core on the session bus): kIdle after
// `timeout` without input, kActive on input. nullptr, with `missing` naming
// what is not there in a few words, when there is no session bus or nobody
// serves that name.
std::unique_ptr<Source> OpenGnomeIdleMonitor(Timeout timeout, std::string& missing);

// GNOME's session inhibitors: org.gnome.SessionManager's IsInhibited(8) (the
// idle flag), followed through its InhibitorAdded and InhibitorRemoved
// signals: kInhibited and kReleased. nullptr when the session manager is not
// on the bus.
std::unique_ptr<Source> OpenGnomeInhibitors(std::string& missing);

// org.freedesktop.ScreenSaver's Inhibit(s application, s reason) -> u cookie
// and UnInhibit(u cookie) at /org/freedesktop/ScreenSaver, served by zimbrel
// itself: kInhibited when the first inhibition starts, kReleased when the
// last ends, by UnInhibit or because its caller left the bus. nullptr, with
// `missing` saying who serves the name, when someone else owns it.
std::unique_ptr<Source> OpenScreenSaverService(std::string& missing);

}  // namespace zimbrel::idle
