// Launch to picture: the time from starting a program to the complete, exact
// figure on the screen, for zimbrel and for the minimal Xlib client that puts
// the same picture (rendered beforehand by zimbrel-still) into a full-screen
// window: once asking openbox for full screen as zimbrel does, and once in
// an override-redirect window that openbox never sees, the least any X
// client can do. Each screen size gets an X server of its own (Xvfb) with
// openbox as the window manager.
//
// Completion is seen by polling a small strip at the right of the disc, the
// last columns the figure paints; the whole screen is compared with the
// still once the strip matches. Then each program's peak resident memory is
// read, and set beside the pictures zimbrel holds at that size: its 24-bit
// frame and the window's 32-bit image. After the run, every process the
// program left behind is counted and ended, so each run starts alike.
//
//   zimbrel-launch-bench [--runs=N] [--sizes=3840x2160,1920x1080]
//                        [--program=PATH [--program-arg=ARG]...]
//                        [Google Benchmark flags]
//
// The summary at the end gives the medians and the ratios of zimbrel to the
// managed client and to the override-redirect one.
//
// Beside them, `zimbrel --idle 1 --sweep 0`: once it waits, the bench resets
// the server's idle time (as input does), and the time runs from the moment
// the second without input has passed, when the server's saver timer turns
// its saver on, to the complete figure on the screen; set against zimbrel's
// own window, as X11 has no overlay.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// Last: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "bench/launch_common.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int runs = 7;
  std::vector<std::pair<int, int>> sizes = {{3840, 2160}, {1920, 1080}};
  std::vector<std::string> program;  // empty: zimbrel, asked for its options
  std::string still = ZIMBREL_STILL;
  std::string client = LAUNCH_MINIMAL_CLIENT;
};
Options options;

// ---- processes ------------------------------------------------------------

using zimbrel::bench::End;
using zimbrel::bench::Spawn;
using zimbrel::bench::WaitFor;

using zimbrel::bench::ReadFile;

// Pids the bench started itself and keeps: servers and window managers.
std::set<pid_t> own_servers;

// This process is the subreaper of everything it starts, so what a program
// leaves behind (anything that forked away) ends up as its child: the
// children it did not start itself, with their names.
std::vector<std::pair<pid_t, std::string>> Strangers() {
  std::vector<std::pair<pid_t, std::string>> found;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    const std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(close_paren + 2));
    std::string state, parent;
    fields >> state >> parent;
    const pid_t pid = std::stoi(pid_text);
    if (parent != self || own_servers.count(pid) != 0) continue;
    const std::size_t open_paren = stat.find('(');
    found.emplace_back(pid, stat.substr(open_paren + 1, close_paren - open_paren - 1));
  }
  return found;
}

std::vector<pid_t> Orphans() {
  std::vector<pid_t> pids;
  for (const auto& [pid, name] : Strangers()) pids.push_back(pid);
  return pids;
}

// Ends what a program left behind and returns the names.
std::vector<std::string> EndLeftBehind() {
  std::vector<std::string> names;
  for (const auto& [pid, name] : Strangers()) {
    names.push_back(name);
    End(pid);
  }
  return names;
}

// ---- pictures -------------------------------------------------------------

using zimbrel::bench::Box;
using zimbrel::bench::LastColumns;
using zimbrel::bench::ReadPpm;
using zimbrel::bench::Rgb;
using zimbrel::bench::ScreenShows;

// ---- sessions -------------------------------------------------------------

// An X server of one size with openbox, the still for that size, and the
// strip that shows when the figure is complete.
class Session {
 public:
  Session(int width, int height) : width_(width), height_(height) {
    char pattern[] = "/tmp/zimbrel-launch-XXXXXX";
    folder_ = mkdtemp(pattern);
    StartServer();
    if (display_ == nullptr) {
      error_ = "Xvfb did not start";
      return;
    }
    StartWindowManager();
    if (!window_manager_ready_) {
      error_ = "openbox did not start";
      return;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const pid_t still = Spawn({options.still, "--size", size, StillPath()}, {});
    const std::optional<int> status = WaitFor(still, 120s);
    if (!status || *status != 0) {
      error_ = "zimbrel-still failed";
      return;
    }
    std::optional<Rgb> picture = ReadPpm(StillPath());
    if (!picture || picture->width != width || picture->height != height) {
      error_ = "zimbrel-still wrote no usable picture";
      return;
    }
    still_ = std::move(*picture);
    strip_ = LastColumns(still_, 16);
    // What openbox's start-up forked away belongs to the session, not to
    // the first program measured in it.
    std::this_thread::sleep_for(500ms);
    for (const pid_t pid : Orphans()) {
      adopted_.push_back(pid);
      own_servers.insert(pid);
    }
  }
  ~Session() {
    if (display_ != nullptr) XCloseDisplay(display_);
    for (const pid_t pid : adopted_) End(pid);
    for (const pid_t pid : {window_manager_, server_}) End(pid);
    for (const pid_t pid : adopted_) own_servers.erase(pid);
    for (const pid_t pid : {window_manager_, server_}) own_servers.erase(pid);
    std::filesystem::remove_all(folder_);
  }

  const std::string& error() const { return error_; }
  Display* display() const { return display_; }
  const std::string& display_name() const { return display_name_; }
  std::string StillPath() const { return folder_ + "/still.ppm"; }
  const Rgb& still() const { return still_; }
  const Box& strip() const { return strip_; }
  Box whole() const { return {0, 0, width_, height_}; }
  std::string Log(const std::string& name) const { return folder_ + "/" + name; }

 private:
  void StartServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    // A black root, so nothing of the figure shows before a program draws.
    server_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                     std::to_string(width_) + "x" + std::to_string(height_) + "x24",
                     "-nolisten", "tcp", "-noreset", "-br"},
                    {}, Log("xvfb.log"), fds[1], /*server=*/true);
    own_servers.insert(server_);
    close(fds[1]);
    std::string number = ReadLine(fds[0]);
    close(fds[0]);
    if (number.empty()) return;
    display_name_ = ":" + number;
    display_ = XOpenDisplay(display_name_.c_str());
  }

  void StartWindowManager() {
    window_manager_ = Spawn({"openbox"}, {"DISPLAY=" + display_name_},
                            Log("openbox.log"), -1, /*server=*/true);
    own_servers.insert(window_manager_);
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    const auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1,
                             False, AnyPropertyType, &type, &format, &count,
                             &after, &data) == Success &&
          data != nullptr) {
        XFree(data);
        window_manager_ready_ = count == 1;
        if (window_manager_ready_) return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  static std::string ReadLine(int fd) {
    pollfd ready{fd, POLLIN, 0};
    std::string line;
    char c = 0;
    while (poll(&ready, 1, 15000) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  int width_;
  int height_;
  std::string folder_;
  std::string error_;
  pid_t server_ = -1;
  pid_t window_manager_ = -1;
  std::vector<pid_t> adopted_;
  bool window_manager_ready_ = false;
  std::string display_name_;
  Display* display_ = nullptr;
  Rgb still_;
  Box strip_;
};

std::map<std::pair<int, int>, std::unique_ptr<Session>> sessions;

Session& SessionFor(int width, int height) {
  auto& session = sessions[{width, height}];
  if (!session) session = std::make_unique<Session>(width, height);
  return *session;
}

// ---- the programs ---------------------------------------------------------

// The managed client asks openbox for full screen as zimbrel does; the
// override-redirect one bypasses it, the floor under both.
enum Subject : int { kManagedClient, kOverrideRedirectClient, kZimbrel, kZimbrelIdle };
const char* const kSubjectNames[] = {"managed_client", "override_redirect_client",
                                     "zimbrel", "zimbrel_idle"};
constexpr auto kIdleTimeout = 1s;

// zimbrel's command line: as given, or the program with "--sweep 0" when
// its help offers that option (asked with no display, so that a program
// without options exits at once instead of covering the screen).
std::vector<std::string> ZimbrelCommand() {
  static const std::vector<std::string> command = [] {
    if (!options.program.empty()) return options.program;
    std::vector<std::string> argv{ZIMBREL};
    char pattern[] = "/tmp/zimbrel-launch-help-XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    const pid_t help = Spawn({ZIMBREL, "--help"},
                             {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"},
                             pattern);
    if (!WaitFor(help, 5s)) End(help);
    if (ReadFile(pattern).find("--sweep") != std::string::npos) {
      argv.insert(argv.end(), {"--sweep", "0"});
    }
    unlink(pattern);
    return argv;
  }();
  return command;
}

// VmHWM of a running process, in kB: the peak of this exec's memory alone,
// where a child's rusage would start from the bench's own.
long PeakKilobytes(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// What zimbrel must hold at a size: the 24-bit frame (rows padded to 4
// bytes) and the window's 32-bit image, in MB of 2^20 bytes.
double PicturesMegabytes(int width, int height) {
  const double frame = static_cast<double>((24ll * width + 31) / 32 * 4) * height;
  const double image = 4.0 * width * height;
  return (frame + image) / (1 << 20);
}
constexpr double kMemoryAllowanceMegabytes = 20;

struct Sample {
  double seconds = 0;
  bool exact = false;
  int left_behind = 0;
  long peak_kb = 0;
};
// Every run, by subject and size, for the summary.
std::map<std::tuple<int, int, int>, std::vector<Sample>> samples;
std::set<std::string> left_behind_names;

std::vector<std::string> Command(Subject subject, const Session& session) {
  switch (subject) {
    case kManagedClient:
      return {options.client, session.StillPath()};
    case kOverrideRedirectClient:
      return {options.client, "--override-redirect", session.StillPath()};
    case kZimbrel:
      break;
    case kZimbrelIdle:
      return {ZIMBREL, "--idle", "1", "--sweep", "0"};
  }
  return ZimbrelCommand();
}

void BM_LaunchToPicture(benchmark::State& state, Subject subject, int width,
                        int height) {
  Session& session = SessionFor(width, height);
  if (!session.error().empty()) {
    state.SkipWithError(session.error().c_str());
    return;
  }
  Display* display = session.display();
  const std::vector<std::string> environment{"DISPLAY=" + session.display_name(),
                                             "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                             "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"};
  const std::vector<std::string> argv = Command(subject, session);

  for (auto _ : state) {
    // The last program's window must be gone before the clock starts.
    const auto clear_by = Clock::now() + 5s;
    while (ScreenShows(display, session.still(), session.strip())) {
      if (Clock::now() > clear_by) {
        state.SkipWithError("the figure is still on the screen before the start");
        return;
      }
      std::this_thread::sleep_for(5ms);
    }
    // The server and openbox are done with the last window (the root
    // repainted, the client unmanaged), and the machine is quiet again, so
    // that none of it falls on this run.
    std::this_thread::sleep_for(150ms);
    XSync(display, False);
    auto start = Clock::now();
    const pid_t pid = Spawn(argv, environment, session.Log("program.log"));
    if (subject == kZimbrelIdle) {
      std::this_thread::sleep_for(300ms);
      XResetScreenSaver(display);
      XSync(display, False);
      start = Clock::now() + kIdleTimeout;
      std::this_thread::sleep_until(start - 20ms);
    }
    std::optional<Clock::time_point> shown;
    std::optional<int> early_exit;
    while (!shown && !early_exit) {
      if (ScreenShows(display, session.still(), session.strip())) {
        shown = Clock::now();
        break;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) early_exit = status;
      if (Clock::now() - start > 30s) break;
      std::this_thread::sleep_for(1ms);
    }
    Sample sample;
    if (shown) {
      sample.seconds = std::chrono::duration<double>(*shown - start).count();
      sample.exact = ScreenShows(display, session.still(), session.whole());
      // The figure is complete and shown: everything the program holds for
      // it has been touched.
      if (!early_exit) sample.peak_kb = PeakKilobytes(pid);
    }
    if (!early_exit) End(pid);
    const std::vector<std::string> left = EndLeftBehind();
    sample.left_behind = static_cast<int>(left.size());
    left_behind_names.insert(left.begin(), left.end());
    if (!shown) {
      const std::string why =
          (early_exit ? "the program exited before the picture was complete: "
                      : "no complete picture within 30 s: ") +
          ReadFile(session.Log("program.log"));
      state.SkipWithError(why.c_str());
      return;
    }
    samples[{subject, width, height}].push_back(sample);
    state.SetIterationTime(sample.seconds);
    state.counters["exact"] = sample.exact;
    state.counters["left_behind"] = sample.left_behind;
    state.counters["peak_MB"] = static_cast<double>(sample.peak_kb) / 1024;
    if (subject == kZimbrel) {
      state.counters["budget_MB"] =
          PicturesMegabytes(width, height) + kMemoryAllowanceMegabytes;
    }
  }
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PrintSummary() {
  const auto median = [](const std::vector<Sample>& runs, auto value) {
    std::vector<double> values;
    for (const Sample& run : runs) values.push_back(value(run));
    return Median(values);
  };
  const auto milliseconds = [](const Sample& run) { return run.seconds * 1e3; };
  // A budget holds for every run: the largest peak.
  const auto largest_megabytes = [](const std::vector<Sample>& runs) {
    long peak_kb = 0;
    for (const Sample& run : runs) peak_kb = std::max(peak_kb, run.peak_kb);
    return peak_kb / 1024.0;
  };
  std::printf("\nLaunch to picture, medians (ms); target: zimbrel / managed client <= 1.2\n");
  std::printf("%-10s %8s %8s %8s %8s %8s %6s %5s\n", "size", "managed", "override",
              "zimbrel", "ratio", "/floor", "exact", "left");
  for (const auto& [width, height] : options.sizes) {
    const auto& managed = samples[{kManagedClient, width, height}];
    const auto& floor = samples[{kOverrideRedirectClient, width, height}];
    const auto& zimbrels = samples[{kZimbrel, width, height}];
    if (managed.empty() || floor.empty() || zimbrels.empty()) continue;
    int exact = 0, runs = 0, left = 0;
    for (const auto* set : {&managed, &floor, &zimbrels}) {
      for (const Sample& run : *set) {
        exact += run.exact;
        left += run.left_behind;
        ++runs;
      }
    }
    const double zimbrel = median(zimbrels, milliseconds);
    std::printf("%-10s %8.1f %8.1f %8.1f %8.2f %8.2f %3d/%-2d %5d\n",
                (std::to_string(width) + "x" + std::to_string(height)).c_str(),
                median(managed, milliseconds), median(floor, milliseconds), zimbrel,
                zimbrel / median(managed, milliseconds),
                zimbrel / median(floor, milliseconds), exact, runs, left);
  }
  for (const auto& [width, height] : options.sizes) {
    const auto& own = samples[{kZimbrel, width, height}];
    const auto& idle = samples[{kZimbrelIdle, width, height}];
    if (own.empty() || idle.empty()) continue;
    std::printf("zimbrel --idle at %dx%d, from the saver timer's end to the figure: %.1f ms, "
                "%.2f times the own window's launch (goal <= 1.5)\n",
                width, height, median(idle, milliseconds),
                median(idle, milliseconds) / median(own, milliseconds));
  }
  std::printf("\nPeak resident memory, largest (MB of 2^20 bytes); target: zimbrel <= its\n"
              "frame (3 B/px) + the window's image (4 B/px) + %.0f MB\n",
              kMemoryAllowanceMegabytes);
  std::printf("%-10s %8s %8s %8s %8s\n", "size", "managed", "override", "zimbrel",
              "budget");
  for (const auto& [width, height] : options.sizes) {
    const auto& managed = samples[{kManagedClient, width, height}];
    const auto& floor = samples[{kOverrideRedirectClient, width, height}];
    const auto& zimbrels = samples[{kZimbrel, width, height}];
    if (zimbrels.empty()) continue;
    std::printf("%-10s %8.1f %8.1f %8.1f %8.1f\n",
                (std::to_string(width) + "x" + std::to_string(height)).c_str(),
                largest_megabytes(managed), largest_megabytes(floor),
                largest_megabytes(zimbrels),
                PicturesMegabytes(width, height) + kMemoryAllowanceMegabytes);
  }
  if (!left_behind_names.empty()) {
    std::printf("left behind after exit (ended by the bench):");
    for (const std::string& name : left_behind_names) std::printf(" %s", name.c_str());
    std::printf("\n");
  }
}

// Takes this bench's own flags out of argv; false on a bad one.
bool ParseOptions(int& argc, char** argv) {
  int kept = 1;
  bool program_given = false;
  std::vector<std::string> program_args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string(name) + "=";
      if (arg.rfind(prefix, 0) != 0) return std::nullopt;
      return arg.substr(prefix.size());
    };
    if (auto runs = value("--runs")) {
      options.runs = std::atoi(runs->c_str());
      if (options.runs < 1) return false;
    } else if (auto sizes = value("--sizes")) {
      options.sizes.clear();
      std::istringstream list(*sizes);
      std::string size;
      while (std::getline(list, size, ',')) {
        int width = 0, height = 0;
        if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2 ||
            width <= 0 || height <= 0) {
          return false;
        }
        options.sizes.emplace_back(width, height);
      }
    } else if (auto program = value("--program")) {
      program_given = true;
      options.program.insert(options.program.begin(), *program);
    } else if (auto program_arg = value("--program-arg")) {
      program_args.push_back(*program_arg);
    } else {
      argv[kept++] = argv[i];
    }
  }
  if (!program_args.empty() && !program_given) return false;
  options.program.insert(options.program.end(), program_args.begin(), program_args.end());
  argc = kept;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOptions(argc, argv)) {
    std::fprintf(stderr,
                 "usage: %s [--runs=N] [--sizes=WxH,...] [--program=PATH "
                 "[--program-arg=ARG]...] [benchmark flags]\n",
                 argv[0]);
    return 2;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // A window that went away between two requests is no reason to stop.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  // The programs take turns, so that a slow spell of the machine falls on
  // both alike.
  std::vector<char*> args = zimbrel::bench::Interleaved(argc, argv);
  int count = static_cast<int>(args.size()) - 1;

  for (const auto& [width, height] : options.sizes) {
    for (const Subject subject :
         {kManagedClient, kOverrideRedirectClient, kZimbrel, kZimbrelIdle}) {
      benchmark::RegisterBenchmark(
          (std::string("BM_LaunchToPicture/") + kSubjectNames[subject] + "/" +
           std::to_string(width) + "x" + std::to_string(height))
              .c_str(),
          BM_LaunchToPicture, subject, width, height)
          ->Iterations(1)
          ->Repetitions(options.runs)
          ->ReportAggregatesOnly(true)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  sessions.clear();
  return 0;
}
