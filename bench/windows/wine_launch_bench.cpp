// Launch to picture under Wine: the time from `wine zimbrel.exe --sweep 0` to
// the complete, exact figure on the screen, against the bench's own minimal
// Win32 client, which shows the same picture (rendered beforehand by the
// native zimbrel-still) from a file. Both run as a person runs a Windows
// program under Wine: with a wineserver already running for the display.
//
// One Wine prefix is made for the whole run. Each size is a round of its
// own: an Xvfb of that size, a persistent wineserver started for it, and one
// launch of each program before the clock is used, which starts Wine's
// desktop and services; then the programs take turns. A wineserver keeps the
// screen size of the display its desktop started on, so it is ended before
// the next round's display.
//
// Completion is seen by polling a strip at the right of the disc, the last
// columns the figure paints; the whole screen is compared with the still
// once the strip matches. Then the Windows process's peak resident memory
// (VmHWM) is read while it still runs, with what it holds at that moment:
// Wine's shared-memory image of the window, its mapped code and the rest.
//
//   zimbrel-wine-launch-bench [--runs=N] [--sizes=3840x2160,1920x1080]
//                             [--openbox] [--desktop-closes]
//                             [Google Benchmark flags]
//
// --openbox runs openbox on each Xvfb; by default there is no window manager,
// and Wine maps the pop-ups itself. Wine's desktop is kept running for the
// round, as a Windows desktop runs before any program starts;
// --desktop-closes lets Wine close it after each program, so that every
// launch starts it again. The summary at the end gives the medians,
// the ratio of zimbrel.exe to the minimal client, and the memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
  bool openbox = false;
  bool desktop_kept = true;
};
Options options;

// ---- processes ------------------------------------------------------------

using zimbrel::bench::End;
using zimbrel::bench::Spawn;
using zimbrel::bench::WaitFor;

using zimbrel::bench::ReadFile;

// The parent and name of a process, from /proc/PID/stat.
std::optional<std::pair<pid_t, std::string>> ParentAndName(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t open_paren = stat.find('(');
  const std::size_t close_paren = stat.rfind(')');
  if (open_paren == std::string::npos || close_paren == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return std::make_pair(parent, stat.substr(open_paren + 1, close_paren - open_paren - 1));
}

std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

// Pids the bench keeps for a round: the X server, openbox, the wineserver
// and the Windows services Wine starts for it.
std::set<pid_t> own_servers;

// This process is the subreaper of everything it starts. Wine starts its
// desktop and services (explorer.exe, services.exe, winedevice.exe and
// more) as processes that fork away from the program that needed them
// (Wine 8.0), and a program may leave others: they all end up as children
// of the bench that it did not start itself.
std::vector<std::pair<pid_t, std::string>> Strangers() {
  std::vector<std::pair<pid_t, std::string>> found;
  for (const pid_t pid : AllProcesses()) {
    const auto parent_and_name = ParentAndName(pid);
    if (!parent_and_name || parent_and_name->first != getpid()) continue;
    if (own_servers.count(pid) != 0) continue;
    found.emplace_back(pid, parent_and_name->second);
  }
  return found;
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

// The command line of a process, word by word.
std::vector<std::string> CommandLine(pid_t pid) {
  std::vector<std::string> words;
  std::istringstream text(ReadFile("/proc/" + std::to_string(pid) + "/cmdline"));
  for (std::string word; std::getline(text, word, '\0');) words.push_back(word);
  return words;
}

// The file name at the end of a Unix or a Windows path, in lower case.
std::string FileName(const std::string& path) {
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool DescendsFromBench(pid_t pid) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    const auto parent_and_name = ParentAndName(pid);
    if (!parent_and_name) return false;
    pid = parent_and_name->first;
    if (pid == getpid()) return true;
  }
  return false;
}

// The process that runs `exe`, started as `wine EXE ...` with pid
// `started`. Under Wine 8.0 it is that same process: /usr/bin/wine execs
// the loader, the loader execs the preloader, and the process's command
// line becomes the Windows one, the .exe first. A Wine that forked the
// program instead would leave it among the bench's descendants, found by
// the same command line.
std::optional<pid_t> WindowsProcess(pid_t started, const std::string& exe) {
  const std::string name = FileName(exe);
  const auto runs_exe = [&](pid_t pid) {
    const std::vector<std::string> words = CommandLine(pid);
    return !words.empty() && FileName(words[0]) == name;
  };
  if (runs_exe(started)) return started;
  for (const pid_t pid : AllProcesses()) {
    if (runs_exe(pid) && DescendsFromBench(pid)) return pid;
  }
  return std::nullopt;
}

// ---- pictures -------------------------------------------------------------

using zimbrel::bench::Box;
using zimbrel::bench::LastColumns;
using zimbrel::bench::ReadPpm;
using zimbrel::bench::Rgb;
using zimbrel::bench::ScreenShows;

// ---- Wine -----------------------------------------------------------------

std::string SizeName(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// The prefix of the whole run, made once: no display, so that no wineserver
// is tied to a screen before the first round.
class Prefix {
 public:
  Prefix() {
    const std::string pattern =
        (std::filesystem::temp_directory_path() / "zimbrel-wine-launch-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      error_ = "cannot make a folder for the Wine prefix";
      return;
    }
    folder_ = name.data();
    const std::vector<std::string> environment = Environment("");
    // About 10 s on 2 cores (Wine 8.0).
    const pid_t boot = Spawn({"wineboot", "-i"}, environment, Log("wineboot.log"));
    const std::optional<int> status = WaitFor(boot, 300s);
    if (!status) End(boot);
    const pid_t wait = Spawn({"wineserver", "-w"}, environment);
    if (!WaitFor(wait, 60s)) End(wait);
    // What wineboot started (its wineserver and services) forked away and
    // has ended with the wineserver: reaped here, as this bench is its
    // subreaper, and anything still running is ended before the first round.
    EndLeftBehind();
    if (!status || *status != 0 || !std::filesystem::exists(path() + "/system.reg")) {
      error_ = "wineboot made no prefix: " + ReadFile(Log("wineboot.log"));
    }
  }
  ~Prefix() {
    if (folder_.empty()) return;
    // Debian's Wine 8.0 keeps the wineserver's socket in a folder of a
    // random name in the temporary folder, named in the prefix's file
    // "wineserver": it goes with the prefix.
    std::string server_folder = ReadFile(path() + "/wineserver");
    server_folder.erase(server_folder.find_last_not_of(" \n") + 1);
    if (server_folder.rfind("wine-", 0) == 0 &&
        server_folder.find('/') == std::string::npos) {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() / server_folder,
                                  ignored);
    }
    std::filesystem::remove_all(folder_);
  }

  // What every Wine command of the run gets, on `display` (none when
  // empty). No Mono or Gecko: neither program needs .NET or a browser, and
  // the prefix is made without the network.
  std::vector<std::string> Environment(const std::string& display) const {
    return {"WINEPREFIX=" + path(),
            "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=",
            display.empty() ? "DISPLAY" : "DISPLAY=" + display,
            "WAYLAND_DISPLAY",
            "WAYLAND_SOCKET",
            // Debian 13's Wine 10 aborts at start whenever TMPDIR is set.
            "TMPDIR"};
  }
  const std::string& error() const { return error_; }
  std::string path() const { return folder_ + "/prefix"; }
  std::string Log(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
  std::string error_;
};

std::unique_ptr<Prefix> prefix;

// ---- the programs ---------------------------------------------------------

enum Subject : int { kMinimalClient, kZimbrel };
const char* const kSubjectNames[] = {"minimal_client", "zimbrel"};

struct Sample {
  double seconds = 0;
  bool exact = false;
  int left_behind = 0;
  // Of the Windows process, in kB: its peak, and at the complete figure
  // Wine's shared-memory images, mapped files and the rest.
  long peak_kb = 0;
  long shared_image_kb = 0;
  long file_kb = 0;
  long anonymous_kb = 0;
};

// A line "Name:  N kB" of /proc/PID/status.
long StatusKilobytes(const std::string& status, const std::string& name) {
  const std::size_t at = status.find("\n" + name + ":");
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + name.size() + 2);
}

// The resident part of the System V shared memory a process maps. Wine's
// X11 driver (Wine 8.0) keeps a 32-bit image of each painted window in
// MIT-SHM memory, to hand to the X server with XShmPutImage: on Xvfb the
// only such memory in the process.
long SharedImageKilobytes(pid_t pid) {
  std::istringstream maps(ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
  long total = 0;
  bool in_segment = false;
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/SYSV") != std::string::npos) {
      in_segment = true;
    } else if (line.rfind("Rss:", 0) == 0) {
      if (in_segment) total += std::atol(line.c_str() + 4);
      in_segment = false;
    }
  }
  return total;
}

// Reads the memory of a running process. VmHWM is the peak of this exec
// alone: the exec of the preloader started its count afresh.
void ReadMemory(pid_t pid, Sample& sample) {
  const std::string status = "\n" + ReadFile("/proc/" + std::to_string(pid) + "/status");
  sample.peak_kb = StatusKilobytes(status, "VmHWM");
  sample.file_kb = StatusKilobytes(status, "RssFile");
  sample.anonymous_kb = StatusKilobytes(status, "RssAnon");
  sample.shared_image_kb = SharedImageKilobytes(pid);
}

// zimbrel.exe's frame, 3 bytes a pixel with rows padded to 4 bytes, in MB
// of 2^20 bytes: the one picture its Win32 layer holds, copied into the
// window with StretchDIBits.
double FrameMegabytes(int width, int height) {
  return static_cast<double>((24ll * width + 31) / 32 * 4) * height / (1 << 20);
}

constexpr double kMemoryAllowanceMegabytes = 20;

// The picture's buffers and the allowance: the frame, and the window's
// 32-bit image that Wine's X11 driver keeps for the program, as zimbrel
// keeps one of its own on X11.
double BudgetMegabytes(int width, int height) {
  return FrameMegabytes(width, height) + 4.0 * width * height / (1 << 20) +
         kMemoryAllowanceMegabytes;
}

// An X server of one size (with openbox if asked), a wineserver started for
// it with Wine's desktop and services running, the still for that size, and
// the strip that shows when the figure is complete.
class Session {
 public:
  Session(int width, int height) : width_(width), height_(height) {
    folder_ = prefix->Log(SizeName(width, height));
    std::filesystem::create_directory(folder_);
    StartServer();
    if (display_ == nullptr) {
      error_ = "Xvfb did not start";
      return;
    }
    if (options.openbox && !StartWindowManager()) {
      error_ = "openbox did not start";
      return;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const pid_t still = Spawn({ZIMBREL_STILL, "--size", size, StillPath()}, {});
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
    // In the foreground, so that it is this bench's child and dies with it.
    // A program started before it listens waits for it: Wine's loader
    // retries while another wineserver holds the prefix's lock.
    wineserver_ = Spawn({"wineserver", "-f", "-p"}, Environment(), Log("wineserver.log"), -1,
                        /*server=*/true);
    own_servers.insert(wineserver_);
    if (options.desktop_kept) KeepDesktop();
    // The first program on this wineserver starts Wine's desktop and
    // services, about a second (Wine 8.0): one untimed launch of each
    // program, and then they belong to the round, not to a measured run.
    for (const Subject subject : {kMinimalClient, kZimbrel}) {
      std::string why;
      if (!Launch(subject, why, /*first=*/true)) {
        error_ = std::string("the first launch of ") + kSubjectNames[subject] +
                 " failed: " + why;
        return;
      }
    }
  }
  ~Session() {
    if (keeper_input_ >= 0) close(keeper_input_);
    // Ends the wineserver and every Windows process of the prefix, the
    // desktop and services included.
    const pid_t kill_all = Spawn({"wineserver", "-k"}, Environment());
    if (!WaitFor(kill_all, 10s)) End(kill_all);
    if (display_ != nullptr) XCloseDisplay(display_);
    for (const pid_t pid : adopted_) End(pid);
    for (const pid_t pid : {keeper_, wineserver_, window_manager_, server_}) End(pid);
    for (const pid_t pid : adopted_) own_servers.erase(pid);
    for (const pid_t pid : {keeper_, wineserver_, window_manager_, server_}) {
      own_servers.erase(pid);
    }
    EndLeftBehind();
  }

  // One launch: from the start of the program to the complete figure on
  // the screen, with the whole screen compared and the memory read; the
  // program and whatever it left are ended, but for the `first` launches,
  // whose new processes are Wine's own and stay for the round. Fails with
  // `why`.
  std::optional<Sample> Launch(Subject subject, std::string& why, bool first = false) {
    const std::string exe = subject == kZimbrel ? ZIMBREL_EXE : WINE_MINIMAL_CLIENT;
    const std::vector<std::string> argv =
        subject == kZimbrel ? std::vector<std::string>{"wine", exe, "--sweep", "0"}
                            : std::vector<std::string>{"wine", exe, StillPath()};
    // The last program's window must be gone before the clock starts.
    const auto clear_by = Clock::now() + 5s;
    while (ScreenShows(display_, still_, strip_)) {
      if (Clock::now() > clear_by) {
        why = "the figure is still on the screen before the start";
        return std::nullopt;
      }
      std::this_thread::sleep_for(5ms);
    }
    // The X server and the wineserver are done with the last program (its
    // window gone, its end seen by the wineserver and the desktop), and the
    // machine is quiet again, so that none of it falls on this run.
    std::this_thread::sleep_for(300ms);
    XSync(display_, False);
    std::filesystem::remove(Log("program.log"));
    const auto start = Clock::now();
    const pid_t pid = Spawn(argv, Environment(), Log("program.log"));
    std::optional<Clock::time_point> shown;
    std::optional<int> early_exit;
    while (!shown && !early_exit) {
      if (ScreenShows(display_, still_, strip_)) {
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
      // The strip can show before the rest of the screen has caught up (Wine
      // 8 puts a window's picture on the X screen in pieces): the figure is
      // complete when the whole screen shows it.
      const auto give_up = Clock::now() + 5s;
      while (!(sample.exact = ScreenShows(display_, still_, whole())) && Clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
      }
      if (sample.exact) shown = Clock::now();
      sample.seconds = std::chrono::duration<double>(*shown - start).count();
      // The figure is complete and shown: everything the program holds for
      // it has been touched.
      const std::optional<pid_t> windows_process =
          early_exit ? std::nullopt : WindowsProcess(pid, exe);
      if (windows_process) ReadMemory(*windows_process, sample);
    }
    if (!early_exit) End(pid);
    if (first) {
      // services.exe starts the drivers' processes a moment later.
      std::this_thread::sleep_for(1s);
      for (const auto& [stranger, name] : Strangers()) {
        adopted_.push_back(stranger);
        own_servers.insert(stranger);
      }
    }
    const std::vector<std::string> left = EndLeftBehind();
    sample.left_behind = static_cast<int>(left.size());
    left_behind_names_.insert(left.begin(), left.end());
    if (!shown) {
      why = (early_exit ? "the program exited before the picture was complete: "
                        : "no complete picture within 30 s: ") +
            ReadFile(Log("program.log"));
      return std::nullopt;
    }
    return sample;
  }

  const std::string& error() const { return error_; }
  const std::set<std::string>& left_behind_names() const { return left_behind_names_; }

 private:
  std::vector<std::string> Environment() const { return prefix->Environment(display_name_); }
  std::string StillPath() const { return folder_ + "/still.ppm"; }
  Box whole() const { return {0, 0, width_, height_}; }
  std::string Log(const std::string& name) const { return folder_ + "/" + name; }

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

  // Wine 8.0 closes its desktop (explorer.exe /desktop) a second after the
  // last program on it has gone, and the next program then starts it again,
  // as a Windows desktop never would. A command prompt that waits on its
  // input, which the bench holds open for the round, keeps it, as any other
  // program running in the session would.
  void KeepDesktop() {
    int fds[2];
    if (pipe(fds) != 0) return;
    keeper_ = Spawn({"wine", "cmd", "/k"}, Environment(), Log("keeper.log"), -1,
                    /*server=*/true, fds[0]);
    own_servers.insert(keeper_);
    close(fds[0]);
    keeper_input_ = fds[1];
  }

  bool StartWindowManager() {
    window_manager_ = Spawn({"openbox"}, {"DISPLAY=" + display_name_}, Log("openbox.log"), -1,
                            /*server=*/true);
    own_servers.insert(window_manager_);
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    const auto deadline = Clock::now() + 15s;
    while (Clock::now() < deadline) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False,
                             AnyPropertyType, &type, &format, &count, &after,
                             &data) == Success &&
          data != nullptr) {
        XFree(data);
        if (count == 1) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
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
  pid_t wineserver_ = -1;
  pid_t keeper_ = -1;
  int keeper_input_ = -1;
  std::vector<pid_t> adopted_;
  std::string display_name_;
  Display* display_ = nullptr;
  Rgb still_;
  Box strip_;
  std::set<std::string> left_behind_names_;
};

// The round now running; one at a time, as each has its wineserver.
std::unique_ptr<Session> session;

// Every run, by subject and size, for the summary.
std::map<std::tuple<int, int, int>, std::vector<Sample>> samples;
std::map<std::tuple<int, int, int>, int> failures;
std::set<std::string> left_behind_names;

void BM_WineLaunchToPicture(benchmark::State& state, Subject subject, int width, int height) {
  if (!session->error().empty()) {
    state.SkipWithError(session->error().c_str());
    return;
  }
  for (auto _ : state) {
    std::string why;
    const std::optional<Sample> sample = session->Launch(subject, why);
    if (!sample) {
      // Said here too: a report of aggregates alone leaves failed runs out.
      std::fprintf(stderr, "%s at %s: %s\n", kSubjectNames[subject],
                   SizeName(width, height).c_str(), why.c_str());
      ++failures[{subject, width, height}];
      state.SkipWithError(why.c_str());
      return;
    }
    samples[{subject, width, height}].push_back(*sample);
    state.SetIterationTime(sample->seconds);
    state.counters["exact"] = sample->exact;
    state.counters["left_behind"] = sample->left_behind;
    state.counters["peak_MB"] = static_cast<double>(sample->peak_kb) / 1024;
    if (subject == kZimbrel) {
      state.counters["budget_MB"] = BudgetMegabytes(width, height);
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
  // A budget holds for every run: the largest peak, and beside it what the
  // process held at the figure in that run.
  const auto largest = [](const std::vector<Sample>& runs) {
    Sample most;
    for (const Sample& run : runs) {
      if (run.peak_kb >= most.peak_kb) most = run;
    }
    return most;
  };
  const auto megabytes = [](long kb) { return kb / 1024.0; };

  std::printf("\nLaunch to picture under Wine, medians (ms); target: zimbrel / minimal <= 1.2\n");
  std::printf("%-10s %5s %9s %9s %7s %6s %5s %6s\n", "size", "runs", "minimal", "zimbrel",
              "ratio", "exact", "left", "failed");
  for (const auto& [width, height] : options.sizes) {
    const auto& minimal = samples[{kMinimalClient, width, height}];
    const auto& zimbrels = samples[{kZimbrel, width, height}];
    if (minimal.empty() || zimbrels.empty()) continue;
    int exact = 0, runs = 0, left = 0;
    for (const auto* set : {&minimal, &zimbrels}) {
      for (const Sample& run : *set) {
        exact += run.exact;
        left += run.left_behind;
        ++runs;
      }
    }
    const double zimbrel = median(zimbrels, milliseconds);
    const double client = median(minimal, milliseconds);
    const int failed =
        failures[{kMinimalClient, width, height}] + failures[{kZimbrel, width, height}];
    std::printf("%-10s %5zu %9.1f %9.1f %7.2f %3d/%-2d %5d %6d\n",
                SizeName(width, height).c_str(), zimbrels.size(), client, zimbrel,
                zimbrel / client, exact, runs, left, failed);
  }

  std::printf("\nPeak working set (VmHWM), largest of the runs, MB of 2^20 bytes, and what\n"
              "the process held at the figure in that run: Wine's shared-memory image of\n"
              "the window, mapped files (Wine's DLLs and Unix libraries) and anonymous\n"
              "memory (the program's own and Wine's heaps). The picture: the minimal\n"
              "client's 32-bit DIB, zimbrel's 24-bit frame (rows padded to 4 bytes).\n"
              "Target: zimbrel <= its picture's buffers (its frame and the window's\n"
              "32-bit image, which Wine holds for it) + %.0f MB.\n",
              kMemoryAllowanceMegabytes);
  std::printf("%-10s %-8s %8s %8s %8s %8s %8s %8s\n", "size", "program", "peak", "image",
              "files", "anon", "picture", "budget");
  for (const auto& [width, height] : options.sizes) {
    for (const Subject subject : {kMinimalClient, kZimbrel}) {
      const auto& runs = samples[{subject, width, height}];
      if (runs.empty()) continue;
      const Sample most = largest(runs);
      const double frame = FrameMegabytes(width, height);
      const double dib = 4.0 * width * height / (1 << 20);
      std::printf("%-10s %-8s %8.1f %8.1f %8.1f %8.1f %8.1f", SizeName(width, height).c_str(),
                  subject == kZimbrel ? "zimbrel" : "minimal", megabytes(most.peak_kb),
                  megabytes(most.shared_image_kb), megabytes(most.file_kb),
                  megabytes(most.anonymous_kb), subject == kZimbrel ? frame : dib);
      if (subject == kZimbrel) std::printf(" %8.1f", BudgetMegabytes(width, height));
      std::printf("\n");
    }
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
        if (std::sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 ||
            height <= 0) {
          return false;
        }
        options.sizes.emplace_back(width, height);
      }
      if (options.sizes.empty()) return false;
    } else if (arg == "--openbox") {
      options.openbox = true;
    } else if (arg == "--desktop-closes") {
      options.desktop_kept = false;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOptions(argc, argv)) {
    std::fprintf(stderr,
                 "usage: %s [--runs=N] [--sizes=WxH,...] [--openbox] [--desktop-closes] "
                 "[benchmark flags]\n",
                 argv[0]);
    return 2;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // A window that went away between two requests is no reason to stop.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

  // The programs take turns within a round, so that a slow spell of the
  // machine falls on both alike.
  std::vector<char*> args = zimbrel::bench::Interleaved(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

  // One reporter for every round: libbenchmark 1.7.1 crashes in a second
  // RunSpecifiedBenchmarks that makes its own.
  benchmark::ConsoleReporter reporter(isatty(STDOUT_FILENO)
                                          ? benchmark::ConsoleReporter::OO_ColorTabular
                                          : benchmark::ConsoleReporter::OO_Tabular);
  prefix = std::make_unique<Prefix>();
  if (!prefix->error().empty()) {
    std::fprintf(stderr, "zimbrel-wine-launch-bench: %s\n", prefix->error().c_str());
    return 1;
  }
  for (const auto& [width, height] : options.sizes) {
    session = std::make_unique<Session>(width, height);
    for (const Subject subject : {kMinimalClient, kZimbrel}) {
      benchmark::RegisterBenchmark((std::string("BM_WineLaunchToPicture/") +
                                    kSubjectNames[subject] + "/" + SizeName(width, height))
                                       .c_str(),
                                   BM_WineLaunchToPicture, subject, width, height)
          ->Iterations(1)
          ->Repetitions(options.runs)
          ->ReportAggregatesOnly(true)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::ClearRegisteredBenchmarks();
    left_behind_names.insert(session->left_behind_names().begin(),
                             session->left_behind_names().end());
    session.reset();
  }
  benchmark::Shutdown();
  PrintSummary();
  prefix.reset();
  return 0;
}
