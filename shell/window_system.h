// What the shell needs of the window system, in the program's own terms: a
// connection to a display, the surfaces the picture is shown in and their
// sizes, messages, and copying a picture into a surface. A surface is the
// program's own full-screen window, a window that a screen saver gives, or
// one overlay per output; the rest of the shell does not tell them apart.
#pragma once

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

struct Display;

// Why a display could not be had, for the exit code: no display to talk to,
// or a display without the window asked for (or unable to make one).
enum class Failure { kNoDisplay, kNoWindow };

// Connects for a borderless window covering the screen, off the taskbar,
// with the arrow cursor, reading keys and clicks; ShowSurfaces shows it. A
// reachable Wayland display is used natively, X11 otherwise. nullptr with
// the reason in `error` when it cannot be had.
Display* OpenOwnWindow(std::string& error, Failure& failure);

// Connects to the X display and shows the picture in the existing window
// `id` (the root window when 0), as a screen saver asks: nothing is selected
// on it that another client may hold, no key or click is read, and the
// window is left as it is. SIGINT and SIGTERM arrive as kDestroy, and so does
// the window's own destruction.
Display* OpenGivenWindow(unsigned long id, std::string& error, Failure& failure);

// Connects to the Wayland display and covers every output with a surface of
// its own above everything else, as a screen saver does there; outputs that
// come later get theirs. Keys and clicks are read where the compositor gives
// them. SIGINT, SIGTERM and the compositor closing the connection arrive as
// kDestroy.
Display* OpenOverlays(std::string& error, Failure& failure);

// Puts the program's own surfaces on screen (nothing to do for given ones).
// False with the reason in `error`.
bool ShowSurfaces(Display* display, std::string& error);

// Gives the surfaces back (destroying only the program's own) and
// disconnects.
void CloseDisplay(Display* display);

// The surfaces there are now. More may come and go: their sizes arrive as
// kResize, their end as kSurfaceGone.
std::vector<SurfaceId> Surfaces(Display* display);

// The surface's size in physical pixels as the window system shows it now;
// 0x0 while it is not known yet, or the surface is gone.
Size SurfaceSize(Display* display, SurfaceId surface);

// How often the display shows a new picture, in milliseconds.
int RefreshIntervalMs(Display* display);

// Why the display was lost, in one line naming it; for kDisplayLost.
std::string LostReason(Display* display);

// Waits for the next message, at most `timeout_ms` (forever when negative).
// Returns false when the time ran out.
bool NextMessage(Display* display, int timeout_ms, Message& message);
// Queues a message for the main thread; safe from any thread.
void PostMessage(Display* display, Message message);

// Copies `region` of the picture into the surface at the same place, clipped
// to the surface. The caller holds the frame's mutex.
void CopyToSurface(Display* display, SurfaceId surface, const FrameBuffer& frame,
                   Rect region);
// Shows what CopyToSurface copied. Called once the frame's mutex is free
// again: the window system can take tens of milliseconds over a whole
// screen, and the worker would wait for it.
void PresentSurface(Display* display, SurfaceId surface);

}  // namespace zimbrel::window_system
