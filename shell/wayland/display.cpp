// The connection to a Wayland compositor: the globals it offers, its
// outputs, the message loop, and OpenWaylandDisplay, which makes the
// program's own window, or one overlay or saver window per output.
#include "shell/wayland/display.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace zimbrel::window_system {
namespace wayland {
namespace {

using Clock = std::chrono::steady_clock;

// libwayland's own lines (a protocol error, a lost connection) would go to
// stderr; the program says what matters in its own words.
void Quiet(const char*, va_list) {}

// An unset variable and one set to the empty string both come back empty, so every caller treats
// the two alike as absent.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The socket's name as libwayland looks it up.
std::string DisplayName() {
  // WAYLAND_SOCKET is checked first, and with no WAYLAND_DISPLAY the name falls back to
  // "wayland-0", the same order in which wl_display_connect(nullptr) looks. The result is only
  // used in messages.
  if (!Variable("WAYLAND_SOCKET").empty()) return "given through WAYLAND_SOCKET";
  const std::string name = Variable("WAYLAND_DISPLAY");
  return name.empty() ? "wayland-0" : name;
}

// The version is passed through as given, so each caller caps it at the highest version whose
// events its listener handles.
template <typename Proxy>
Proxy* Bind(wl_registry* registry, std::uint32_t global, const wl_interface& interface,
            std::uint32_t version) {
  return static_cast<Proxy*>(wl_registry_bind(registry, global, &interface, version));
}

// Every surface is sized again, not just those on one output, because a change to any output may
// change the layout of any surface.
void UpdateSizes(WaylandDisplay& display) {
  for (const auto& [id, surface] : display.surfaces) UpdateSize(*surface);
}

// The surface that covers an output seen for the first time, if the role
// has one for each output.
void Cover(WaylandDisplay& display, Output& output) {
  // The own window is made once in OpenWaylandDisplay, not per output. A layer shell takes
  // precedence over an xdg window, and the overlay role with no layer shell never gets this far,
  // because OpenWaylandDisplay refuses it.
  if (display.role == WaylandRole::kOwnWindow) return;
  if (display.layer_shell != nullptr) {
    CreateOverlay(display, output);
  } else if (display.role == WaylandRole::kSavers && display.wm_base != nullptr) {
    CreateSaverWindow(display, output);
  }
}

// An output's new state, as a whole: its surface for an output seen for the
// first time, and every surface sized again.
void Apply(Output& output) {
  // The pending state becomes current only at done, so surfaces are never sized from a half-sent
  // change. `first` is read before `ready` is set, so Cover runs once per output.
  WaylandDisplay& display = *output.display;
  const bool first = !output.ready;
  output.current = output.pending;
  output.ready = true;
  if (first) Cover(display, output);
  UpdateSizes(display);
}

Output& OutputOf(void* data) { return *static_cast<Output*>(data); }

void OnGeometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                std::int32_t, const char*, const char*, std::int32_t transform) {
  OutputOf(data).pending.transform = transform;
}

void OnMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
            std::int32_t refresh) {
  // The compositor may list several modes, and only the one flagged current is kept.
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  OutputOf(data).pending.mode = {width, height};
  OutputOf(data).pending.refresh_mhz = refresh;
}

void OnOutputDone(void* data, wl_output*) { Apply(OutputOf(data)); }

void OnScale(void* data, wl_output*, std::int32_t factor) {
  // Clamped so the pending scale is never below 1, whatever factor arrives.
  OutputOf(data).pending.scale = std::max(1, factor);
}

void OnOutputName(void*, wl_output*, const char*) {}
void OnOutputDescription(void*, wl_output*, const char*) {}

constexpr wl_output_listener kOutputListener{OnGeometry, OnMode,       OnOutputDone,
                                             OnScale,    OnOutputName, OnOutputDescription};

void OnLogicalPosition(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}

// The logical size comes from xdg-output, if the compositor offers it. It is kept in `pending` and
// only applied by the next done.
void OnLogicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  OutputOf(data).pending.logical = {width, height};
}

// Only before version 3; from then on wl_output's done closes both.
void OnXdgOutputDone(void* data, zxdg_output_v1*) { Apply(OutputOf(data)); }

void OnXdgOutputName(void*, zxdg_output_v1*, const char*) {}
void OnXdgOutputDescription(void*, zxdg_output_v1*, const char*) {}

constexpr zxdg_output_v1_listener kXdgOutputListener{
    OnLogicalPosition, OnLogicalSize, OnXdgOutputDone, OnXdgOutputName, OnXdgOutputDescription};

// Called both when an output appears and when the output manager appears, since either global may
// arrive first. The null check keeps each output to one xdg_output.
void WatchLogicalSize(WaylandDisplay& display, Output& output) {
  if (display.output_manager == nullptr || output.xdg_output != nullptr) return;
  output.xdg_output = zxdg_output_manager_v1_get_xdg_output(display.output_manager, output.output);
  zxdg_output_v1_add_listener(output.xdg_output, &kXdgOutputListener, &output);
}

// The binding is capped at version 4, the highest whose events (name and description)
// kOutputListener has entries for.
void AddOutput(WaylandDisplay& display, std::uint32_t global, std::uint32_t version) {
  // Version 2 brings done, which says when a change is whole.
  if (version < 2) return;
  auto output = std::make_unique<Output>();
  output->display = &display;
  output->global = global;
  output->output =
      Bind<wl_output>(display.registry, global, wl_output_interface, std::min(version, 4u));
  wl_output_add_listener(output->output, &kOutputListener, output.get());
  WatchLogicalSize(display, *output);
  display.outputs.push_back(std::move(output));
}

// An output unplugged: its overlay or saver window and picture go with it.
void RemoveOutput(WaylandDisplay& display, Output& output) {
  // Covering surfaces are collected first and destroyed after the loop, so the map being walked is
  // not changed while it is being walked. Pointers to the output are dropped from every surface's
  // `entered` list.
  std::vector<Surface*> covering;
  for (const auto& [id, surface] : display.surfaces) {
    std::erase(surface->entered, &output);
    if (surface->output == &output) covering.push_back(surface.get());
  }
  for (Surface* surface : covering) DestroySurface(*surface, /*tell=*/true);
  if (output.xdg_output != nullptr) zxdg_output_v1_destroy(output.xdg_output);
  // wl_output.release exists only from version 3. Older versions just destroy the local proxy.
  if (wl_output_get_version(output.output) >= 3) {
    wl_output_release(output.output);
  } else {
    wl_output_destroy(output.output);
  }
  // This destroys the Output, so `output` must not be used after this line. Surfaces are sized
  // again without it.
  std::erase_if(display.outputs, [&](const auto& owned) { return owned.get() == &output; });
  UpdateSizes(display);
}

// Answering the compositor's ping shows that the client is still responsive.
void OnPing(void*, xdg_wm_base* wm_base, std::uint32_t serial) {
  xdg_wm_base_pong(wm_base, serial);
}

constexpr xdg_wm_base_listener kWmBaseListener{OnPing};

// Each global is bound at a capped version. Roles skip the shells they never use: overlays get no
// xdg_wm_base, and the own window gets no layer shell. A wl_compositor below version 4 is left
// unbound, and OpenWaylandDisplay reports that.
void OnGlobal(void* data, wl_registry* registry, std::uint32_t global, const char* interface,
              std::uint32_t version) {
  auto& display = *static_cast<WaylandDisplay*>(data);
  const std::string_view name = interface;
  // wl_surface.damage_buffer needs version 4.
  if (name == wl_compositor_interface.name && version >= 4) {
    display.compositor = Bind<wl_compositor>(registry, global, wl_compositor_interface, 4);
  } else if (name == wl_shm_interface.name) {
    display.shm = Bind<wl_shm>(registry, global, wl_shm_interface, 1);
  } else if (name == xdg_wm_base_interface.name && display.role != WaylandRole::kOverlays) {
    display.wm_base = Bind<xdg_wm_base>(registry, global, xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(display.wm_base, &kWmBaseListener, &display);
  } else if (name == zwlr_layer_shell_v1_interface.name &&
             display.role != WaylandRole::kOwnWindow) {
    display.layer_shell = Bind<zwlr_layer_shell_v1>(registry, global, zwlr_layer_shell_v1_interface,
                                                    std::min(version, 4u));
  } else if (name == zxdg_output_manager_v1_interface.name) {
    display.output_manager = Bind<zxdg_output_manager_v1>(
        registry, global, zxdg_output_manager_v1_interface, std::min(version, 3u));
    for (const auto& output : display.outputs) WatchLogicalSize(display, *output);
  } else if (name == wp_viewporter_interface.name) {
    display.viewporter = Bind<wp_viewporter>(registry, global, wp_viewporter_interface, 1);
  } else if (name == wp_fractional_scale_manager_v1_interface.name) {
    display.fractional_manager = Bind<wp_fractional_scale_manager_v1>(
        registry, global, wp_fractional_scale_manager_v1_interface, 1);
  } else if (name == wl_seat_interface.name) {
    BindSeat(display, global, version);
  } else if (name == wl_output_interface.name) {
    AddOutput(display, global, version);
  }
}

// A global may be the seat or an output. The loop returns after the first match because
// RemoveOutput erases from `outputs` while the loop is still walking it.
void OnGlobalRemove(void* data, wl_registry*, std::uint32_t global) {
  auto& display = *static_cast<WaylandDisplay*>(data);
  if (global == display.seat_global) DestroyInput(display);
  for (const auto& output : display.outputs) {
    if (output->global == global) {
      RemoveOutput(display, *output);
      return;
    }
  }
}

constexpr wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

// The connection ended (the compositor went, or refused a request): the
// program's own window and the saver's surfaces end with a line; an overlay
// ends quietly, as a locker ends it on unlock by closing the connection.
void Lose(WaylandDisplay& display) {
  // Lose may be reached from several failing calls, but the reason is set and the message emitted
  // only once.
  if (display.lost) return;
  display.lost = true;
  display.lost_reason = "lost the Wayland display " + display.name;
  // EPROTO means the compositor sent a protocol error, which names the interface it refused.
  if (wl_display_get_error(display.display) == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    wl_display_get_protocol_error(display.display, &interface, &id);
    if (interface != nullptr) {
      display.lost_reason += std::string(" (it refused a request on ") + interface->name + ")";
    }
  }
  display.Emit(display.role == WaylandRole::kOverlays ? MessageType::kDestroy
                                                      : MessageType::kDisplayLost);
}

// Rounded up so that poll does not wake just before the deadline and spin. For example, 2.3 ms
// left waits 3 ms, and a deadline already past gives 0.
int MillisecondsUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

// After the connection is lost every lookup fails, so Copy, Present and SurfaceSize become no-ops.
Surface* WaylandDisplay::Find(SurfaceId id) {
  const auto found = surfaces.find(id);
  return found != surfaces.end() && !lost ? found->second.get() : nullptr;
}

// A null display means the connect failed and nothing else was made. Surfaces, input and outputs
// go first, then the globals, and the flush sends the destroy requests before disconnecting.
WaylandDisplay::~WaylandDisplay() {
  if (display == nullptr) return;
  while (!surfaces.empty()) DestroySurface(*surfaces.begin()->second, /*tell=*/false);
  DestroyInput(*this);
  while (!outputs.empty()) RemoveOutput(*this, *outputs.front());
  if (fractional_manager) wp_fractional_scale_manager_v1_destroy(fractional_manager);
  if (viewporter) wp_viewporter_destroy(viewporter);
  if (output_manager) zxdg_output_manager_v1_destroy(output_manager);
  // The layer shell's destroy request came with version 3.
  if (layer_shell && zwlr_layer_shell_v1_get_version(layer_shell) >= 3) {
    zwlr_layer_shell_v1_destroy(layer_shell);
  } else if (layer_shell) {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(layer_shell));
  }
  if (wm_base) xdg_wm_base_destroy(wm_base);
  if (shm) wl_shm_destroy(shm);
  if (compositor) wl_compositor_destroy(compositor);
  if (registry) wl_registry_destroy(registry);
  wl_display_flush(display);
  wl_display_disconnect(display);
}

// A flush that returns EAGAIN is not a loss: the unsent requests stay queued and the message loop
// flushes them later.
bool WaylandDisplay::Show(std::string& error) {
  shown = true;
  for (const auto& [id, surface] : surfaces) wl_surface_commit(surface->surface);
  if (wl_display_flush(display) < 0 && errno != EAGAIN) Lose(*this);
  if (lost) error = lost_reason;
  return !lost;
}

std::vector<SurfaceId> WaylandDisplay::Surfaces() {
  std::vector<SurfaceId> ids;
  for (const auto& [id, surface] : surfaces) ids.push_back(id);
  return ids;
}

Size WaylandDisplay::SurfaceSize(SurfaceId id) {
  const Surface* surface = Find(id);
  return surface != nullptr ? surface->layout.buffer : Size{};
}

// The fastest output's: a picture copied that often is new on each of them.
int WaylandDisplay::RefreshIntervalMs() {
  int fastest_mhz = 0;
  for (const auto& output : outputs) {
    fastest_mhz = std::max(fastest_mhz, output->current.refresh_mhz);
  }
  // Refresh rates are in millihertz and rounded to the nearest millisecond. For example, 60000 mHz
  // gives (1000000 + 30000) / 60000 = 17, and 144000 gives 7. With no rate known, the result is
  // 16.
  return fastest_mhz > 0 ? std::max(1, (1'000'000 + fastest_mhz / 2) / fastest_mhz) : 16;
}

std::string WaylandDisplay::LostReason() { return lost_reason; }

bool WaylandDisplay::NextMessage(int timeout_ms, Message& message) {
  // Faulting in a whole screen's buffer takes milliseconds, which the main
  // thread has while the new picture's worker draws.
  if (Surface* surface = Find(resized)) PrepareBuffer(*surface);
  resized = 0;
  std::optional<Clock::time_point> deadline;
  if (timeout_ms >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Posted messages take precedence over Wayland events.
    if (std::optional<Message> posted = queue.Take()) {
      message = *posted;
      return true;
    }
    if (!lost) {
      if (wl_display_dispatch_pending(display) < 0) Lose(*this);
      // Once the time given by HoldDeadline has passed, sizes are worked out again, even with no
      // new events.
      if (const auto hold = HoldDeadline(*this); hold && Clock::now() >= *hold) {
        UpdateSizes(*this);
      }
    }
    if (!events.empty()) {
      message = events.front();
      events.pop_front();
      if (message.type == MessageType::kResize) resized = message.surface;
      return true;
    }
    std::optional<Clock::time_point> wake = deadline;
    if (const auto hold = HoldDeadline(*this); hold && (!wake || *hold < *wake)) wake = hold;
    pollfd ready[2] = {{queue.fd(), POLLIN, 0}, {-1, POLLIN, 0}};
    bool reading = false;
    if (!lost) {
      // Events already queued are dispatched first, at the top.
      if (wl_display_prepare_read(display) != 0) continue;
      reading = true;
      ready[1].fd = wl_display_get_fd(display);
      // A full socket with EAGAIN means poll also waits until it can be written, so the rest of
      // the requests get sent.
      if (wl_display_flush(display) < 0) {
        if (errno == EAGAIN) {
          ready[1].events |= POLLOUT;
        } else {
          wl_display_cancel_read(display);
          Lose(*this);
          continue;
        }
      }
    }
    // The wait ends at the earlier of the caller's deadline and the hold deadline, or never if
    // neither is set.
    const int count = poll(ready, 2, wake ? MillisecondsUntil(*wake) : -1);
    if (reading) {
      // Each prepare_read must be followed by exactly one read_events or cancel_read, whether or
      // not poll found data.
      if (count > 0 && (ready[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        if (wl_display_read_events(display) < 0) Lose(*this);
      } else {
        wl_display_cancel_read(display);
      }
    }
    // False is returned only once the caller's deadline has passed. With a negative timeout the
    // loop only ends through a message.
    if (count == 0 && deadline && Clock::now() >= *deadline) return false;
  }
}

void WaylandDisplay::Copy(SurfaceId id, const FrameBuffer& frame, Rect region) {
  if (Surface* surface = Find(id)) CopyToBuffer(*surface, frame, region);
}

void WaylandDisplay::Present(SurfaceId id) {
  if (Surface* surface = Find(id)) PresentBuffer(*surface);
}

}  // namespace wayland

// The failure defaults to kNoWindow and becomes kNoDisplay only when no connection could be made
// or it dropped while connecting.
std::unique_ptr<Display> OpenWaylandDisplay(WaylandRole role, std::string& error,
                                            Failure& failure) {
  using wayland::WaylandDisplay;
  // The log handler is set before connecting, so messages from the connect itself are silenced
  // too.
  wl_log_set_handler_client(wayland::Quiet);
  auto display = std::make_unique<WaylandDisplay>();
  display->role = role;
  display->name = wayland::DisplayName();
  failure = Failure::kNoWindow;
  if (!display->queue.ok()) {
    error = std::string("cannot make a pipe for the message queue: ") + std::strerror(errno);
    return nullptr;
  }
  display->display = wl_display_connect(nullptr);
  if (display->display == nullptr) {
    failure = Failure::kNoDisplay;
    const std::string socket = wayland::Variable("WAYLAND_SOCKET");
    if (!socket.empty()) {
      error = "no Wayland display found (cannot use WAYLAND_SOCKET=" + socket + ")";
    } else if (wayland::Variable("WAYLAND_DISPLAY").empty()) {
      error = "no Wayland display found (WAYLAND_DISPLAY is unset)";
    } else {
      error = "no Wayland display found (cannot reach WAYLAND_DISPLAY=" + display->name + ")";
    }
    return nullptr;
  }
  display->registry = wl_display_get_registry(display->display);
  wl_registry_add_listener(display->registry, &wayland::kRegistryListener, display.get());
  // The globals, then what the outputs say of themselves.
  if (wl_display_roundtrip(display->display) < 0 || wl_display_roundtrip(display->display) < 0) {
    failure = Failure::kNoDisplay;
    error = "lost the Wayland display " + display->name + " while connecting";
    return nullptr;
  }
  const std::string compositor = "the Wayland compositor at " + display->name;
  // When both are missing, the message names wl_shm.
  if (display->compositor == nullptr || display->shm == nullptr) {
    error = compositor + " offers no " +
            (display->shm == nullptr ? "wl_shm" : "wl_compositor version 4") +
            ", which zimbrel draws through";
    return nullptr;
  }
  if (role == WaylandRole::kOwnWindow) {
    if (display->wm_base == nullptr) {
      error = compositor + " offers no xdg_wm_base, which a window needs";
      return nullptr;
    }
    wayland::CreateOwnWindow(*display);
  } else if (role == WaylandRole::kSavers) {
    // Savers can cover outputs either with a layer shell or with xdg windows, so only the absence
    // of both is refused.
    if (display->layer_shell == nullptr && display->wm_base == nullptr) {
      error = compositor + " offers neither a layer shell (zwlr_layer_shell_v1) nor xdg_wm_base, "
              "one of which covering the outputs needs";
      return nullptr;
    }
  } else if (display->layer_shell == nullptr) {
    // GNOME's mutter and weston, among others: there is no way there to
    // put a surface above everything else.
    error = compositor +
            " offers no layer shell (zwlr_layer_shell_v1), which --overlay "
            "needs; the ordinary zimbrel window works there";
    return nullptr;
  }
  return display;
}

}  // namespace zimbrel::window_system
