// One Wayland surface per shown picture: the program's own full-screen
// window, or one output's overlay or full-screen saver window; where it
// starts (CreateOwnWindow, CreateOverlay, CreateSaverWindow), the rule that
// gives its size in physical pixels (SizeFor, UpdateSize) and where it ends
// (DestroySurface).
#include <cstdlib>

#include "shell/wayland/display.h"

namespace zimbrel::window_system::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// How long a new size waits for the output's sizes to agree with it. The
// compositor sends both within one burst; past this, the configure is taken
// as it is (a window that the compositor did not make full screen).
constexpr auto kHoldLimit = std::chrono::milliseconds(300);

// Turned by 90 or 270 degrees, flipped or not.
bool Sideways(int transform) { return transform % 2 == 1; }

Size Mode(const Output& output) {
  const Size mode = output.current.mode;
  return Sideways(output.current.transform) ? Size{mode.height, mode.width} : mode;
}

// Without xdg-output the compositor lays the output out at its mode over
// its scale.
Size Logical(const Output& output) {
  if (output.current.logical.width > 0) return output.current.logical;
  const Size mode = Mode(output);
  return {mode.width / output.current.scale, mode.height / output.current.scale};
}

Size Times(Size size, int scale) { return {size.width * scale, size.height * scale}; }

// Points at a scale in 120ths, rounded half away from zero as the
// fractional-scale protocol asks.
int Scaled(int points, int scale) { return (points * scale + 60) / 120; }

// The output whose scale the surface follows: the one an overlay or saver
// window covers; for the program's own window, one it is on, preferring the one it covers. Before the window
// shows anywhere, it is the output whose logical size it was given (the
// compositor made it full screen there), else the first. sway 1.7 gives a
// new window 0x0 and names its output only once it shows: a wrong guess is
// drawn again at the full-screen configure that follows, before sway shows
// the window, as it waits for the answer to that configure.
Output* ScaleOutput(const Surface& surface) {
  if (surface.output != nullptr) return surface.output;
  const auto covered = [&](const Output* output) {
    return output->ready && Logical(*output) == surface.configured;
  };
  for (Output* output : surface.entered) {
    if (covered(output)) return output;
  }
  if (!surface.entered.empty()) return surface.entered.front();
  Output* first = nullptr;
  for (const auto& output : surface.display->outputs) {
    if (covered(output.get())) return output.get();
    if (first == nullptr && output->ready) first = output.get();
  }
  return first;
}

struct Sizing {
  Layout layout;
  // False while the configure and the output's sizes disagree: one of
  // them is still on its way.
  bool settled = true;
};

// The physical size, in this order: the compositor's fractional scale with
// a viewport; the output's mode through a viewport, where the mode is not
// the logical size times the whole scale (a fractional scale announced as
// the next whole one); the whole scale. A surface that covers its output
// takes the fractional scale only where it agrees with the output's mode:
// KWin 5.27 says 1.0 to a new surface and the output's 1.5 only once it has
// shown, and after a change of scale either may come first.
Sizing SizeFor(const Surface& surface) {
  const Output* output = ScaleOutput(surface);
  Size logical = surface.configured;
  // A size of 0 leaves it to the client (sway's first configure of a
  // window): full screen is the output's.
  if ((logical.width <= 0 || logical.height <= 0) && output != nullptr) {
    logical = Logical(*output);
  }
  const bool covers = output != nullptr && Logical(*output) == logical;
  const Size mode = output != nullptr ? Mode(*output) : Size{};
  Sizing sizing;
  Layout& layout = sizing.layout;
  if (surface.preferred_scale > 0 && surface.viewport != nullptr) {
    const int scale = surface.preferred_scale;
    layout.buffer = {Scaled(logical.width, scale), Scaled(logical.height, scale)};
    layout.destination = logical;
    // A logical size rounded to whole points leaves the physical one off
    // the mode by up to a point's worth of pixels.
    const int slack = (scale + 119) / 120;
    const bool agrees = mode.width == 0 || (std::abs(layout.buffer.width - mode.width) <= slack &&
                                            std::abs(layout.buffer.height - mode.height) <= slack);
    if (output == nullptr || (covers && agrees)) return sizing;
    // Not covering the output: either is still on its way, or the window
    // is not full screen; held, then taken as it is.
    sizing.settled = false;
    if (!covers) return sizing;
    layout = {};
    sizing.settled = true;
  }
  if (covers && surface.viewport != nullptr && mode.width > 0 &&
      mode != Times(logical, output->current.scale)) {
    layout.buffer = mode;
    layout.destination = logical;
  } else {
    const int scale = output != nullptr ? output->current.scale : 1;
    layout.buffer = Times(logical, scale);
    layout.buffer_scale = scale;
    sizing.settled = output == nullptr || covers;
  }
  return sizing;
}

void OnEnter(void* data, wl_surface*, wl_output* wl_output) {
  auto& surface = *static_cast<Surface*>(data);
  for (const auto& output : surface.display->outputs) {
    if (output->output == wl_output) surface.entered.push_back(output.get());
  }
  UpdateSize(surface);
}

void OnLeave(void* data, wl_surface*, wl_output* wl_output) {
  auto& surface = *static_cast<Surface*>(data);
  std::erase_if(surface.entered, [&](Output* output) { return output->output == wl_output; });
  UpdateSize(surface);
}

constexpr wl_surface_listener kSurfaceListener{OnEnter, OnLeave};

void OnPreferredScale(void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
  auto& surface = *static_cast<Surface*>(data);
  surface.preferred_scale = static_cast<int>(scale);
  UpdateSize(surface);
}

constexpr wp_fractional_scale_v1_listener kFractionalScaleListener{OnPreferredScale};

// A configure: the size is taken, the ack goes with the next commit.
void Configured(Surface& surface, std::uint32_t serial) {
  surface.serial = serial;
  surface.ack_due = true;
  surface.configure_seen = true;
  UpdateSize(surface);
}

void OnShellSurfaceConfigure(void* data, xdg_surface*, std::uint32_t serial) {
  Configured(*static_cast<Surface*>(data), serial);
}

constexpr xdg_surface_listener kShellSurfaceListener{OnShellSurfaceConfigure};

// The size comes first, the xdg_surface configure that closes the burst
// after it.
void OnToplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                         wl_array*) {
  static_cast<Surface*>(data)->configured = {width, height};
}

// Closing the program's own window ends the program; closing one output's
// saver window ends only its picture.
void OnToplevelClose(void* data, xdg_toplevel*) {
  auto& surface = *static_cast<Surface*>(data);
  if (surface.output != nullptr) {
    DestroySurface(surface, /*tell=*/true);
  } else {
    surface.display->Emit(MessageType::kDestroy);
  }
}

void OnToplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void OnToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}

constexpr xdg_toplevel_listener kToplevelListener{OnToplevelConfigure, OnToplevelClose,
                                                  OnToplevelBounds, OnToplevelCapabilities};

void OnLayerConfigure(void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t width,
                      std::uint32_t height) {
  auto& surface = *static_cast<Surface*>(data);
  surface.configured = {static_cast<int>(width), static_cast<int>(height)};
  Configured(surface, serial);
}

// The compositor ends the overlay (its output going, or the compositor's
// own choice): the picture goes with it.
void OnLayerClosed(void* data, zwlr_layer_surface_v1*) {
  DestroySurface(*static_cast<Surface*>(data), /*tell=*/true);
}

constexpr zwlr_layer_surface_v1_listener kLayerSurfaceListener{OnLayerConfigure, OnLayerClosed};

Surface& NewSurface(WaylandDisplay& display) {
  auto owned = std::make_unique<Surface>();
  Surface& surface = *owned;
  surface.display = &display;
  surface.id = display.next_id++;
  display.surfaces[surface.id] = std::move(owned);
  surface.surface = wl_compositor_create_surface(display.compositor);
  wl_surface_add_listener(surface.surface, &kSurfaceListener, &surface);
  if (display.viewporter != nullptr) {
    surface.viewport = wp_viewporter_get_viewport(display.viewporter, surface.surface);
  }
  // The fractional scale needs a viewport to show its buffer at.
  if (display.fractional_manager != nullptr && surface.viewport != nullptr) {
    surface.fractional_scale = wp_fractional_scale_manager_v1_get_fractional_scale(
        display.fractional_manager, surface.surface);
    wp_fractional_scale_v1_add_listener(surface.fractional_scale, &kFractionalScaleListener,
                                        &surface);
  }
  return surface;
}

// A window full screen on `output`, or on the one the compositor picks (the
// focused one) when null. Asked before the first commit, so that the first
// configure is already full screen.
Surface& NewWindow(WaylandDisplay& display, Output* output) {
  Surface& surface = NewSurface(display);
  surface.output = output;
  surface.shell_surface = xdg_wm_base_get_xdg_surface(display.wm_base, surface.surface);
  xdg_surface_add_listener(surface.shell_surface, &kShellSurfaceListener, &surface);
  surface.toplevel = xdg_surface_get_toplevel(surface.shell_surface);
  xdg_toplevel_add_listener(surface.toplevel, &kToplevelListener, &surface);
  xdg_toplevel_set_app_id(surface.toplevel, "Zimbrel");
  xdg_toplevel_set_title(surface.toplevel, "Zimbrel");
  xdg_toplevel_set_fullscreen(surface.toplevel, output != nullptr ? output->output : nullptr);
  return surface;
}

}  // namespace

Surface* CreateOwnWindow(WaylandDisplay& display) { return &NewWindow(display, nullptr); }

// Where there is no layer shell, a window full screen on each output is what
// covers them all; the compositor stacks a focused full-screen window above
// its panels.
Surface* CreateSaverWindow(WaylandDisplay& display, Output& output) {
  Surface& surface = NewWindow(display, &output);
  if (display.shown) wl_surface_commit(surface.surface);
  return &surface;
}

Surface* CreateOverlay(WaylandDisplay& display, Output& output) {
  Surface& surface = NewSurface(display);
  surface.output = &output;
  surface.layer_surface =
      zwlr_layer_shell_v1_get_layer_surface(display.layer_shell, surface.surface, output.output,
                                            ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "screensaver");
  zwlr_layer_surface_v1_add_listener(surface.layer_surface, &kLayerSurfaceListener, &surface);
  // Size 0x0 with all four edges anchored: the whole output, and an
  // exclusive zone of -1 covers the panels too.
  zwlr_layer_surface_v1_set_size(surface.layer_surface, 0, 0);
  zwlr_layer_surface_v1_set_anchor(surface.layer_surface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                              ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                              ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                              ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_exclusive_zone(surface.layer_surface, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      surface.layer_surface, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
  if (display.shown) wl_surface_commit(surface.surface);
  return &surface;
}

void UpdateSize(Surface& surface) {
  if (!surface.configure_seen) return;
  const Sizing sizing = SizeFor(surface);
  if (!sizing.settled) {
    const auto now = Clock::now();
    if (!surface.held_since) surface.held_since = now;
    if (now - *surface.held_since < kHoldLimit) return;
  }
  surface.held_since.reset();
  const Layout& layout = sizing.layout;
  if (layout.buffer.width <= 0 || layout.buffer.height <= 0) return;
  if (layout.buffer != surface.layout.buffer) {
    // A picture of the new size comes with its layout and the ack.
    surface.layout = layout;
    RetireBuffers(surface);
    surface.display->Emit(MessageType::kResize, surface.id);
  } else if (layout != surface.layout || surface.ack_due) {
    // The same pixels at another scale (1920x1080 is that at scale 1 and at
    // scale 2), or a configure that changes nothing (sway sends three):
    // the picture stays.
    surface.layout = layout;
    CommitShown(surface);
  }
}

std::optional<Clock::time_point> HoldDeadline(const WaylandDisplay& display) {
  std::optional<Clock::time_point> deadline;
  for (const auto& [id, surface] : display.surfaces) {
    if (surface->held_since && (!deadline || *surface->held_since + kHoldLimit < *deadline)) {
      deadline = *surface->held_since + kHoldLimit;
    }
  }
  return deadline;
}

int OutputScale(const Surface& surface) {
  const Output* output = ScaleOutput(surface);
  return output != nullptr ? output->current.scale : 1;
}

void DestroySurface(Surface& surface, bool tell) {
  WaylandDisplay& display = *surface.display;
  const SurfaceId id = surface.id;
  DestroyBuffers(surface);
  if (surface.fractional_scale) wp_fractional_scale_v1_destroy(surface.fractional_scale);
  if (surface.viewport) wp_viewport_destroy(surface.viewport);
  if (surface.layer_surface) zwlr_layer_surface_v1_destroy(surface.layer_surface);
  if (surface.toplevel) xdg_toplevel_destroy(surface.toplevel);
  if (surface.shell_surface) xdg_surface_destroy(surface.shell_surface);
  wl_surface_destroy(surface.surface);
  if (display.keyboard_focus == id) display.keyboard_focus = 0;
  if (display.pointer_focus == id) display.pointer_focus = 0;
  display.surfaces.erase(id);
  if (tell) display.Emit(MessageType::kSurfaceGone, id);
}

}  // namespace zimbrel::window_system::wayland
