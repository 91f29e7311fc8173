// zimbrel-still's work: rendering a picture strip by strip and writing it,
// as PNG and as PPM, and the peak memory of the largest still.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "figure/strip_renderer.h"
#include "tools/image_file.h"

extern char** environ;

namespace zimbrel {
namespace {

// Render and write to a file in /tmp, so the time includes handing the bytes
// to the kernel (the page cache), as a real run does, but not the disk.
template <ImageFormat kFormat>
void BM_Still(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::string path = std::string("/tmp/zimbrel-bench-still.") +
                           (kFormat == ImageFormat::kPng ? "png" : "ppm");
  long bytes = 0;
  for (auto _ : state) {
    const StripRenderer renderer(width, height);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
      state.SkipWithError("cannot open the file in /tmp");
      break;
    }
    const std::string reason = kFormat == ImageFormat::kPng
                                   ? WritePng(renderer, file)
                                   : WritePpm(renderer, file);
    bytes = std::ftell(file);
    std::fclose(file);
    if (!reason.empty()) {
      state.SkipWithError(reason.c_str());
      break;
    }
  }
  std::remove(path.c_str());
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_StillPng(benchmark::State& state) { BM_Still<ImageFormat::kPng>(state); }
void BM_StillPpm(benchmark::State& state) { BM_Still<ImageFormat::kPpm>(state); }

// A child's peak resident memory starts out at its parent's: the exec that
// makes it zimbrel-still records the high-water mark of the memory it leaves,
// which was this process's. Bring this process's mark down to what it holds
// now, after the other benchmarks freed their frames.
void ResetPeakMemory() {
  if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", refs);
    std::fclose(refs);
  }
}

// Runs zimbrel-still itself and reports the child's peak resident memory.
void BM_StillPeakMemory(benchmark::State& state) {
  const std::string size =
      std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
  const std::string path = "/tmp/zimbrel-bench-peak.png";
  long peak_kb = 0;
  for (auto _ : state) {
    const char* argv[] = {ZIMBREL_STILL, "--size", size.c_str(), path.c_str(),
                          nullptr};
    ResetPeakMemory();
    pid_t child = 0;
    if (posix_spawn(&child, ZIMBREL_STILL, nullptr, nullptr,
                    const_cast<char* const*>(argv), environ) != 0) {
      state.SkipWithError("cannot start zimbrel-still");
      break;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("zimbrel-still failed");
      break;
    }
    peak_kb = std::max(peak_kb, usage.ru_maxrss);
  }
  std::remove(path.c_str());
  state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024;
}

BENCHMARK(BM_StillPng)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({7680, 4320})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StillPpm)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Args({7680, 4320})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StillPeakMemory)
    ->Args({32768, 32768})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace zimbrel
