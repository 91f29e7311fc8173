// The screen saver's settings: the build-up time and the redraw delay, kept
// for the user in the registry, and the dialog that changes them.
#pragma once

#include <chrono>

#include "shell/options.h"

namespace zimbrel {

struct SaverSettings {
  std::chrono::milliseconds sweep = Options{}.sweep;
  std::chrono::milliseconds delay = Options{}.delay;
};

// The stored settings; the defaults for any that is missing or out of range.
SaverSettings LoadSaverSettings();

// Shows the dialog, owned by `parent` (0 for none), and stores what it is
// given. False when there was nothing to show it with.
bool RunSettingsDialog(unsigned long parent);

}  // namespace zimbrel
