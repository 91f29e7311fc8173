// The Wayland layer's records: one for the connection, one per output, one
// per surface and one per shared-memory buffer, and the functions that the
// wayland_*.cpp files call across. Only those files include it.
#pragma once

#include <wayland-client.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fractional-scale-client-protocol.h"
#include "shell/posix/message_queue.h"
#include "shell/window_backend.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-client-protocol.h"
#include "xdg-output-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace zimbrel::window_system::wayland {

struct WaylandDisplay;
struct Surface;

// What an output says of itself; applied as a whole on its `done`, so that
// a change of mode, scale and logical size is seen at once.
struct OutputState {
  Size mode;     // in physical pixels, turned as the output is
  Size logical;  // the size the compositor lays surfaces out in
  int scale = 1;
  int transform = 0;  // wl_output's: odd ones turn it sideways
  int refresh_mhz = 0;
};

struct Output {
  WaylandDisplay* display = nullptr;
  std::uint32_t global = 0;  // the registry's name for it
  wl_output* output = nullptr;
  zxdg_output_v1* xdg_output = nullptr;
  OutputState current;
  OutputState pending;
  bool ready = false;  // has had its first done
};

// One shared-memory XRGB8888 buffer of a surface.
struct Buffer {
  Surface* surface = nullptr;
  wl_buffer* buffer = nullptr;
  std::uint8_t* pixels = nullptr;
  std::size_t bytes = 0;
  Size size;
  bool busy = false;     // the compositor holds it: not to be written
  bool retired = false;  // of a size the surface has left: goes on release
  Rect lacks;            // what changed since it was last written
};

// How a surface shows its buffer: the buffer's size in physical pixels,
// and either a whole buffer scale or a viewport from the buffer to the
// logical size.
struct Layout {
  Size buffer;
  int buffer_scale = 1;
  Size destination;  // 0x0: no viewport
  bool operator==(const Layout&) const = default;
};

// One shown picture's surface: the program's own window, one output's
// overlay, or one output's full-screen saver window. Made by
// CreateOwnWindow, CreateOverlay or CreateSaverWindow, sized by UpdateSize,
// ended by DestroySurface.
struct Surface {
  WaylandDisplay* display = nullptr;
  SurfaceId id = 0;
  Output* output = nullptr;  // the output an overlay or saver window covers
  wl_surface* surface = nullptr;
  xdg_surface* shell_surface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  zwlr_layer_surface_v1* layer_surface = nullptr;
  wp_viewport* viewport = nullptr;
  wp_fractional_scale_v1* fractional_scale = nullptr;
  std::vector<Output*> entered;

  // The compositor's last configure, in logical points, and whether it
  // still waits for an ack (sent with the next commit).
  Size configured;
  bool configure_seen = false;
  std::uint32_t serial = 0;
  bool ack_due = false;
  int preferred_scale = 0;  // in 120ths; 0 until the compositor says

  Layout layout;  // what the shell draws for now
  Layout shown;   // what the last commit showed
  bool has_content = false;
  // Since when a new size has waited for the output's sizes to agree.
  std::optional<std::chrono::steady_clock::time_point> held_since;

  std::vector<std::unique_ptr<Buffer>> buffers;
  Buffer* drawing = nullptr;  // written since the last Present
  Rect damage;
  bool paint_when_released = false;
};

// The keyboard's keymap and its modifiers as the compositor last said,
// read for the window system's own keys: F10 and Alt. Until a keymap
// compiles, a standard keyboard's codes say which they are.
struct SystemKeys {
  SystemKeys() = default;
  SystemKeys(const SystemKeys&) = delete;
  SystemKeys& operator=(const SystemKeys&) = delete;
  ~SystemKeys();

  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  std::vector<std::uint32_t> alt_down;  // the evdev codes of the Alt keys held
};

struct WaylandDisplay final : Display {
  WaylandRole role = WaylandRole::kOwnWindow;
  std::string name;  // for messages: the socket's name
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  zwlr_layer_shell_v1* layer_shell = nullptr;
  zxdg_output_manager_v1* output_manager = nullptr;
  wp_viewporter* viewporter = nullptr;
  wp_fractional_scale_manager_v1* fractional_manager = nullptr;
  std::uint32_t layer_shell_version = 0;

  // Input, when the compositor gives a seat.
  std::uint32_t seat_global = 0;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  SurfaceId keyboard_focus = 0;
  SurfaceId pointer_focus = 0;
  // Where the pointer entered a saver's surface, in its points: moved
  // further than a few from there, it ends the saver.
  double pointer_x = 0;
  double pointer_y = 0;
  SystemKeys system_keys;
  wl_cursor_theme* cursor_theme = nullptr;
  int cursor_scale = 0;
  wl_surface* cursor_surface = nullptr;

  std::vector<std::unique_ptr<Output>> outputs;
  std::map<SurfaceId, std::unique_ptr<Surface>> surfaces;
  SurfaceId next_id = 1;
  bool shown = false;
  bool lost = false;
  std::string lost_reason;
  // What the compositor's events said, for NextMessage to hand out.
  std::deque<Message> events;
  // The surface of the last kResize handed out: its first buffer is made at
  // the next wait, while the worker draws its picture.
  SurfaceId resized = 0;

  ~WaylandDisplay() override;
  bool Show(std::string& error) override;
  std::vector<SurfaceId> Surfaces() override;
  Size SurfaceSize(SurfaceId surface) override;
  int RefreshIntervalMs() override;
  std::string LostReason() override;
  bool NextMessage(int timeout_ms, Message& message) override;
  void Copy(SurfaceId surface, const FrameBuffer& frame, Rect region) override;
  void Present(SurfaceId surface) override;
  void Post(Message message) override { queue.Post(message); }

  Surface* Find(SurfaceId id);
  // An event of the compositor's, handed out by NextMessage.
  void Emit(MessageType type, SurfaceId surface = 0) { events.push_back({type, surface}); }

  // Messages posted from any thread, SIGINT and SIGTERM among them.
  MessageQueue queue;
};

// wayland_surface.cpp
Surface* CreateOwnWindow(WaylandDisplay& display);
Surface* CreateOverlay(WaylandDisplay& display, Output& output);
Surface* CreateSaverWindow(WaylandDisplay& display, Output& output);
// The size rule: takes the configure, the output's sizes and the preferred
// scale, and posts kResize when the physical size changes.
void UpdateSize(Surface& surface);
// When the earliest size on hold is to be taken as it is.
std::optional<std::chrono::steady_clock::time_point> HoldDeadline(const WaylandDisplay& display);
// The whole scale of the output the surface follows, for its cursor.
int OutputScale(const Surface& surface);
// Ends a surface and its buffers, and forgets it; kSurfaceGone when `tell`.
void DestroySurface(Surface& surface, bool tell);

// wayland_buffers.cpp
void CopyToBuffer(Surface& surface, const FrameBuffer& frame, Rect region);
void PresentBuffer(Surface& surface);
// Commits the buffer shown with the surface's new layout and any ack due,
// for a configure that leaves the physical size as it was.
void CommitShown(Surface& surface);
// Makes a buffer of the surface's new size, unless there is one.
void PrepareBuffer(Surface& surface);
// Drops the buffers of a size the surface has left; the held ones go when
// the compositor lets them go.
void RetireBuffers(Surface& surface);
void DestroyBuffers(Surface& surface);

// wayland_keymap.cpp
// Takes the keymap's text as the compositor sends it; false, keeping the
// keymap it had, when the text does not compile.
bool LoadKeymap(SystemKeys& keys, std::string_view text);
// The compositor's word on the modifiers, which follows each change.
void UpdateModifiers(SystemKeys& keys, std::uint32_t depressed, std::uint32_t latched,
                     std::uint32_t locked, std::uint32_t group);
// The keys held as the keyboard enters a surface; none when it leaves.
void HoldKeys(SystemKeys& keys, std::span<const std::uint32_t> held);
// Each key going down or up, for whether Alt is held.
void FollowKey(SystemKeys& keys, std::uint32_t key, bool pressed);
// F10 and Alt, and any key pressed while Alt is held: the window system's
// keys, which do not end the program.
bool IsSystemKey(const SystemKeys& keys, std::uint32_t key);

// wayland_input.cpp
void BindSeat(WaylandDisplay& display, std::uint32_t global, std::uint32_t version);
void DestroyInput(WaylandDisplay& display);

}  // namespace zimbrel::window_system::wayland
