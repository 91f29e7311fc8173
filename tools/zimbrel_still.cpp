// zimbrel-still: the finished figure for a screen of any size, to a file.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "figure/strip_renderer.h"
#include "tools/image_file.h"
#include "tools/still_args.h"

// Exit codes: 0 for help, the version or a written picture; 2 for bad arguments or a terminal as
// output; 1 for a failed write or too little memory.
int main(int argc, char** argv) {
  using zimbrel::StillArgs;
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  const StillArgs args = zimbrel::ParseStillArgs(words);
  // Every action but kRender returns here, so only a render request reaches the drawing below.
  switch (args.action) {
    case StillArgs::Action::kHelp:
      std::fputs(zimbrel::kStillUsage, stdout);
      return 0;
    case StillArgs::Action::kVersion:
      std::printf("zimbrel-still %s\n", ZIMBREL_VERSION);
      return 0;
    case StillArgs::Action::kError:
      std::fprintf(stderr, "zimbrel-still: %s (try --help)\n",
                   args.error.c_str());
      return 2;
    case StillArgs::Action::kRender:
      break;
  }
  // An output of "-" means standard output, and a terminal there is refused before any rendering
  // starts.
  if (args.output == "-" && isatty(STDOUT_FILENO)) {
    std::fprintf(stderr,
                 "zimbrel-still: standard output is a terminal; redirect it "
                 "to a file or a pipe for the PNG\n");
    return 2;
  }

  try {
    // Rendered strip by strip as it is written, in memory that does not grow
    // with the picture.
    const zimbrel::StripRenderer renderer(args.width, args.height);
    // An empty reason means the file was written; any other text is printed after the output's
    // name.
    const std::string reason =
        zimbrel::WriteImageFile(renderer, args.format, args.output);
    if (!reason.empty()) {
      std::fprintf(stderr, "zimbrel-still: cannot write %s: %s\n",
                   args.output == "-" ? "standard output" : args.output.c_str(),
                   reason.c_str());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr,
                 "zimbrel-still: not enough memory for a %dx%d picture\n",
                 args.width, args.height);
    return 1;
  }
  return 0;
}
