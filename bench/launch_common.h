// What the launch benchmarks share: the programs they start and end
// (bench/processes.h), and the pictures they compare, a still read from a
// binary PPM and whether an X screen shows it, in a box or where the figure
// is drawn last.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/processes.h"

// Last: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zimbrel::bench {

struct Rgb {
  int width = 0;
  int height = 0;
  std::string bytes;  // row after row, 3 bytes a pixel
  unsigned char At(int x, int y, int channel) const {
    return static_cast<unsigned char>(
        bytes[(static_cast<std::size_t>(y) * width + x) * 3 + channel]);
  }
};

inline std::optional<Rgb> ReadPpm(const std::string& path) {
  const std::string text = ReadFile(path);
  std::istringstream header(text);
  std::string magic;
  Rgb picture;
  int maximum = 0;
  header >> magic >> picture.width >> picture.height >> maximum;
  if (magic != "P6" || maximum != 255 || !header) return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
  picture.bytes = text.substr(start);
  if (picture.bytes.size() != 3ul * picture.width * picture.height) return std::nullopt;
  return picture;
}

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// Whether the screen shows the still within `box`.
inline bool ScreenShows(Display* display, const Rgb& still, const Box& box) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), box.x, box.y,
                            box.width, box.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const auto shift = [](unsigned long mask) {
    return mask == 0 ? 0 : __builtin_ctzl(mask);
  };
  const int red = shift(image->red_mask);
  const int green = shift(image->green_mask);
  const int blue = shift(image->blue_mask);
  bool same = image->bits_per_pixel == 32;
  for (int y = 0; same && y < box.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
    for (int x = 0; x < box.width; ++x) {
      const std::uint32_t pixel = row[x];
      if (((pixel >> red) & 0xff) != still.At(box.x + x, box.y + y, 0) ||
          ((pixel >> green) & 0xff) != still.At(box.x + x, box.y + y, 1) ||
          ((pixel >> blue) & 0xff) != still.At(box.x + x, box.y + y, 2)) {
        same = false;
        break;
      }
    }
  }
  XDestroyImage(image);
  return same;
}

// The rightmost `columns` columns that hold anything but black, over the
// rows where they do: the part of the figure that is drawn last.
inline Box LastColumns(const Rgb& still, int columns) {
  const auto lit = [&](int x, int y) {
    return still.At(x, y, 0) != 0 || still.At(x, y, 1) != 0 || still.At(x, y, 2) != 0;
  };
  int right = -1;
  int top = still.height;
  int bottom = -1;
  for (int x = still.width - 1; x >= 0; --x) {
    bool any = false;
    for (int y = 0; y < still.height; ++y) {
      if (!lit(x, y)) continue;
      any = true;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
    if (any && right < 0) right = x;
    if (right >= 0 && x <= right - columns + 1) break;
  }
  if (right < 0) return {0, 0, still.width, still.height};
  const int left = std::max(0, right - columns + 1);
  return {left, top, right - left + 1, bottom - top + 1};
}

// The command line for Google Benchmark with random interleaving on, unless
// it says otherwise, so that the programs of a bench take turns; ends in a
// null pointer, as argv does.
inline std::vector<char*> Interleaved(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  if (std::none_of(args.begin(), args.end(), [](const char* arg) {
        return std::strncmp(arg, "--benchmark_enable_random_interleaving", 38) == 0;
      })) {
    args.push_back(interleave);
  }
  args.push_back(nullptr);
  return args;
}

}  // namespace zimbrel::bench
