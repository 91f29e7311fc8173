// Launch to picture on Wayland: the time from starting a program to the
// complete, exact figure on every output it covers, on sway headless with
// three outputs (1920x1080 at scale 1, 1600x1200 at 2, 1920x1080 at 1.5),
// for `zimbrel --overlay --sweep 0` against a minimal layer-shell client,
// and for `zimbrel --sweep 0` in its own window against a minimal xdg
// toplevel (on the first output, which has the focus). The minimal client
// shows finished pictures that zimbrel-still rendered beforehand.
//
// `zimbrel --idle 1 --sweep 0` is timed beside them: once it waits, a key is
// typed, and the time runs from the moment the second without input has
// passed, when the compositor's idle notice is due, to the exact figure on
// every output, against `zimbrel --overlay`'s launch. Its resident memory is read while it waits, and the
// processor time that a `zimbrel --idle 3600` takes while waiting is
// measured apart over 30 s.
//
// Each output is read back one to one through wlroots' screencopy, whole
// frames as the compositor shows them, so a time is that of the first frame
// in which the picture is complete. The peak resident memory of each run is
// read at that moment, and set beside the pictures' buffers (zimbrel's: a
// 24-bit frame and two 32-bit buffers a surface).
//
//   zimbrel-wayland-launch-bench [--runs=N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/processes.h"
#include "screencopy-client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int runs = 7;

// ---- processes ------------------------------------------------------------

// Every program started dies with the bench, its output in `log`.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::string& log) {
  return zimbrel::bench::Spawn(argv, environment, log, -1, /*server=*/true);
}

bool Exited(pid_t pid, std::chrono::milliseconds limit) {
  return zimbrel::bench::WaitFor(pid, limit).has_value();
}

using zimbrel::bench::End;
using zimbrel::bench::ReadFile;

// VmHWM of a running process, in kB.
long PeakKilobytes(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// VmRSS of a running process, in kB.
long ResidentKilobytes(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Ends a process and returns the processor time all its threads had, in
// seconds, as the kernel accounts it at its end (to the microsecond).
double EndCountingProcessor(pid_t pid) {
  kill(pid, SIGTERM);
  rusage usage{};
  int status = 0;
  if (wait4(pid, &status, 0, &usage) != pid) return 0;
  const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// ---- the outputs, read back -----------------------------------------------

struct Output {
  std::string name;
  int width;
  int height;
  std::string scale;
  int x;
  std::string still;  // RGB rows of zimbrel-still's picture for this size
  wl_output* output = nullptr;
  // The screencopy buffer, made at the first copy.
  wl_buffer* buffer = nullptr;
  std::uint8_t* pixels = nullptr;
  int stride = 0;
  bool copied = false;
  bool failed = false;
};

std::vector<Output> outputs{{"HEADLESS-1", 1920, 1080, "1", 0, {}},
                            {"HEADLESS-2", 1600, 1200, "2", 1920, {}},
                            {"HEADLESS-3", 1920, 1080, "1.5", 2720, {}}};

struct Reader {
  wl_display* display = nullptr;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* manager = nullptr;
};
Reader reader;

void OnGlobal(void*, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version);
void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

void OnName(void* data, wl_output*, const char* name) { *static_cast<std::string*>(data) = name; }
constexpr wl_output_listener kOutputListener{
    [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
       const char*, const char*, std::int32_t) {},
    [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
    [](void*, wl_output*) {},
    [](void*, wl_output*, std::int32_t) {},
    OnName,
    [](void*, wl_output*, const char*) {}};

// The outputs are told apart by name, which wl_output gives from version 4.
std::vector<std::pair<wl_output*, std::string*>> bound;

void OnGlobal(void*, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    reader.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
    reader.manager = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 4) {
    auto* output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 4));
    auto* label = new std::string;
    wl_output_add_listener(output, &kOutputListener, label);
    bound.emplace_back(output, label);
  }
}

void OnBuffer(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
              std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
  auto& output = *static_cast<Output*>(data);
  if (static_cast<int>(width) != output.width || static_cast<int>(height) != output.height ||
      (format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888)) {
    output.failed = true;
    return;
  }
  if (output.buffer == nullptr) {
    const std::size_t bytes = static_cast<std::size_t>(stride) * height;
    const int fd = memfd_create("readback", MFD_CLOEXEC);
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) std::abort();
    output.pixels =
        static_cast<std::uint8_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    wl_shm_pool* pool = wl_shm_create_pool(reader.shm, fd, static_cast<int>(bytes));
    output.buffer = wl_shm_pool_create_buffer(pool, 0, output.width, output.height,
                                              static_cast<int>(stride), format);
    wl_shm_pool_destroy(pool);
    close(fd);
    output.stride = static_cast<int>(stride);
  }
  zwlr_screencopy_frame_v1_copy(frame, output.buffer);
}

constexpr zwlr_screencopy_frame_v1_listener kFrameListener{
    OnBuffer, [](void*, zwlr_screencopy_frame_v1*, std::uint32_t) {},
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
      static_cast<Output*>(data)->copied = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Output*>(data)->failed = true; }};

// Copies the next frame of each output in `which` at once; false when a
// copy fails.
bool Capture(const std::vector<Output*>& which) {
  std::vector<zwlr_screencopy_frame_v1*> frames;
  for (Output* output : which) {
    output->copied = output->failed = false;
    frames.push_back(zwlr_screencopy_manager_v1_capture_output(reader.manager, 0, output->output));
    zwlr_screencopy_frame_v1_add_listener(frames.back(), &kFrameListener, output);
  }
  const auto pending = [&] {
    return std::any_of(which.begin(), which.end(),
                       [](const Output* output) { return !output->copied && !output->failed; });
  };
  while (pending() && wl_display_dispatch(reader.display) >= 0) {
  }
  for (zwlr_screencopy_frame_v1* frame : frames) zwlr_screencopy_frame_v1_destroy(frame);
  return std::none_of(which.begin(), which.end(),
                      [](const Output* output) { return output->failed; });
}

// Whether the copy shows the still in columns [left, right).
bool Shows(const Output& output, int left, int right) {
  for (int y = 0; y < output.height; ++y) {
    const std::uint8_t* pixel = output.pixels + static_cast<std::size_t>(y) * output.stride;
    const char* rgb = output.still.data() + 3 * static_cast<std::size_t>(y) * output.width;
    for (int x = left; x < right; ++x) {
      if (pixel[4 * x + 2] != static_cast<std::uint8_t>(rgb[3 * x]) ||
          pixel[4 * x + 1] != static_cast<std::uint8_t>(rgb[3 * x + 1]) ||
          pixel[4 * x] != static_cast<std::uint8_t>(rgb[3 * x + 2])) {
        return false;
      }
    }
  }
  return true;
}

// The columns a little right of the middle: the figure's sweep reaches them
// late, the minimal client's picture shows them at once.
bool ShowsStrip(const Output* output) {
  return Shows(*output, output->width * 3 / 4, output->width * 3 / 4 + 8);
}

// ---- the session ----------------------------------------------------------

class Session {
 public:
  Session() {
    char pattern[] = "/tmp/zimbrel-wayland-launch-XXXXXX";
    folder_ = mkdtemp(pattern);
    runtime_ = folder_ + "/runtime";
    mkdir(runtime_.c_str(), 0700);
    std::ofstream(folder_ + "/config") << "xwayland disable\n";
    std::vector<std::string> argv{"sway", "-c", folder_ + "/config"};
    // sway will not run as root; then it runs as nobody.
    if (geteuid() == 0) {
      chmod(folder_.c_str(), 0755);
      chmod((folder_ + "/config").c_str(), 0644);
      if (chown(runtime_.c_str(), 65534, 65534) != 0) return;
      argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 "--pdeathsig=KILL"});
    }
    sway_ = Spawn(argv,
                  {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                   "XDG_RUNTIME_DIR=" + runtime_, "HOME=" + runtime_, "WAYLAND_DISPLAY", "DISPLAY",
                   "SWAYSOCK"},
                  folder_ + "/sway.log");
    const auto deadline = Clock::now() + 15s;
    while (socket_.empty() || ipc_.empty()) {
      if (Clock::now() > deadline) return;
      std::this_thread::sleep_for(20ms);
      for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
        const std::string name = entry.path().filename();
        if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) {
          socket_ = name;
        }
        if (name.rfind("sway-ipc.", 0) == 0) ipc_ = entry.path();
      }
    }
    for (const Output& output : outputs) {
      if (output.name != "HEADLESS-1") Command("create_output");
      Command("output " + output.name + " mode " + std::to_string(output.width) + "x" +
              std::to_string(output.height) + " position " + std::to_string(output.x) +
              " 0 scale " + output.scale);
    }
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("WAYLAND_DISPLAY", socket_.c_str(), 1);
    reader.display = wl_display_connect(nullptr);
    if (reader.display == nullptr) return;
    wl_registry_add_listener(wl_display_get_registry(reader.display), &kRegistryListener, nullptr);
    wl_display_roundtrip(reader.display);
    wl_display_roundtrip(reader.display);
    for (Output& output : outputs) {
      for (const auto& [proxy, name] : bound) {
        if (*name == output.name) output.output = proxy;
      }
      const std::string size = std::to_string(output.width) + "x" + std::to_string(output.height);
      const std::string still = folder_ + "/" + size + ".ppm";
      if (!std::filesystem::exists(still)) {
        const pid_t pid = Spawn({ZIMBREL_STILL, "--size", size, still}, {}, folder_ + "/still.log");
        Exited(pid, 60s);
      }
      const std::string ppm = ReadFile(still);
      output.still = ppm.substr(ppm.size() - 3ul * output.width * output.height);
      stills_.push_back(still);
    }
    ready_ = reader.manager != nullptr &&
             std::all_of(outputs.begin(), outputs.end(),
                         [](const Output& output) { return output.output != nullptr; });
  }
  ~Session() {
    if (reader.display != nullptr) wl_display_disconnect(reader.display);
    if (sway_ > 0) End(sway_);
    std::filesystem::remove_all(folder_);
  }

  bool ready() const { return ready_; }
  const std::vector<std::string>& stills() const { return stills_; }
  std::string Log(const std::string& name) const { return folder_ + "/" + name; }
  std::vector<std::string> Environment() const {
    return {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + socket_, "DISPLAY",
            "DBUS_SESSION_BUS_ADDRESS"};
  }
  void Command(const std::string& command) const {
    const pid_t pid = Spawn({"swaymsg", "-s", ipc_, command}, {}, folder_ + "/swaymsg.log");
    Exited(pid, 10s);
  }

 private:
  std::string folder_;
  std::string runtime_;
  std::string socket_;
  std::string ipc_;
  pid_t sway_ = -1;
  std::vector<std::string> stills_;
  bool ready_ = false;
};

std::unique_ptr<Session> session;

// ---- the runs -------------------------------------------------------------

enum Subject : int { kClient, kZimbrel, kZimbrelIdle };
enum Mode : int { kOverlay, kOwnWindow };
const char* const kSubjectNames[] = {"client", "zimbrel", "zimbrel_idle"};
const char* const kModeNames[] = {"overlay_3_outputs", "own_window"};

struct Sample {
  double milliseconds = 0;
  bool exact = false;
  long peak_kb = 0;
  long waiting_kb = 0;  // zimbrel --idle's resident memory just before
};

constexpr auto kIdleTimeout = 1s;
std::map<std::pair<int, int>, std::vector<Sample>> samples;

std::vector<Output*> Covered(Mode mode) {
  std::vector<Output*> covered;
  for (Output& output : outputs) covered.push_back(&output);
  if (mode == kOwnWindow) covered.resize(1);
  return covered;
}

void BM_WaylandLaunch(benchmark::State& state, Subject subject, Mode mode) {
  if (!session) session = std::make_unique<Session>();
  if (!session->ready()) {
    state.SkipWithError("sway with three outputs and screencopy did not start");
    return;
  }
  std::vector<std::string> argv;
  if (subject == kClient) {
    argv = {WAYLAND_MINIMAL_CLIENT};
    if (mode == kOverlay) argv.push_back("--overlay");
    for (const std::string& still : session->stills()) argv.push_back(still);
    if (mode == kOwnWindow) argv.resize(2);
  } else {
    argv = {ZIMBREL, "--sweep", "0"};
    if (mode == kOverlay) argv.push_back("--overlay");
  }
  const std::vector<Output*> covered = Covered(mode);
  for (auto _ : state) {
    session->Command("focus output HEADLESS-1");
    Clock::time_point typed;
    pid_t pid = -1;
    if (subject == kZimbrelIdle) {
      // Once it waits, input restarts the session's idle time: the notice
      // is due a second after it.
      pid = Spawn({ZIMBREL, "--idle", "1", "--sweep", "0"}, session->Environment(),
                  session->Log("idle.log"));
      std::this_thread::sleep_for(300ms);
      Exited(Spawn({"wtype", "-k", "Shift_L"}, session->Environment(), session->Log("wtype.log")),
             10s);
      typed = Clock::now();
    }
    // The last run's picture must be gone before the clock starts.
    const auto clear_by = Clock::now() + 5s;
    while (Capture(covered) && std::any_of(covered.begin(), covered.end(), ShowsStrip)) {
      if (Clock::now() > clear_by) {
        state.SkipWithError("the picture is still on an output before the start");
        return;
      }
    }
    Sample sample;
    auto start = Clock::now();
    if (subject == kZimbrelIdle) {
      start = typed + kIdleTimeout;
      std::this_thread::sleep_until(start - 50ms);
      sample.waiting_kb = ResidentKilobytes(pid);
    } else {
      pid = Spawn(argv, session->Environment(), session->Log("program.log"));
    }
    std::vector<Output*> waiting = covered;
    while (!waiting.empty() && Clock::now() - start < 30s && Capture(waiting)) {
      std::erase_if(waiting, [](const Output* output) {
        return ShowsStrip(output) && Shows(*output, 0, output->width);
      });
      if (waiting.empty()) {
        sample.milliseconds =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        sample.peak_kb = PeakKilobytes(pid);
      }
    }
    sample.exact = waiting.empty();
    End(pid);
    if (!sample.exact) {
      const std::string why =
          "no complete picture on every output within 30 s: " +
          ReadFile(session->Log(subject == kZimbrelIdle ? "idle.log" : "program.log"));
      state.SkipWithError(why.c_str());
      return;
    }
    samples[{subject, mode}].push_back(sample);
    state.SetIterationTime(sample.milliseconds / 1e3);
    state.counters["peak_MB"] = static_cast<double>(sample.peak_kb) / 1024;
    if (subject == kZimbrelIdle) {
      state.counters["waiting_MB"] = static_cast<double>(sample.waiting_kb) / 1024;
    }
  }
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The processor time of a zimbrel --idle that only waits, as seconds an
// hour: that of one ended after 121 s, less the median of three ended after
// their first second (the start, which varies by a millisecond or so); and
// its resident memory.
void MeasureWaiting() {
  if (!session || !session->ready()) return;
  const auto run = [](std::chrono::seconds life, long* resident_kb) {
    const pid_t pid = Spawn({ZIMBREL, "--idle", "3600"}, session->Environment(),
                            session->Log("waiting.log"));
    std::this_thread::sleep_for(life);
    if (resident_kb != nullptr) *resident_kb = ResidentKilobytes(pid);
    return EndCountingProcessor(pid);
  };
  std::vector<double> starts;
  for (int i = 0; i < 3; ++i) starts.push_back(run(1s, nullptr));
  const double start = Median(starts);
  long resident_kb = 0;
  const double waited = run(121s, &resident_kb);
  const double used = std::max(0.0, waited - start);
  std::printf(
      "\nzimbrel --idle while waiting (goals: <= 10 MB resident, <= 0.1 s of processor an "
      "hour):\n%.1f MB resident; processor %.3f ms to start, %.3f ms more in 120 s of "
      "waiting: %.4f s an hour\n",
      resident_kb / 1024.0, start * 1e3, used * 1e3, used * 30);
}

// zimbrel's pictures: a 24-bit frame and two 32-bit buffers a surface.
double BuffersMegabytes(Mode mode) {
  double bytes = 0;
  for (const Output* output : Covered(mode)) bytes += 11.0 * output->width * output->height;
  return bytes / (1024 * 1024);
}

void PrintSummary() {
  std::printf(
      "\nLaunch to picture on sway headless, medians; goals: overlay <= 1.5x, own "
      "window <= 1.2x the client;\npeak memory <= zimbrel's buffers + 20 MB\n");
  std::printf("%-18s %10s %10s %6s %12s %12s %11s\n", "case", "client ms", "zimbrel ms", "ratio",
              "client peak", "zimbrel peak", "its buffers");
  for (const Mode mode : {kOverlay, kOwnWindow}) {
    const auto& clients = samples[{kClient, mode}];
    const auto& zimbrels = samples[{kZimbrel, mode}];
    if (clients.empty() || zimbrels.empty()) continue;
    const auto median = [](const std::vector<Sample>& runs, auto field) {
      std::vector<double> values;
      for (const Sample& run : runs) values.push_back(field(run));
      return Median(values);
    };
    const auto time = [](const Sample& run) { return run.milliseconds; };
    const auto peak = [](const Sample& run) { return run.peak_kb / 1024.0; };
    const double client = median(clients, time);
    const double zimbrel = median(zimbrels, time);
    std::printf("%-18s %10.1f %10.1f %6.2f %9.1f MB %9.1f MB %8.1f MB\n", kModeNames[mode], client,
                zimbrel, zimbrel / client, median(clients, peak), median(zimbrels, peak),
                BuffersMegabytes(mode));
  }
  const auto& overlays = samples[{kZimbrel, kOverlay}];
  const auto& idles = samples[{kZimbrelIdle, kOverlay}];
  if (overlays.empty() || idles.empty()) return;
  std::vector<double> overlay_ms;
  std::vector<double> idle_ms;
  std::vector<double> waiting_mb;
  for (const Sample& run : overlays) overlay_ms.push_back(run.milliseconds);
  for (const Sample& run : idles) {
    idle_ms.push_back(run.milliseconds);
    waiting_mb.push_back(run.waiting_kb / 1024.0);
  }
  std::printf(
      "\nzimbrel --idle, from the idle notice due to the figure on every output, against "
      "zimbrel --overlay's launch (goal <= 1.5x):\n%.1f ms / %.1f ms = %.2f; resident "
      "memory while waiting %.1f MB\n",
      Median(idle_ms), Median(overlay_ms), Median(idle_ms) / Median(overlay_ms),
      Median(waiting_mb));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) {
      runs = std::atoi(argv[i] + 7);
      if (runs < 1) {
        std::fprintf(stderr, "usage: %s [--runs=N] [benchmark flags]\n", argv[0]);
        return 2;
      }
    } else {
      args.push_back(argv[i]);
    }
  }
  // The programs take turns, so that a slow spell of the machine falls on
  // both alike.
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  for (const Mode mode : {kOverlay, kOwnWindow}) {
    for (const Subject subject : {kClient, kZimbrel, kZimbrelIdle}) {
      if (subject == kZimbrelIdle && mode != kOverlay) continue;
      benchmark::RegisterBenchmark(
          (std::string("BM_WaylandLaunch/") + kModeNames[mode] + "/" + kSubjectNames[subject])
              .c_str(),
          BM_WaylandLaunch, subject, mode)
          ->Iterations(1)
          ->Repetitions(runs)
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
  MeasureWaiting();
  session.reset();
  return 0;
}
