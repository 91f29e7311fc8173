// zimbrel-test-screencast: reads one monitor of a mutter back through its
// screen cast, the way GNOME shares a screen: mutter streams the monitor to
// PipeWire, and GStreamer's PipeWire source takes one frame of it.
//
//   zimbrel-test-screencast CONNECTOR FILE
//
// CONNECTOR is the monitor's (Meta-0 for mutter's first virtual monitor);
// FILE gets the frame as raw RGB, three bytes a pixel, row after row. Needs
// mutter, PipeWire and its session manager on the session bus; exit 1 when
// the cast fails. The cast lives as long as this program's bus connection.
#include <systemd/sd-bus.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kService = "org.gnome.Mutter.ScreenCast";

int Fail(const char* what, int code) {
  std::fprintf(stderr, "zimbrel-test-screencast: %s: %s\n", what, std::strerror(-code));
  return 1;
}

// The stream's node, once mutter has made it.
int OnStreamAdded(sd_bus_message* message, void* data, sd_bus_error*) {
  return sd_bus_message_read(message, "u", static_cast<std::uint32_t*>(data));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zimbrel-test-screencast CONNECTOR FILE\n");
    return 2;
  }
  sd_bus* bus = nullptr;
  int code = sd_bus_open_user(&bus);
  if (code < 0) return Fail("cannot reach the session bus", code);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  code = sd_bus_call_method(bus, kService, "/org/gnome/Mutter/ScreenCast", kService,
                            "CreateSession", &error, &reply, "a{sv}", 0);
  if (code < 0) return Fail("CreateSession", code);
  const char* path = nullptr;
  sd_bus_message_read(reply, "o", &path);
  const std::string session = path;
  sd_bus_message_unref(reply);

  // The cursor left out: the monitor's own picture only.
  code = sd_bus_call_method(bus, kService, session.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                            "RecordMonitor", &error, &reply, "sa{sv}", argv[1], 1, "cursor-mode",
                            "u", 0u);
  if (code < 0) return Fail("RecordMonitor", code);
  sd_bus_message_read(reply, "o", &path);
  const std::string stream = path;
  sd_bus_message_unref(reply);

  std::uint32_t node = 0;
  code = sd_bus_match_signal(bus, nullptr, kService, stream.c_str(),
                             "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
                             OnStreamAdded, &node);
  if (code < 0) return Fail("watching the stream", code);
  code = sd_bus_call_method(bus, kService, session.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                            "Start", &error, nullptr, "");
  if (code < 0) return Fail("Start", code);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (node == 0 && std::chrono::steady_clock::now() < deadline) {
    if (sd_bus_process(bus, nullptr) == 0) sd_bus_wait(bus, 100'000);
  }
  if (node == 0) return Fail("no stream came", -ETIMEDOUT);

  // GStreamer's PipeWire source now and then fails to agree on a format with
  // a stream ("not-negotiated"); another pipeline on the same stream does.
  int status = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const pid_t gst = fork();
    if (gst == 0) {
      const std::string source = "path=" + std::to_string(node);
      const std::string sink = std::string("location=") + argv[2];
      execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "pipewiresrc", source.c_str(),
             "num-buffers=1", "!", "videoconvert", "!", "video/x-raw,format=RGB", "!",
             "filesink", sink.c_str(), nullptr);
      _exit(127);
    }
    waitpid(gst, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
  }
  sd_bus_call_method(bus, kService, session.c_str(), "org.gnome.Mutter.ScreenCast.Session", "Stop",
                     &error, nullptr, "");
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "zimbrel-test-screencast: gst-launch-1.0 failed\n");
    return 1;
  }
  return 0;
}
