// What the shell needs of the window system, in the program's own terms: a
// connection to a display, the surfaces the picture is shown in and their
// sizes, messages, and copying a picture into a surface. A surface is the
// program's own full-screen window, a window that a screen saver gives, or
// one overlay per output; the rest of the shell does not tell them apart.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "figure/frame_buffer.h"

namespace zimbrel::window_system {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Names one surface of a display for as long as the display is open; never
// reused for another surface.
using SurfaceId = int;

enum class MessageType {
  kPaint,           // the window system wants the surface redrawn
  kRefresh,         // the display's own copy of the workers' progress
  kResize,          // the surface's size in pixels may have changed, or a
                    // new surface has its first size
  kSurfaceGone,     // the surface went away (its output was unplugged, the
                    // compositor closed it): its picture goes with it
  kFigureDone,      // a worker's completion notice
  kRedraw,          // time to draw the surface's figure again from black
  kKeyDown,         // a key press that is not a system key
  kLeftButtonDown,  // a press of the left mouse button
  kDestroy,         // end the program
  kDisplayLost,     // the display server went away: end with LostReason
  kQuit,            // the message loop ends
  kOther,           // anything else: default processing
};

struct Message {
  MessageType type = MessageType::kOther;
  SurfaceId surface = 0;  // for the messages about one surface
};

// Why a display could not be had, for the exit code: no display to talk to,
// or a display without the window asked for (or unable to make one).
enum class Failure { kNoDisplay, kNoWindow };

// A connection to the window system and the surfaces the picture is shown
// in. Every call but Post is made on the main thread.
class Display {
 public:
  virtual ~Display() = default;

  // Puts the program's own surfaces on screen (nothing to do for given
  // ones). False with the reason in `error`.
  virtual bool Show(std::string& error) = 0;

  // The surfaces there are now. More may come and go: their sizes arrive as
  // kResize, their end as kSurfaceGone.
  virtual std::vector<SurfaceId> Surfaces() = 0;

  // The surface's size in physical pixels as the window system shows it
  // now; 0x0 while it is not known yet, or the surface is gone.
  virtual Size SurfaceSize(SurfaceId surface) = 0;

  // How often the display shows a new picture, in milliseconds.
  virtual int RefreshIntervalMs() = 0;

  // Why the display was lost, in one line naming it; for kDisplayLost.
  virtual std::string LostReason() = 0;

  // Waits for the next message, at most `timeout_ms` (forever when
  // negative). Returns false when the time ran out.
  virtual bool NextMessage(int timeout_ms, Message& message) = 0;

  // Queues a message for the main thread; safe from any thread.
  virtual void Post(Message message) = 0;

  // Copies `region` of the picture into the surface at the same place,
  // clipped to the picture and the surface. The caller holds the frame's
  // mutex.
  void CopyToSurface(SurfaceId surface, const FrameBuffer& frame, Rect region);

  // Shows what CopyToSurface copied. Called once the frame's mutex is free
  // again: the window system can take tens of milliseconds over a whole
  // screen, and the worker would wait for it.
  virtual void Present(SurfaceId surface) = 0;

 protected:
  // CopyToSurface with a region that lies within the picture and is not
  // empty.
  virtual void Copy(SurfaceId surface, const FrameBuffer& frame, Rect region) = 0;
};

// A borderless window covering the screen, off the taskbar, with the arrow
// cursor, reading keys and clicks; Show puts it on screen. On Linux a
// reachable Wayland display is used natively, X11 otherwise. nullptr with
// the reason in `error` when it cannot be had.
std::unique_ptr<Display> OpenOwnWindow(std::string& error, Failure& failure);

// The picture in a window that a screen saver gives: on X11 the window `id`
// (the root window when 0), where nothing is selected that another client
// may hold, no key or click is read, and the window is left as it is;
// SIGINT, SIGTERM and the window's own destruction arrive as kDestroy. On
// Windows, a child window filling the preview pane `id`, ending when the
// pane goes.
std::unique_ptr<Display> OpenGivenWindow(unsigned long id, std::string& error,
                                         Failure& failure);

// Every output covered with a surface of its own above everything else, as
// a screen saver does: overlays on each Wayland output (outputs that come
// later get theirs), one window per monitor on Windows. Keys, clicks (and
// on Windows, a moving mouse) arrive as they would in the own window.
std::unique_ptr<Display> OpenOverlays(std::string& error, Failure& failure);

// Every output covered for zimbrel --idle: on Wayland the overlays, or
// where the compositor has no layer shell a full-screen window on each
// output; on X11 a window above everything on each monitor. They end
// (kDestroy) at any key, button or movement of the pointer over them.
std::unique_ptr<Display> OpenSaverSurfaces(std::string& error, Failure& failure);

}  // namespace zimbrel::window_system
