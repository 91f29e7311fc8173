// What zimbrel-still needs under node beyond the tool's own sources: the
// PNG writer's place taken, and the process's umask.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include "tools/image_file.h"

namespace zimbrel {

// Debian's Emscripten has no libpng to link, and the still's use under node
// is to be compared byte for byte: PPM does.
std::string WritePng(const StripRenderer&, std::FILE*, std::size_t) {
  return "this build of zimbrel-still writes PPM only (an OUTPUT ending in .ppm)";
}

namespace {

// Emscripten's runtime starts with a umask of its own, 0777, which would
// give the written file no permissions at all: take node's instead, before
// main runs.
const int kUmaskTaken = [] {
  umask(static_cast<mode_t>(EM_ASM_INT({ return process.umask(); })));
  return 0;
}();

}  // namespace
}  // namespace zimbrel
