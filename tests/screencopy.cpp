// zimbrel-test-screencopy: reads one output of a wlroots compositor back at
// its own size in physical pixels, one to one, and writes it as a binary
// PPM. grim would do for outputs at whole scales, but rescales the others.
//
//   zimbrel-test-screencopy OUTPUT FILE
//
// OUTPUT is the output's name (HEADLESS-2); exit 1 when it is not there or
// the copy fails.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "screencopy-client.h"

namespace {

// Output pairs one bound wl_output with the name the compositor sends for it; main compares that
// name with its first argument.
struct Output {
  wl_output* output = nullptr;
  // Stays empty until the name event arrives, which takes a roundtrip after the bind.
  std::string name;
};

// Every listener gets this one State as its data pointer. It owns all the Wayland objects and the
// mapping, so copying is deleted to stop the destructor from running twice over them.
struct State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Everything let go before the connection ends, so that a leak checker
  // has nothing to say.
  ~State() {
    // Objects go first and the display goes last, because every proxy here belongs to that
    // connection.
    if (frame != nullptr) zwlr_screencopy_frame_v1_destroy(frame);
    if (buffer != nullptr) wl_buffer_destroy(buffer);
    // stride times height is the same byte count OnBuffer mapped, and pixels is set only after
    // mmap succeeds.
    if (pixels != nullptr) munmap(pixels, static_cast<std::size_t>(stride) * height);
    for (Output* output : outputs) {
      wl_output_release(output->output);
      delete output;
    }
    if (manager != nullptr) zwlr_screencopy_manager_v1_destroy(manager);
    if (shm != nullptr) wl_shm_destroy(shm);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zwlr_screencopy_frame_v1* frame = nullptr;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* manager = nullptr;
  std::vector<Output*> outputs;
  // The frame as the compositor describes it, and how the copy went.
  std::uint32_t format = 0;
  // width, height and stride come from the buffer event; stride is bytes per row.
  int width = 0;
  int height = 0;
  int stride = 0;
  // Set by OnFlags; when true, main reads the rows in reverse.
  bool y_invert = false;
  wl_buffer* buffer = nullptr;
  std::uint8_t* pixels = nullptr;
  // Either flag ends the dispatch loop in main. OnBuffer also sets failed when it cannot make the
  // buffer.
  bool done = false;
  bool failed = false;
};

// A wl_output listener needs every slot filled, so the events this tool does not use get empty
// handlers.
void OutputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t) {}
void OutputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void OutputDone(void*, wl_output*) {}
void OutputScale(void*, wl_output*, std::int32_t) {}
// data is the Output given to wl_output_add_listener, so the name lands in that output's own
// entry.
void OutputName(void* data, wl_output*, const char* name) {
  static_cast<Output*>(data)->name = name;
}
void OutputDescription(void*, wl_output*, const char*) {}

constexpr wl_output_listener kOutputListener{OutputGeometry, OutputMode, OutputDone,
                                             OutputScale,    OutputName, OutputDescription};

// Binds shm, the screencopy manager and each output offered at version 4 or above; other globals
// are ignored.
void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
  auto& state = *static_cast<State*>(data);
  if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    state.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
    state.manager = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 4) {
    // Version 4 names the output.
    auto* output = new Output;
    output->output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 4));
    // The listener is attached right after the bind, so the name event that follows reaches this
    // Output during main's second roundtrip.
    wl_output_add_listener(output->output, &kOutputListener, output);
    state.outputs.push_back(output);
  }
}

// Globals that disappear during the short run are ignored.
void GlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{Global, GlobalRemove};

// Version 1 describes the one buffer it takes, and then waits for it.
void OnBuffer(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
              std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
  // Records the frame's description, builds a shm buffer that matches it, and requests the copy.
  // Any step that fails sets failed, and main's loop then ends.
  auto& state = *static_cast<State*>(data);
  state.format = format;
  state.width = static_cast<int>(width);
  state.height = static_cast<int>(height);
  state.stride = static_cast<int>(stride);
  // For example, stride 7680 with height 1080 gives 8294400 bytes.
  const std::size_t bytes = static_cast<std::size_t>(stride) * height;
  // An anonymous memory file backs the buffer; the compositor writes into it and this process
  // reads the same pages through the shared mapping.
  const int fd = memfd_create("screencopy", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    state.failed = true;
    return;
  }
  void* pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    close(fd);
    state.failed = true;
    return;
  }
  state.pixels = static_cast<std::uint8_t*>(pixels);
  wl_shm_pool* pool = wl_shm_create_pool(state.shm, fd, static_cast<int>(bytes));
  state.buffer =
      wl_shm_pool_create_buffer(pool, 0, state.width, state.height, state.stride, format);
  // The pool and the fd can go now, because the buffer and the mapping keep the memory alive.
  wl_shm_pool_destroy(pool);
  close(fd);
  // The copy is requested from inside the buffer event; ready or failed arrives on a later
  // dispatch.
  zwlr_screencopy_frame_v1_copy(frame, state.buffer);
}

// Only the lowest bit is read. When it is set, the rows come bottom first.
void OnFlags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<State*>(data)->y_invert = (flags & 1) != 0;
}

// The timestamp arguments are unused; the event's arrival alone means the pixels in the mapping
// are complete.
void OnReady(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<State*>(data)->done = true;
}

void OnFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<State*>(data)->failed = true; }

constexpr zwlr_screencopy_frame_v1_listener kFrameListener{OnBuffer, OnFlags, OnReady, OnFailed};

// Prints one line to stderr and returns 1, so main can return its result directly.
int Fail(const std::string& reason) {
  std::fprintf(stderr, "zimbrel-test-screencopy: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zimbrel-test-screencopy OUTPUT FILE\n");
    return 2;
  }
  const std::string wanted = argv[1];
  State state;
  // Kept in state for the destructor and held locally for the calls below.
  wl_display* display = state.display = wl_display_connect(nullptr);
  if (display == nullptr) return Fail("no Wayland display");
  state.registry = wl_display_get_registry(display);
  wl_registry_add_listener(state.registry, &kRegistryListener, &state);
  // The first roundtrip makes Global bind the globals; the second delivers the name events those
  // output binds triggered, so the names are known before the search.
  wl_display_roundtrip(display);
  wl_display_roundtrip(display);
  if (state.shm == nullptr || state.manager == nullptr) return Fail("no screencopy");
  wl_output* output = nullptr;
  // The loop does not stop at a match, so if two outputs share a name the last one wins.
  for (const Output* candidate : state.outputs) {
    if (candidate->name == wanted) output = candidate->output;
  }
  if (output == nullptr) return Fail("no output " + wanted);

  // The 0 asks for the copy without the cursor overlaid.
  state.frame = zwlr_screencopy_manager_v1_capture_output(state.manager, 0, output);
  zwlr_screencopy_frame_v1_add_listener(state.frame, &kFrameListener, &state);
  // Blocks on events until ready or failed, or until dispatch returns an error because the
  // connection was lost.
  while (!state.done && !state.failed && wl_display_dispatch(display) >= 0) {
  }
  // done is false both after failed and after a lost connection.
  if (!state.done) return Fail("the copy failed");

  // Little-endian 32-bit pixels: XRGB and ARGB keep blue in the lowest
  // byte, XBGR and ABGR red.
  const bool red_first =
      state.format == WL_SHM_FORMAT_XBGR8888 || state.format == WL_SHM_FORMAT_ABGR8888;
  // The byte shuffle below knows only these four formats.
  if (!red_first && state.format != WL_SHM_FORMAT_XRGB8888 &&
      state.format != WL_SHM_FORMAT_ARGB8888) {
    return Fail("unexpected pixel format " + std::to_string(state.format));
  }
  std::string rgb;
  rgb.reserve(3 * static_cast<std::size_t>(state.width) * state.height);
  for (int y = 0; y < state.height; ++y) {
    // With y_invert and height 1080, output row y reads buffer row 1079 - y.
    const int row = state.y_invert ? state.height - 1 - y : y;
    // Rows are stepped by stride, which can be larger than 4 * width.
    const std::uint8_t* pixel = state.pixels + static_cast<std::size_t>(row) * state.stride;
    for (int x = 0; x < state.width; ++x, pixel += 4) {
      // XRGB sits in memory as B, G, R, X, so red is pixel[2] and blue is pixel[0]; the BGR forms
      // swap the two. Byte 3 is dropped.
      rgb += static_cast<char>(red_first ? pixel[0] : pixel[2]);
      rgb += static_cast<char>(pixel[1]);
      rgb += static_cast<char>(red_first ? pixel[2] : pixel[0]);
    }
  }
  std::FILE* file = std::fopen(argv[2], "wb");
  if (file == nullptr) return Fail(std::string("cannot write ") + argv[2]);
  std::fprintf(file, "P6\n%d %d\n255\n", state.width, state.height);
  const bool written = std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
  // fclose is checked too, since buffered data is written out only when the file closes.
  if (std::fclose(file) != 0 || !written) return Fail(std::string("cannot write ") + argv[2]);
  return 0;
}
