// zimbrel on Linux: the command line, then the program.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "shell/options.h"
#include "shell/run.h"

namespace zimbrel {

void ReportError(const std::string& reason) {
  std::fprintf(stderr, "zimbrel: %s\n", reason.c_str());
}

}  // namespace zimbrel

int main(int argc, char** argv) {
  using zimbrel::Options;
  // The words after the program name only; the views point into argv, which outlives every use
  // here.
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  const Options options = zimbrel::ParseOptions(words);
  switch (options.action) {
    case Options::Action::kHelp:
      std::fputs(zimbrel::kUsage, stdout);
      return 0;
    case Options::Action::kVersion:
      std::printf("zimbrel %s\n", ZIMBREL_VERSION);
      return 0;
    // Exit code 2 for a bad command line; the usage line follows only when ParseOptions asked for
    // it, for an unknown option or a stray argument.
    case Options::Action::kError:
      std::fprintf(stderr, "zimbrel: %s\n", options.error.c_str());
      if (options.show_usage) std::fputs(zimbrel::kUsageLine, stderr);
      return 2;
    case Options::Action::kRun:
      break;
  }
  // Only kIdle goes to RunIdle; every other target, own window, root, given window or overlay,
  // goes through Run.
  return options.target == Options::Target::kIdle ? zimbrel::RunIdle(options)
                                                 : zimbrel::Run(options);
}
