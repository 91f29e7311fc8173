// A Wayland surface's pictures in shared memory: at least two XRGB8888
// buffers a surface, each knowing what it lacks, written only while the
// compositor does not hold it, and committed with the surface's layout.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>

#include "shell/wayland/display.h"

namespace zimbrel::window_system::wayland {
namespace {

// One shown while the next is written. The compositor gives a buffer back
// once a newer one is on screen, which comes well within a refresh.
constexpr int kBuffersPerSurface = 2;

void ReleaseBuffer(Buffer& buffer) {
  wl_buffer_destroy(buffer.buffer);
  munmap(buffer.pixels, buffer.bytes);
}

void Forget(Surface& surface, Buffer* buffer) {
  if (surface.drawing == buffer) surface.drawing = nullptr;
  ReleaseBuffer(*buffer);
  std::erase_if(surface.buffers, [&](const auto& owned) { return owned.get() == buffer; });
}

void OnRelease(void* data, wl_buffer*) {
  auto& buffer = *static_cast<Buffer*>(data);
  Surface& surface = *buffer.surface;
  buffer.busy = false;
  if (buffer.retired) Forget(surface, &buffer);
  // A picture that found no buffer free is due now.
  if (surface.paint_when_released) {
    surface.paint_when_released = false;
    surface.display->Emit(MessageType::kPaint, surface.id);
  }
}

constexpr wl_buffer_listener kBufferListener{OnRelease};

Buffer* NewBuffer(Surface& surface, Size size) {
  const std::size_t stride = 4 * static_cast<std::size_t>(size.width);
  const std::size_t bytes = stride * size.height;
  // wl_shm counts a pool's bytes in an int.
  if (bytes == 0 || bytes > INT_MAX) return nullptr;
  const int fd = memfd_create("zimbrel-picture", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* pixels = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
    // Every page is written: taken in one go, faster than page by page at
    // the first copy.
    pixels = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  }
  if (pixels == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto buffer = std::make_unique<Buffer>();
  buffer->surface = &surface;
  buffer->pixels = static_cast<std::uint8_t*>(pixels);
  buffer->bytes = bytes;
  buffer->size = size;
  buffer->lacks = {0, 0, size.width, size.height};
  wl_shm_pool* pool = wl_shm_create_pool(surface.display->shm, fd, static_cast<int>(bytes));
  buffer->buffer = wl_shm_pool_create_buffer(pool, 0, size.width, size.height,
                                             static_cast<int>(stride), WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_buffer_add_listener(buffer->buffer, &kBufferListener, buffer.get());
  surface.buffers.push_back(std::move(buffer));
  return surface.buffers.back().get();
}

// A buffer of the surface's size that the compositor does not hold, made
// when there are fewer than kBuffersPerSurface; null when all are held.
Buffer* FreeBuffer(Surface& surface) {
  int count = 0;
  for (const auto& buffer : surface.buffers) {
    if (buffer->retired) continue;
    if (!buffer->busy) return buffer.get();
    ++count;
  }
  return count < kBuffersPerSurface ? NewBuffer(surface, surface.layout.buffer) : nullptr;
}

// The surface's layout and any configure ack go in the same commit as the
// buffer they are for.
void ApplyLayout(Surface& surface) {
  if (surface.ack_due) {
    if (surface.layer_surface) {
      zwlr_layer_surface_v1_ack_configure(surface.layer_surface, surface.serial);
    } else {
      xdg_surface_ack_configure(surface.shell_surface, surface.serial);
    }
    surface.ack_due = false;
  }
  const Layout& layout = surface.layout;
  if (layout == surface.shown) return;
  wl_surface_set_buffer_scale(surface.surface, layout.buffer_scale);
  if (surface.viewport != nullptr) {
    if (layout.destination.width > 0) {
      wp_viewport_set_destination(surface.viewport, layout.destination.width,
                                  layout.destination.height);
    } else {
      wp_viewport_set_destination(surface.viewport, -1, -1);
    }
  }
}

void Commit(Surface& surface) {
  wl_surface_commit(surface.surface);
  surface.shown = surface.layout;
  wl_display_flush(surface.display->display);
}

}  // namespace

void CopyToBuffer(Surface& surface, const FrameBuffer& frame, Rect region) {
  // A picture for a size the surface has left: its successor is on the way.
  if (Size{frame.Width(), frame.Height()} != surface.layout.buffer) return;
  Buffer* buffer = surface.drawing;
  if (buffer == nullptr) {
    buffer = FreeBuffer(surface);
    if (buffer == nullptr) {
      for (const auto& other : surface.buffers) other->lacks.Unite(region);
      surface.paint_when_released = true;
      return;
    }
    surface.drawing = buffer;
    surface.damage = {};
  }
  Rect written = region;
  written.Unite(buffer->lacks);
  buffer->lacks = {};
  const std::ptrdiff_t pitch = 4 * static_cast<std::ptrdiff_t>(buffer->size.width);
  window_system::ConvertToXrgb(frame, written,
                               buffer->pixels + written.top * pitch + 4 * written.left, pitch);
  for (const auto& other : surface.buffers) {
    if (other.get() != buffer) other->lacks.Unite(region);
  }
  surface.damage.Unite(written);
}

void PresentBuffer(Surface& surface) {
  Buffer* buffer = surface.drawing;
  if (buffer == nullptr) return;
  surface.drawing = nullptr;
  ApplyLayout(surface);
  wl_surface_attach(surface.surface, buffer->buffer, 0, 0);
  const Rect& damage = surface.damage;
  wl_surface_damage_buffer(surface.surface, damage.left, damage.top, damage.right - damage.left,
                           damage.bottom - damage.top);
  buffer->busy = true;
  surface.has_content = true;
  Commit(surface);
}

void CommitShown(Surface& surface) {
  // Before the first buffer the ack waits for it.
  if (!surface.has_content) return;
  const bool relaid = surface.layout != surface.shown;
  ApplyLayout(surface);
  if (relaid) wl_surface_damage_buffer(surface.surface, 0, 0, INT_MAX, INT_MAX);
  Commit(surface);
}

void PrepareBuffer(Surface& surface) {
  for (const auto& buffer : surface.buffers) {
    if (!buffer->retired) return;
  }
  NewBuffer(surface, surface.layout.buffer);
}

void RetireBuffers(Surface& surface) {
  std::vector<Buffer*> unheld;
  for (const auto& buffer : surface.buffers) {
    if (buffer->size == surface.layout.buffer) continue;
    buffer->retired = true;
    if (!buffer->busy) unheld.push_back(buffer.get());
  }
  if (surface.drawing != nullptr && surface.drawing->retired) surface.drawing = nullptr;
  for (Buffer* buffer : unheld) Forget(surface, buffer);
}

void DestroyBuffers(Surface& surface) {
  for (const auto& buffer : surface.buffers) ReleaseBuffer(*buffer);
  surface.buffers.clear();
  surface.drawing = nullptr;
}

}  // namespace zimbrel::window_system::wayland
