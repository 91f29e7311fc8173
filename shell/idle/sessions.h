// Which sources tell zimbrel --idle about this session: the first idle
// signal the session offers, and every inhibitor it has.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/idle/source.h"

namespace zimbrel::idle {

// Empty, with one line naming what is missing in `error`, when the session
// offers no idle signal at all.
std::vector<std::unique_ptr<Source>> OpenSessionSources(Timeout timeout, std::string& error);

}  // namespace zimbrel::idle
