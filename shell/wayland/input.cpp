// Keys and clicks on the Wayland surfaces, from the seat's keyboard and
// pointer, and the pointer's look over them: the arrow over the program's
// own window, nothing over an overlay or saver window. A saver's surfaces
// end at any input.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "shell/wayland/display.h"

namespace zimbrel::window_system::wayland {
namespace {

constexpr std::uint32_t kButtonLeft = 0x110;  // evdev's BTN_LEFT

constexpr std::uint32_t kSeatVersion = 5;

// How far, in points, the pointer may drift over a saver's surface before
// it counts as input: a desk that shakes does not end it.
constexpr double kSaverSlack = 4;

// A saver's surfaces end at any input at all: every key, every button, the
// wheel and the pointer moving. The compositor's idle notice says the same
// a moment later, but not while a player holds idleness off.
void EndSaver(WaylandDisplay& display, SurfaceId surface) {
  if (display.role == WaylandRole::kSavers) display.Emit(MessageType::kDestroy, surface);
}

SurfaceId IdOf(wl_surface* surface) {
  // Null when the surface went while the event was on its way.
  if (surface == nullptr) return 0;
  return static_cast<Surface*>(wl_surface_get_user_data(surface))->id;
}

// Each keyboard the seat switches to (a virtual one, a new layout) sends
// its keymap.
void OnKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  auto& display = *static_cast<WaylandDisplay*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text != MAP_FAILED) {
      // The text ends in a NUL.
      LoadKeymap(display.system_keys, std::string_view(static_cast<const char*>(text), size - 1));
      munmap(text, size);
    }
  }
  close(fd);
}

void OnKeyboardEnter(void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array* keys) {
  auto& display = *static_cast<WaylandDisplay*>(data);
  display.keyboard_focus = IdOf(surface);
  HoldKeys(display.system_keys, std::span(static_cast<const std::uint32_t*>(keys->data),
                                          keys->size / sizeof(std::uint32_t)));
}

void OnKeyboardLeave(void* data, wl_keyboard*, std::uint32_t, wl_surface*) {
  auto& display = *static_cast<WaylandDisplay*>(data);
  display.keyboard_focus = 0;
  HoldKeys(display.system_keys, {});
}

// F10 and Alt, alone or with another key, are the window system's.
void OnKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
           std::uint32_t state) {
  auto& display = *static_cast<WaylandDisplay*>(data);
  const bool pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
  FollowKey(display.system_keys, key, pressed);
  if (pressed) EndSaver(display, display.keyboard_focus);
  if (pressed && !IsSystemKey(display.system_keys, key)) {
    display.Emit(MessageType::kKeyDown, display.keyboard_focus);
  }
}

void OnModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                 std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  UpdateModifiers(static_cast<WaylandDisplay*>(data)->system_keys, depressed, latched, locked,
                  group);
}
void OnRepeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

constexpr wl_keyboard_listener kKeyboardListener{OnKeymap, OnKeyboardEnter, OnKeyboardLeave,
                                                 OnKey,    OnModifiers,     OnRepeatInfo};

// The arrow at the window's whole scale, from the user's cursor theme
// (libwayland-cursor has one of its own when there is none).
void ShowArrow(WaylandDisplay& display, std::uint32_t serial, int scale) {
  if (display.cursor_theme == nullptr || display.cursor_scale != scale) {
    if (display.cursor_theme != nullptr) wl_cursor_theme_destroy(display.cursor_theme);
    const char* size = std::getenv("XCURSOR_SIZE");
    const int points = size != nullptr && std::atoi(size) > 0 ? std::atoi(size) : 24;
    display.cursor_theme =
        wl_cursor_theme_load(std::getenv("XCURSOR_THEME"), points * scale, display.shm);
    display.cursor_scale = scale;
  }
  wl_cursor* arrow = display.cursor_theme != nullptr
                         ? wl_cursor_theme_get_cursor(display.cursor_theme, "left_ptr")
                         : nullptr;
  if (arrow == nullptr || arrow->image_count == 0) return;
  wl_cursor_image* image = arrow->images[0];
  if (display.cursor_surface == nullptr) {
    display.cursor_surface = wl_compositor_create_surface(display.compositor);
  }
  wl_surface_attach(display.cursor_surface, wl_cursor_image_get_buffer(image), 0, 0);
  wl_surface_set_buffer_scale(display.cursor_surface, scale);
  wl_surface_damage_buffer(display.cursor_surface, 0, 0, static_cast<int>(image->width),
                           static_cast<int>(image->height));
  wl_surface_commit(display.cursor_surface);
  wl_pointer_set_cursor(display.pointer, serial, display.cursor_surface,
                        static_cast<int>(image->hotspot_x) / scale,
                        static_cast<int>(image->hotspot_y) / scale);
}

void OnPointerEnter(void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface,
                    wl_fixed_t x, wl_fixed_t y) {
  auto& display = *static_cast<WaylandDisplay*>(data);
  display.pointer_focus = IdOf(surface);
  display.pointer_x = wl_fixed_to_double(x);
  display.pointer_y = wl_fixed_to_double(y);
  if (surface == nullptr) return;
  if (display.role != WaylandRole::kOwnWindow) {
    // A saver shows no pointer.
    wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
    return;
  }
  ShowArrow(display, serial,
            std::max(1, OutputScale(*static_cast<Surface*>(wl_surface_get_user_data(surface)))));
}

void OnPointerButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                     std::uint32_t state) {
  auto& display = *static_cast<WaylandDisplay*>(data);
  if (state == WL_POINTER_BUTTON_STATE_PRESSED) EndSaver(display, display.pointer_focus);
  if (button != kButtonLeft || state != WL_POINTER_BUTTON_STATE_PRESSED) return;
  display.Emit(MessageType::kLeftButtonDown, display.pointer_focus);
}

void OnPointerLeave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
  static_cast<WaylandDisplay*>(data)->pointer_focus = 0;
}
void OnPointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  auto& display = *static_cast<WaylandDisplay*>(data);
  if (std::abs(wl_fixed_to_double(x) - display.pointer_x) > kSaverSlack ||
      std::abs(wl_fixed_to_double(y) - display.pointer_y) > kSaverSlack) {
    EndSaver(display, display.pointer_focus);
  }
}
void OnPointerAxis(void* data, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {
  auto& display = *static_cast<WaylandDisplay*>(data);
  EndSaver(display, display.pointer_focus);
}
void OnPointerFrame(void*, wl_pointer*) {}
void OnPointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void OnPointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void OnPointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
void OnPointerAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

constexpr wl_pointer_listener kPointerListener{
    OnPointerEnter,        OnPointerLeave,       OnPointerMotion,     OnPointerButton,
    OnPointerAxis,         OnPointerFrame,       OnPointerAxisSource, OnPointerAxisStop,
    OnPointerAxisDiscrete, OnPointerAxisValue120};

void ReleaseKeyboard(WaylandDisplay& display) {
  if (display.keyboard == nullptr) return;
  wl_keyboard_release(display.keyboard);
  display.keyboard = nullptr;
  display.keyboard_focus = 0;
  HoldKeys(display.system_keys, {});
}

void ReleasePointer(WaylandDisplay& display) {
  if (display.pointer == nullptr) return;
  wl_pointer_release(display.pointer);
  display.pointer = nullptr;
  display.pointer_focus = 0;
}

// A seat can gain and lose its keyboard and pointer while the program runs.
void OnCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
  auto& display = *static_cast<WaylandDisplay*>(data);
  if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0 && display.keyboard == nullptr) {
    display.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(display.keyboard, &kKeyboardListener, &display);
  } else if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0) {
    ReleaseKeyboard(display);
  }
  if ((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0 && display.pointer == nullptr) {
    display.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(display.pointer, &kPointerListener, &display);
  } else if ((capabilities & WL_SEAT_CAPABILITY_POINTER) == 0) {
    ReleasePointer(display);
  }
}

void OnSeatName(void*, wl_seat*, const char*) {}

constexpr wl_seat_listener kSeatListener{OnCapabilities, OnSeatName};

}  // namespace

void BindSeat(WaylandDisplay& display, std::uint32_t global, std::uint32_t version) {
  // The first seat is the user's; compositors here offer one.
  if (display.seat != nullptr) return;
  // wl_keyboard and wl_pointer release need version 3.
  if (version < 3) return;
  display.seat_global = global;
  display.seat = static_cast<wl_seat*>(wl_registry_bind(
      display.registry, global, &wl_seat_interface, std::min(version, kSeatVersion)));
  wl_seat_add_listener(display.seat, &kSeatListener, &display);
}

void DestroyInput(WaylandDisplay& display) {
  ReleaseKeyboard(display);
  ReleasePointer(display);
  if (display.cursor_surface != nullptr) wl_surface_destroy(display.cursor_surface);
  display.cursor_surface = nullptr;
  if (display.cursor_theme != nullptr) wl_cursor_theme_destroy(display.cursor_theme);
  display.cursor_theme = nullptr;
  if (display.seat != nullptr && wl_seat_get_version(display.seat) >= 5) {
    wl_seat_release(display.seat);
  } else if (display.seat != nullptr) {
    wl_seat_destroy(display.seat);
  }
  display.seat = nullptr;
  display.seat_global = 0;
}

}  // namespace zimbrel::window_system::wayland
