// What the shell needs of the window system, in the program's own terms: the
// window the picture is shown in, its size, messages, and copying the
// picture into it. The window is either the program's own full-screen window
// or one that a screen saver gives; the rest of the shell does not tell them
// apart.
#pragma once

#include <string>

#include "figure/frame_buffer.h"

namespace zimbrel::window_system {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

enum class MessageType {
  kPaint,           // the window system wants the window redrawn
  kRefresh,         // the display's own copy of the worker's progress
  kResize,          // the window's size in pixels may have changed
  kFigureDone,      // the worker's completion notice
  kRedraw,          // time to draw the figure again from black
  kKeyDown,         // a key press that is not a system key
  kLeftButtonDown,  // a press of the left mouse button
  kDestroy,         // end the program
  kQuit,            // the message loop ends
  kOther,           // anything else: default processing
};

struct Message {
  MessageType type = MessageType::kOther;
};

struct Window;

// Why a window could not be had, for the exit code: no display to talk to,
// or a display without the window asked for (or unable to make one).
enum class Failure { kNoDisplay, kNoWindow };

// Connects to the display for a borderless window covering the screen, off
// the taskbar, with the arrow cursor, reading keys and clicks; ShowWindow
// shows it. A reachable Wayland display is used natively, X11 otherwise; the
// invisible fallback drivers only when the user chose one. nullptr with the
// reason in `error` when it cannot be had.
Window* OpenDisplayWindow(std::string& error, Failure& failure);
// Puts the program's own window on screen (nothing to do for a given one).
// Until then messages can be posted, and WindowSize is the size the window is
// expected to get. False with the reason in `error`.
bool ShowWindow(Window* window, std::string& error);

// Connects to the X display and shows the picture in the existing window
// `id` (the root window when 0), as a screen saver asks: nothing is selected
// on it that another client may hold, no key or click is read, and the
// window is left as it is. SIGINT and SIGTERM arrive as kDestroy, and so does
// the window's own destruction.
Window* OpenGivenWindow(unsigned long id, std::string& error, Failure& failure);

// Gives the window back (destroying it only when it is the program's own)
// and disconnects.
void CloseWindow(Window* window);

// The window's size in physical pixels as the window system shows it now.
Size WindowSize(Window* window);
// How often the display shows a new picture, in milliseconds.
int RefreshIntervalMs(Window* window);

// Waits for the next message, at most `timeout_ms` (forever when negative).
// Returns false when the time ran out.
bool NextMessage(Window* window, int timeout_ms, Message& message);
// Queues a message for the main thread; safe from any thread.
void PostMessage(Window* window, MessageType type);

// Copies `region` of the picture into the window at the same place, clipped
// to the window. The caller holds the frame's mutex.
void CopyToWindow(Window* window, const FrameBuffer& frame, Rect region);
// Shows what CopyToWindow copied. Called once the frame's mutex is free
// again: the window system can take tens of milliseconds over a whole
// screen, and the worker would wait for it.
void PresentWindow(Window* window);

}  // namespace zimbrel::window_system
