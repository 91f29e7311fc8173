// zimbrel-test-inhibitor: keeps a Wayland session awake as a video player
// does: a window on screen with an idle inhibitor on its surface, until the
// program is killed.
//
//   zimbrel-test-inhibitor
//
// Says "inhibiting" on standard error once the window has shown with the
// inhibitor on it; exit 1 when the compositor lacks what that needs.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "idle-inhibit-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// Side of the square in pixels: at 4 bytes a pixel a row is 256 bytes and the whole buffer 16384.
constexpr int kSide = 64;

// Filled by the registry listener during main's first roundtrip; main exits with 1 if any of the
// four globals is still null then.
struct State {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  zwp_idle_inhibit_manager_v1* manager = nullptr;
  bool configured = false;
};

// Binds each of the four interfaces it needs, at version 1, and ignores every other global; a
// global announced twice would replace the earlier pointer.
void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
  auto& state = *static_cast<State*>(data);
  const auto bind = [&](const wl_interface& wanted) {
    return wl_registry_bind(registry, name, &wanted, 1);
  };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    state.compositor = static_cast<wl_compositor*>(bind(wl_compositor_interface));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    state.shm = static_cast<wl_shm*>(bind(wl_shm_interface));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    state.wm_base = static_cast<xdg_wm_base*>(bind(xdg_wm_base_interface));
  } else if (std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0) {
    state.manager =
        static_cast<zwp_idle_inhibit_manager_v1*>(bind(zwp_idle_inhibit_manager_v1_interface));
  }
}

void GlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{Global, GlobalRemove};

// The compositor pings to see whether the client is alive; answering with the same serial keeps
// the window from being treated as unresponsive.
void Ping(void*, xdg_wm_base* wm_base, std::uint32_t serial) { xdg_wm_base_pong(wm_base, serial); }

constexpr xdg_wm_base_listener kWmBaseListener{Ping};

// The surface may take a buffer only after its first configure is acknowledged; the flag ends
// main's wait loop.
void Configure(void* data, xdg_surface* surface, std::uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  static_cast<State*>(data)->configured = true;
}

constexpr xdg_surface_listener kSurfaceListener{Configure};

// A grey square: what it shows does not matter, only that it shows.
wl_buffer* Square(wl_shm* shm) {
  const int stride = 4 * kSide;
  const int bytes = stride * kSide;
  // Anonymous memory with a file descriptor, so the compositor can map the same pixels.
  const int fd = memfd_create("inhibitor", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, bytes) != 0) return nullptr;
  void* pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) return nullptr;
  // Every byte 0x80 makes each channel mid-grey; the mapping is dropped once filled, because the
  // compositor reads through the descriptor.
  std::memset(pixels, 0x80, bytes);
  munmap(pixels, bytes);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, bytes);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, kSide, kSide, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps its storage after the pool and the descriptor go.
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "zimbrel-test-inhibitor: cannot reach the compositor\n");
    return 1;
  }
  State state;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &state);
  wl_display_roundtrip(display);
  if (state.compositor == nullptr || state.shm == nullptr || state.wm_base == nullptr ||
      state.manager == nullptr) {
    std::fprintf(stderr, "zimbrel-test-inhibitor: the compositor lacks a window or an inhibitor\n");
    return 1;
  }
  xdg_wm_base_add_listener(state.wm_base, &kWmBaseListener, nullptr);
  wl_surface* surface = wl_compositor_create_surface(state.compositor);
  xdg_surface* shell_surface = xdg_wm_base_get_xdg_surface(state.wm_base, surface);
  xdg_surface_add_listener(shell_surface, &kSurfaceListener, &state);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(shell_surface);
  xdg_toplevel_set_title(toplevel, "inhibitor");
  // Put on the surface before its first commit, so it applies from the window's first showing; the
  // inhibitor is never destroyed and lasts as long as the connection.
  zwp_idle_inhibit_manager_v1_create_inhibitor(state.manager, surface);
  // A commit with no buffer asks the compositor for the first configure.
  wl_surface_commit(surface);
  while (!state.configured && wl_display_dispatch(display) >= 0) {
  }
  wl_surface_attach(surface, Square(state.shm), 0, 0);
  wl_surface_damage(surface, 0, 0, kSide, kSide);
  wl_surface_commit(surface);
  // Waits until the compositor has taken the commit with the buffer, so "inhibiting" is printed
  // only once the surface can be shown.
  if (wl_display_roundtrip(display) < 0) return 1;
  std::fprintf(stderr, "inhibiting\n");
  // Killed by the test; everything goes with the connection.
  while (wl_display_dispatch(display) >= 0) {
  }
  // Reached only when the connection breaks.
  return 1;
}
