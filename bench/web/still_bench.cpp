// zimbrel-still's work in WebAssembly under node, timed in the process as
// the native BM_StillPpm times it (bench/still_bench.cpp): the figure
// rendered strip by strip and written as PPM to a file in /tmp, so node's
// own start-up is left out. Prints the median of the runs for each size.
//
// usage: node --no-experimental-fetch zimbrel-web-still-bench.js [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "figure/strip_renderer.h"
#include "tools/image_file.h"

namespace zimbrel {
namespace {

double RunMs(int width, int height, const char* path) {
  const auto start = std::chrono::steady_clock::now();
  const StripRenderer renderer(width, height);
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return -1;
  const std::string reason = WritePpm(renderer, file);
  std::fclose(file);
  if (!reason.empty()) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace
}  // namespace zimbrel

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 9;
  const char* path = "/tmp/zimbrel-web-bench-still.ppm";
  const int sizes[][2] = {{1920, 1080}, {3840, 2160}};
  for (const auto& size : sizes) {
    // The first run also compiles the module's hot code at node's top tier.
    if (zimbrel::RunMs(size[0], size[1], path) < 0) {
      std::fprintf(stderr, "cannot write %s\n", path);
      return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(zimbrel::RunMs(size[0], size[1], path));
    std::sort(times.begin(), times.end());
    std::printf("StillPpm/%d/%d %.2f ms (median of %d)\n", size[0], size[1],
                times[times.size() / 2], runs);
  }
  std::remove(path);
  return 0;
}
