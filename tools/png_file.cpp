// WritePng: the picture as an indexed-colour PNG of 2 bits a pixel.
//
// The figure has three colours, so a pixel needs 2 bits rather than 24: the
// rows libpng filters and deflates are a twelfth of the size, and with them
// the time and the file. Rows are packed here from the strip's blue, green,
// red bytes, which is most of the work that is not deflate's.
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "tools/image_file.h"

namespace zimbrel {
namespace {

// Palette order chosen so that a pixel's index is its red bit plus its green
// bit: black 0, red 1, white 2.
const png_color kPalette[] = {{0, 0, 0}, {255, 0, 0}, {255, 255, 255}};

inline unsigned Index(const std::uint8_t* bgr) {
  return (bgr[2] >> 7) + (bgr[1] >> 7);
}

// Four pixels to a byte, the leftmost in the high bits; the last byte of an
// odd width is padded with black.
void PackRow(const std::uint8_t* bgr, int width, std::uint8_t* packed) {
  const int whole = width / 4;
  for (int j = 0; j < whole; ++j, bgr += 12) {
    // Most of the picture is black: twelve zero bytes make a zero byte.
    std::uint64_t head;
    std::uint32_t tail;
    std::memcpy(&head, bgr, 8);
    std::memcpy(&tail, bgr + 8, 4);
    if ((head | tail) == 0) {
      packed[j] = 0;
      continue;
    }
    packed[j] = static_cast<std::uint8_t>(Index(bgr) << 6 | Index(bgr + 3) << 4 |
                                          Index(bgr + 6) << 2 | Index(bgr + 9));
  }
  const int rest = width - 4 * whole;
  if (rest == 0) return;
  unsigned last = 0;
  for (int k = 0; k < rest; ++k, bgr += 3) last |= Index(bgr) << (6 - 2 * k);
  packed[whole] = static_cast<std::uint8_t>(last);
}

struct PngFailure {
  char message[256];
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// The libpng calls, each step kept free of C++ objects with destructors, as
// libpng reports errors by jumping back to the step's setjmp.
class PngStream {
 public:
  PngStream(std::FILE* stream, PngFailure& failure) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure,
                                   OnPngError, OnPngWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (png_ != nullptr) png_init_io(png_, stream);
  }
  ~PngStream() { png_destroy_write_struct(&png_, &info_); }
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  bool Ready() const { return png_ != nullptr && info_ != nullptr; }

  bool Begin(int width, int height) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_IHDR(png_, info_, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(height), 2, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png_, info_, kPalette, 3);
    // A row of the figure is long runs of one index, and mostly the same as
    // the row above: the Up filter turns it into long runs of zeros, which
    // run-length matching, the quickest way deflate has, packs well.
    png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(png_, 1);
    png_set_compression_strategy(png_, Z_RLE);
    png_write_info(png_, info_);
    return true;
  }

  bool WriteRows(png_bytepp rows, int count) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_rows(png_, rows, static_cast<png_uint_32>(count));
    return true;
  }

  bool End() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, nullptr);
    return true;
  }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

std::string WritePng(const StripRenderer& renderer, std::FILE* stream,
                     std::size_t strip_bytes) {
  const int width = renderer.Width();
  const int height = renderer.Height();
  PngFailure failure{};
  try {
    const int strip_rows = StripRows(width, height, strip_bytes);
    FrameBuffer strip(width, strip_rows);
    const std::size_t packed_bytes = (static_cast<std::size_t>(width) + 3) / 4;
    std::vector<std::uint8_t> packed(packed_bytes * strip_rows);
    std::vector<png_bytep> rows(strip_rows);
    for (int y = 0; y < strip_rows; ++y) rows[y] = &packed[y * packed_bytes];

    errno = 0;
    PngStream png(stream, failure);
    if (!png.Ready()) return "out of memory";
    bool written = png.Begin(width, height);
    for (int first_row = 0; written && first_row < height;
         first_row += strip_rows) {
      renderer.Render(strip, first_row);
      const int count = std::min(strip_rows, height - first_row);
      for (int y = 0; y < count; ++y) PackRow(strip.Rows()[y], width, rows[y]);
      written = png.WriteRows(rows.data(), count);
    }
    if (written) written = png.End();
    if (!written) return errno != 0 ? std::strerror(errno) : failure.message;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  if (std::fflush(stream) != 0 || std::ferror(stream)) {
    return errno != 0 ? std::strerror(errno) : "write error";
  }
  return {};
}

}  // namespace zimbrel
