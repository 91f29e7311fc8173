// WindowProc: paints, follows each surface's size, ends the program on a key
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

using window_system::Message;
using window_system::MessageType;
using window_system::SurfaceId;

Picture* Find(SurfaceId surface) {
  const auto found = program.pictures.find(surface);
  return found == program.pictures.end() ? nullptr : &found->second;
}

// Copies what changed since the last copy, or the whole picture.
void Paint(Picture& picture, bool whole) {
  FrameBuffer* frame = picture.frame_buffer.get();
  if (frame == nullptr) return;  // released: nothing more is shown
  {
    std::lock_guard lock(frame->Mutex());
    Rect region = frame->TakeChanged();
    if (whole) region = Rect{0, 0, frame->Width(), frame->Height()};
    program.display->CopyToSurface(picture.surface, *frame, region);
  }
  program.display->Present(picture.surface);
}

void Destroy() {
  if (program.ending) return;  // a second key or click, or the close after
  program.ending = true;
  StopPictures();
  program.display->Post({MessageType::kQuit});
}

// The whole figure again, from black, at `size`.
void Restart(Picture& picture, window_system::Size size) {
  if (program.ending) return;
  StopPicture(picture);
  std::string error;
  if (!StartPicture(picture, size, error)) {
    program.failure = error;
    Destroy();
  }
}

// The window system may show a surface at another size than its picture's
// (a window manager placed it on one monitor, the output's scale changed),
// or a surface may have its first size: then the figure is drawn anew for
// the size in pixels that is shown.
bool FollowSurfaceSize(SurfaceId surface) {
  if (program.ending) return false;
  const window_system::Size size = program.display->SurfaceSize(surface);
  if (size.width <= 0 || size.height <= 0) return false;
  Picture* picture = Find(surface);
  if (picture == nullptr) {
    picture = &program.pictures[surface];
    picture->surface = surface;
  } else if (size == picture->size) {
    return false;
  }
  Restart(*picture, size);
  return true;
}

void SurfaceGone(SurfaceId surface) {
  const auto found = program.pictures.find(surface);
  if (found == program.pictures.end()) return;
  StopPicture(found->second);
  program.pictures.erase(found);
}

void FigureDone(Picture& picture) {
  // A late notice, or one from a worker that has been replaced.
  if (program.ending || !picture.figure_complete) return;
  // The whole figure, not only its last columns: a compositor may have
  // missed a copy while the worker drew (mutter 43 as an X11 manager, under
  // load, keeps a band of a few hundred columns stale), and the finished
  // figure stays on screen for good.
  Paint(picture, /*whole=*/true);
  picture.following_worker = false;
  if (program.redraw_delay.count() > 0) {
    picture.redraw_at = std::chrono::steady_clock::now() + program.redraw_delay;
  }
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
  picture.redraw_at.reset();
  FrameBuffer& frame = *picture.frame_buffer;
  {
    // The surface still shows the last picture, or nothing yet: the first
    // copy covers all of it with the new, black one.
    std::lock_guard lock(frame.Mutex());
    frame.MarkChanged(Rect{0, 0, size.width, size.height});
  }
  picture.figure_complete = false;
  picture.following_worker = true;
  window_system::Display* display = program.display;
  const SurfaceId surface = picture.surface;
  std::atomic<bool>& complete = picture.figure_complete;
  try {
    picture.worker = std::jthread([&frame, &complete, display, surface,
                                   sweep = program.sweep](std::stop_token stop) {
      FigureWorker(frame, stop, [&complete, display, surface] {
        complete = true;
        display->Post({MessageType::kFigureDone, surface});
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
  picture.redraw_at.reset();
  // The worker stops between two bands of columns, or in its wait for the
  // next column of a sweep; only then may the frame buffer go.
  picture.worker.request_stop();
  if (picture.worker.joinable()) picture.worker.join();
  picture.frame_buffer.reset();
}

void StopPictures() {
  for (auto& [surface, picture] : program.pictures) StopPicture(picture);
  program.pictures.clear();
}

void WindowProc(const Message& message) {
  Picture* picture = Find(message.surface);
  switch (message.type) {
    case MessageType::kPaint:
      if (!FollowSurfaceSize(message.surface) && picture != nullptr) {
        Paint(*picture, /*whole=*/true);
      }
      break;
    case MessageType::kResize:
      FollowSurfaceSize(message.surface);
      break;
    case MessageType::kSurfaceGone:
      SurfaceGone(message.surface);
      break;
    case MessageType::kRefresh:
      if (picture != nullptr) Paint(*picture, /*whole=*/false);
      break;
    case MessageType::kFigureDone:
      if (picture != nullptr) FigureDone(*picture);
      break;
    case MessageType::kRedraw:
      if (picture != nullptr) Restart(*picture, picture->size);
      break;
    case MessageType::kKeyDown:
    case MessageType::kLeftButtonDown:
      program.display->Post({MessageType::kDestroy});
      break;
    case MessageType::kDisplayLost:
      if (!program.ending) program.failure = program.display->LostReason();
      program.display_lost = true;
      Destroy();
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
