// The shell's state, the shown pictures, and the window procedure that acts
// on every message.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "figure/frame_buffer.h"
#include "shell/window_system.h"

namespace zimbrel {

// One shown picture: the surface, the size in pixels it is drawn at, the
// frame buffer and the worker drawing into it. Its start, a new size, a
// redraw and its end all go through StartPicture and StopPicture. The frame
// buffer is declared before the worker, so on any way out the worker is
// joined before the frame buffer goes.
struct Picture {
  window_system::SurfaceId surface = 0;
  window_system::Size size;
  std::unique_ptr<FrameBuffer> frame_buffer;
  std::jthread worker;
  // Set by the worker just before its completion notice, and cleared for
  // each new worker: a notice from a worker that was replaced finds it
  // false and is ignored.
  std::atomic<bool> figure_complete = false;
  // The display follows the worker until its notice; then it only repaints
  // when the window system asks.
  bool following_worker = false;
  // When a finished figure is drawn again, if it is.
  std::optional<std::chrono::steady_clock::time_point> redraw_at;
};

struct Program {
  window_system::Display* display = nullptr;
  // One picture per surface of the display, by surface; a surface without a
  // size yet has none.
  std::map<window_system::SurfaceId, Picture> pictures;
  std::chrono::nanoseconds sweep{0};
  // How long a finished figure stays before it is drawn again; zero for
  // never.
  std::chrono::nanoseconds redraw_delay{0};
  bool ending = false;
  // The display went away (kDisplayLost): failure says why.
  bool display_lost = false;
  // Why the program ended other than as asked: a new picture could not be
  // had, or the display was lost.
  std::string failure;
};

extern Program program;

// A black picture of `size` on `picture.surface` with a worker drawing the
// figure into it. False, with the reason in `error`, when the frame buffer
// or the worker cannot be had.
bool StartPicture(Picture& picture, window_system::Size size, std::string& error);
// Stops and joins the worker, then releases the frame buffer.
void StopPicture(Picture& picture);
// Stops every picture and forgets them.
void StopPictures();

void WindowProc(const window_system::Message& message);

}  // namespace zimbrel
