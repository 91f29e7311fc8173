// What every end-to-end test on a real desktop shares: waiting, pictures
// read back and compared, short commands, a session bus of its own, and the
// program itself. The desktops are in x_server.h and compositors.h.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/process.h"

namespace zimbrel::testing {

using namespace std::chrono_literals;

inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rect& rect) {
  return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

// An RGB picture, row after row, three bytes a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::string rgb;
  bool operator==(const Picture&) const = default;
  bool empty() const { return rgb.empty(); }

  Picture Crop(const Rect& area) const {
    Picture part{area.width, area.height, {}};
    if (area.x < 0 || area.y < 0 || area.x + area.width > width ||
        area.y + area.height > height) {
      return {};
    }
    for (int y = area.y; y < area.y + area.height; ++y) {
      part.rgb.append(rgb, 3 * (static_cast<std::size_t>(y) * width + area.x),
                      3 * static_cast<std::size_t>(area.width));
    }
    return part;
  }
};

// A binary PPM with a maximum of 255, as grim and zimbrel-still write it.
inline Picture ReadPpm(const std::string& path) {
  const std::string ppm = ReadFile(path);
  std::istringstream header(ppm);
  std::string magic;
  int width = 0;
  int height = 0;
  int maximum = 0;
  if (!(header >> magic >> width >> height >> maximum) || magic != "P6" || maximum != 255) {
    return {};
  }
  const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
  const std::size_t size = 3 * static_cast<std::size_t>(width) * height;
  if (ppm.size() != start + size) return {};
  return {width, height, ppm.substr(start)};
}

// What zimbrel-still renders for a screen of this size.
inline Picture StillPicture(int width, int height) {
  TempFolder folder;
  Child still({ZIMBREL_STILL, "--size", std::to_string(width) + "x" + std::to_string(height),
               folder / "still.ppm"});
  if (still.Wait(60s) != 0) return {};
  return ReadPpm(folder / "still.ppm");
}

// Runs a short command to its end; its exit code, or -1 when it hangs.
inline int RunToEnd(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment = {},
                    const std::string& stderr_path = "") {
  Child command(argv, environment, stderr_path, -1, nullptr, /*quiet=*/true);
  return command.Wait(20s);
}

// Reads what a child prints on `fd` up to the first newline.
inline std::string ReadLine(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN, 0};
  std::string line;
  char c = 0;
  while (poll(&ready, 1, static_cast<int>(limit.count())) > 0 && read(fd, &c, 1) == 1 &&
         c != '\n') {
    line += c;
  }
  return line;
}

// A D-Bus session bus of the test's own, so that nothing the desktop or
// the program starts launches one that outlives the test.
class SessionBus {
 public:
  SessionBus() {
    int fds[2];
    if (pipe(fds) != 0) return;
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address=" + std::to_string(fds[1])},
        std::vector<std::string>{}, folder_ / "dbus.log", fds[1], nullptr, /*quiet=*/true);
    close(fds[1]);
    address_ = ReadLine(fds[0], 10s);
    close(fds[0]);
  }
  const std::string& address() const { return address_; }
  std::string Variable() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

 private:
  TempFolder folder_;
  std::unique_ptr<Child> daemon_;
  std::string address_;
};

// zimbrel itself, with standard error kept.
class Program {
 public:
  explicit Program(const std::vector<std::string>& environment,
                   std::vector<std::string> arguments = {})
      : child_(WithProgram(std::move(arguments)), environment, folder_ / "stderr") {}
  Child& child() { return child_; }
  std::string Said() const { return ReadFile(folder_ / "stderr"); }

  static std::vector<std::string> WithProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZIMBREL);
    return arguments;
  }

  // CPU ticks spent over a second of doing nothing.
  long IdleTicks() {
    const long before = child_.CpuTicks();
    std::this_thread::sleep_for(1s);
    return child_.CpuTicks() - before;
  }

 private:
  TempFolder folder_;
  Child child_;
};

inline const Picture& Figure(int width, int height);

// Tells how a picture on the screen differs from the one expected: the
// size, how many pixels differ and where, and whether it is a smaller
// figure blown up (what a client unaware of the output's scale shows) or
// the corner of a figure for a larger size (`larger`, the screen's or the
// window's earlier size: what a client shows that missed the change).
inline std::string Mismatch(const Picture& shown, const Picture& expected,
                     std::optional<Rect> larger = std::nullopt) {
  std::ostringstream out;
  if (shown.empty()) return "nothing read back from the screen";
  if (shown.width != expected.width || shown.height != expected.height) {
    out << "read back " << shown.width << "x" << shown.height << ", expected "
        << expected.width << "x" << expected.height;
    return out.str();
  }
  long differing = 0;
  Rect box{shown.width, shown.height, 0, 0};
  int right = 0;
  int bottom = 0;
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      const std::size_t at = 3 * (static_cast<std::size_t>(y) * shown.width + x);
      if (shown.rgb.compare(at, 3, expected.rgb, at, 3) == 0) continue;
      ++differing;
      box.x = std::min(box.x, x);
      box.y = std::min(box.y, y);
      right = std::max(right, x + 1);
      bottom = std::max(bottom, y + 1);
    }
  }
  box.width = right - box.x;
  box.height = bottom - box.y;
  out << differing << " of " << static_cast<long>(shown.width) * shown.height
      << " pixels differ, within " << box;
  for (const int factor : {2, 3}) {
    if (shown.width % factor != 0 || shown.height % factor != 0) continue;
    const Picture small = StillPicture(shown.width / factor, shown.height / factor);
    long same = 0;
    for (int y = 0; y < shown.height; ++y) {
      for (int x = 0; x < shown.width; ++x) {
        const std::size_t at = 3 * (static_cast<std::size_t>(y) * shown.width + x);
        const std::size_t from =
            3 * (static_cast<std::size_t>(y / factor) * small.width + x / factor);
        same += shown.rgb.compare(at, 3, small.rgb, from, 3) == 0;
      }
    }
    if (same > static_cast<long>(shown.width) * shown.height * 99 / 100) {
      out << "; it is the figure for " << small.width << "x" << small.height
          << " scaled up " << factor << " times";
    }
  }
  if (larger && larger->width >= shown.width && larger->height >= shown.height &&
      Figure(larger->width, larger->height).Crop({0, 0, shown.width, shown.height}) == shown) {
    out << "; it is the top left corner of the figure for " << larger->width << "x"
        << larger->height;
  }
  return out.str();
}

// The figure for each size, rendered once.
inline const Picture& Figure(int width, int height) {
  static std::map<std::pair<int, int>, Picture> figures;
  Picture& figure = figures[{width, height}];
  if (figure.empty()) figure = StillPicture(width, height);
  return figure;
}

}  // namespace zimbrel::testing
