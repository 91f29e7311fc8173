// WindowProc: paints, follows the window's size, ends the program on a key
// press or left click, and takes a picture down in an order that never lets
// the worker or a paint touch a released frame buffer.
#include "shell/window_proc.h"

#include <mutex>
#include <new>
#include <system_error>

#include "figure/worker.h"

namespace zimbrel {

Program program;

namespace {

using window_system::MessageType;

// Copies what changed since the last copy, or the whole picture.
void Paint(bool whole) {
  Picture& picture = program.picture;
  FrameBuffer* frame = picture.frame_buffer.get();
  if (frame == nullptr) return;  // released: nothing more is shown
  {
    std::lock_guard lock(frame->Mutex());
    Rect region = frame->TakeChanged();
    if (whole) region = Rect{0, 0, frame->Width(), frame->Height()};
    window_system::CopyToWindow(picture.window, *frame, region);
  }
  window_system::PresentWindow(picture.window);
}

void Destroy() {
  if (program.ending) return;  // a second key or click, or the close after
  program.ending = true;
  program.redraw_at.reset();
  StopPicture(program.picture);
  window_system::PostMessage(program.picture.window, MessageType::kQuit);
}

// The whole figure again, from black, at `size`.
void Restart(window_system::Size size) {
  if (program.ending) return;
  program.redraw_at.reset();
  StopPicture(program.picture);
  std::string error;
  if (!StartPicture(program.picture, size, error)) {
    program.failure = error;
    Destroy();
  }
}

// The window system may show the window at another size than the picture's
// (a window manager placed it on one monitor, the output's scale changed):
// then the figure is drawn anew for the size in pixels that is shown.
bool FollowWindowSize() {
  const window_system::Size size = window_system::WindowSize(program.picture.window);
  if (size == program.picture.size || size.width <= 0 || size.height <= 0) {
    return false;
  }
  Restart(size);
  return true;
}

}  // namespace

bool StartPicture(Picture& picture, window_system::Size size, std::string& error) {
  try {
    picture.frame_buffer = std::make_unique<FrameBuffer>(size.width, size.height);
  } catch (const std::bad_alloc&) {
    error = "not enough memory for a " + std::to_string(size.width) + "x" +
            std::to_string(size.height) + " picture";
    return false;
  }
  picture.size = size;
  FrameBuffer& frame = *picture.frame_buffer;
  {
    // The window still shows the last picture, or nothing yet: the first
    // copy covers all of it with the new, black one.
    std::lock_guard lock(frame.Mutex());
    frame.MarkChanged(Rect{0, 0, size.width, size.height});
  }
  picture.figure_complete = false;
  picture.following_worker = true;
  window_system::Window* window = picture.window;
  std::atomic<bool>& complete = picture.figure_complete;
  try {
    picture.worker = std::jthread(
        [&frame, &complete, window, sweep = program.sweep](std::stop_token stop) {
          FigureWorker(frame, stop, [&complete, window] {
            complete = true;
            window_system::PostMessage(window, MessageType::kFigureDone);
          }, sweep);
        });
  } catch (const std::system_error& failure) {
    picture.frame_buffer.reset();
    picture.following_worker = false;
    error = std::string("cannot start the worker: ") + failure.what();
    return false;
  }
  return true;
}

void StopPicture(Picture& picture) {
  picture.following_worker = false;
  // The worker stops between two bands of columns, or in its wait for the
  // next column of a sweep; only then may the frame buffer go.
  picture.worker.request_stop();
  if (picture.worker.joinable()) picture.worker.join();
  picture.frame_buffer.reset();
}

void WindowProc(const window_system::Message& message) {
  Picture& picture = program.picture;
  switch (message.type) {
    case MessageType::kPaint:
      if (!FollowWindowSize()) Paint(/*whole=*/true);
      break;
    case MessageType::kResize:
      FollowWindowSize();
      break;
    case MessageType::kRefresh:
      Paint(/*whole=*/false);
      break;
    case MessageType::kFigureDone:
      // A late notice, or one from a worker that has been replaced.
      if (program.ending || !picture.figure_complete) break;
      Paint(/*whole=*/false);
      picture.following_worker = false;
      if (program.redraw_delay.count() > 0) {
        program.redraw_at = std::chrono::steady_clock::now() + program.redraw_delay;
      }
      break;
    case MessageType::kRedraw:
      Restart(picture.size);
      break;
    case MessageType::kKeyDown:
    case MessageType::kLeftButtonDown:
      window_system::PostMessage(picture.window, MessageType::kDestroy);
      break;
    case MessageType::kDestroy:
      Destroy();
      break;
    case MessageType::kQuit:
    case MessageType::kOther:
      break;
  }
}

}  // namespace zimbrel
