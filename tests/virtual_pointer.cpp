// zimbrel-test-pointer: moves a pointer of its own on a wlroots compositor and
// presses buttons with it, for tests on a compositor that has no input
// devices at all.
//
//   zimbrel-test-pointer [-s MS] X Y WIDTH HEIGHT [BUTTON...]
//
// The pointer goes to X,Y of the compositor's layout, taken as WIDTH by
// HEIGHT (the layout's size in logical points gives the point itself); each
// BUTTON (left, right or middle) is then pressed and released there. -s waits that long
// between making the pointer and using it: a client only hears about a new
// pointer through its seat, and events sent before it has asked for a
// wl_pointer are lost to it.
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "virtual-pointer-client.h"

namespace {

constexpr std::uint32_t kButtonLeft = 0x110;  // BTN_LEFT in linux/input-event-codes.h
constexpr std::uint32_t kButtonRight = 0x111;
constexpr std::uint32_t kButtonMiddle = 0x112;

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
};

void Global(void* data, wl_registry* registry, std::uint32_t name,
            const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}

void GlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{Global, GlobalRemove};

std::uint32_t Now() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int Usage() {
  std::fprintf(stderr,
               "usage: zimbrel-test-pointer [-s MS] X Y WIDTH HEIGHT [left|right|middle...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  int pause_ms = 0;
  if (arg + 1 < argc && std::strcmp(argv[arg], "-s") == 0) {
    pause_ms = std::atoi(argv[arg + 1]);
    arg += 2;
  }
  if (argc - arg < 4) return Usage();
  std::uint32_t position[4];
  for (std::uint32_t& number : position) {
    number = static_cast<std::uint32_t>(std::strtoul(argv[arg++], nullptr, 10));
  }
  const auto [x, y, width, height] = position;
  if (x >= width || y >= height) return Usage();

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "zimbrel-test-pointer: cannot reach the compositor\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  if (globals.manager == nullptr) {
    std::fprintf(stderr, "zimbrel-test-pointer: the compositor offers no virtual pointer\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.manager, globals.seat);
  wl_display_roundtrip(display);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));

  zwlr_virtual_pointer_v1_motion_absolute(pointer, Now(), x, y, width, height);
  zwlr_virtual_pointer_v1_frame(pointer);
  for (; arg < argc; ++arg) {
    const std::string name = argv[arg];
    const std::uint32_t button = name == "left"    ? kButtonLeft
                                 : name == "right" ? kButtonRight
                                 : name == "middle" ? kButtonMiddle
                                                    : 0;
    if (button == 0) return Usage();
    zwlr_virtual_pointer_v1_button(pointer, Now(), button, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer);
    zwlr_virtual_pointer_v1_button(pointer, Now(), button, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
  }
  const bool delivered = wl_display_roundtrip(display) >= 0;
  // The pointer goes with the connection; these free the client's side.
  zwlr_virtual_pointer_v1_destroy(pointer);
  zwlr_virtual_pointer_manager_v1_destroy(globals.manager);
  if (globals.seat != nullptr) wl_seat_destroy(globals.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!delivered) {
    std::fprintf(stderr, "zimbrel-test-pointer: the compositor closed the connection\n");
    return 1;
  }
  return 0;
}
