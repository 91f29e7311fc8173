// WritePng: the picture as an indexed-colour PNG of 2 bits a pixel, written
// here chunk by chunk over zlib, so that the Linux and Windows builds write
// the same bytes.
//
// The figure has three colours, so a pixel needs 2 bits rather than 24: the
// rows filtered and deflated are a twelfth of the size, and with them the
// time and the file. Rows are packed here from the strip's blue, green,
// red bytes, which is most of the work that is not deflate's.
#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "tools/image_file.h"

namespace zimbrel {
namespace {

// Palette order chosen so that a pixel's index is its red bit plus its green
// bit: black 0, red 1, white 2.
const Colour kPalette[] = {{0, 0, 0}, {255, 0, 0}, {255, 255, 255}};

void StoreBigEndian(std::uint8_t* to, std::uint32_t value) {
  to[0] = static_cast<std::uint8_t>(value >> 24);
  to[1] = static_cast<std::uint8_t>(value >> 16);
  to[2] = static_cast<std::uint8_t>(value >> 8);
  to[3] = static_cast<std::uint8_t>(value);
}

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

// A PNG is chunks: a length, a type, the data and a CRC of type and data.
bool WriteChunk(std::FILE* stream, const char (&type)[5], const std::uint8_t* data,
                std::size_t size) {
  std::uint8_t head[8];
  StoreBigEndian(head, static_cast<std::uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  std::uint8_t tail[4];
  StoreBigEndian(tail, static_cast<std::uint32_t>(crc));
  return std::fwrite(head, 1, 8, stream) == 8 &&
         (size == 0 || std::fwrite(data, 1, size, stream) == size) &&
         std::fwrite(tail, 1, 4, stream) == 4;
}

// The image data: rows, each behind its filter byte, deflated into one zlib
// stream and written as IDAT chunks of at most kChunkBytes. Everything the
// file holds is decided here and by zlib, never by a library's defaults, so
// that every build of the same zlib writes the same bytes.
class ImageData {
 public:
  static constexpr std::size_t kChunkBytes = 1 << 16;

  explicit ImageData(std::FILE* stream) : stream_(stream), out_(kChunkBytes) {
    // A row of the figure is long runs of one index, and mostly the same as
    // the row above: the Up filter turns it into long runs of zeros, which
    // run-length matching, the quickest way deflate has, packs well.
    ready_ = deflateInit2(&zip_, 1, Z_DEFLATED, 15, 8, Z_RLE) == Z_OK;
    zip_.next_out = out_.data();
    zip_.avail_out = static_cast<uInt>(out_.size());
  }
  ~ImageData() {
    if (ready_) deflateEnd(&zip_);
  }
  ImageData(const ImageData&) = delete;
  ImageData& operator=(const ImageData&) = delete;

  bool Ready() const { return ready_; }

  // `filtered` is the filter byte and the row.
  bool AddRow(std::uint8_t* filtered, std::size_t size) {
    return Deflate(filtered, size, Z_NO_FLUSH);
  }
  bool Finish() { return Deflate(nullptr, 0, Z_FINISH) && Flush(); }

 private:
  bool Deflate(std::uint8_t* data, std::size_t size, int flush) {
    zip_.next_in = data;
    zip_.avail_in = static_cast<uInt>(size);
    for (;;) {
      const int status = deflate(&zip_, flush);
      if (status == Z_STREAM_ERROR) return false;
      if (zip_.avail_out == 0) {
        if (!Flush()) return false;
        continue;
      }
      if (flush == Z_FINISH ? status == Z_STREAM_END : zip_.avail_in == 0) return true;
    }
  }
  bool Flush() {
    const std::size_t size = out_.size() - zip_.avail_out;
    if (size > 0 && !WriteChunk(stream_, "IDAT", out_.data(), size)) return false;
    zip_.next_out = out_.data();
    zip_.avail_out = static_cast<uInt>(out_.size());
    return true;
  }

  std::FILE* stream_;
  std::vector<std::uint8_t> out_;
  z_stream zip_{};
  bool ready_ = false;
};

}  // namespace

std::string WritePng(const StripRenderer& renderer, std::FILE* stream,
                     std::size_t strip_bytes) {
  const int width = renderer.Width();
  const int height = renderer.Height();
  errno = 0;
  bool written = false;
  try {
    const int strip_rows = StripRows(width, height, strip_bytes);
    FrameBuffer strip(width, strip_rows);
    const std::size_t packed_bytes = (static_cast<std::size_t>(width) + 3) / 4;
    // Each row behind its filter byte; the row above, packed, for the filter.
    std::vector<std::uint8_t> filtered(1 + packed_bytes);
    std::vector<std::uint8_t> above(packed_bytes, 0);
    std::vector<std::uint8_t> packed(packed_bytes);
    filtered[0] = 2;  // Up

    ImageData data(stream);
    if (!data.Ready()) return "out of memory";
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint8_t header[13];
    StoreBigEndian(header, static_cast<std::uint32_t>(width));
    StoreBigEndian(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 2;   // bits a pixel
    header[9] = 3;   // indexed colour
    header[10] = 0;  // deflate
    header[11] = 0;  // the five filters
    header[12] = 0;  // not interlaced
    std::uint8_t palette[3 * 3];
    for (int i = 0; i < 3; ++i) {
      palette[3 * i] = kPalette[i].red;
      palette[3 * i + 1] = kPalette[i].green;
      palette[3 * i + 2] = kPalette[i].blue;
    }
    written = std::fwrite(kSignature, 1, 8, stream) == 8 &&
              WriteChunk(stream, "IHDR", header, sizeof header) &&
              WriteChunk(stream, "PLTE", palette, sizeof palette);
    for (int first_row = 0; written && first_row < height; first_row += strip_rows) {
      renderer.Render(strip, first_row);
      const int count = std::min(strip_rows, height - first_row);
      for (int y = 0; written && y < count; ++y) {
        PackRow(strip.Rows()[y], width, packed.data());
        for (std::size_t i = 0; i < packed_bytes; ++i) {
          filtered[1 + i] = static_cast<std::uint8_t>(packed[i] - above[i]);
        }
        packed.swap(above);
        written = data.AddRow(filtered.data(), filtered.size());
      }
    }
    written = written && data.Finish() && WriteChunk(stream, "IEND", nullptr, 0);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  if (!written || std::fflush(stream) != 0 || std::ferror(stream)) {
    return errno != 0 ? std::strerror(errno) : "write error";
  }
  return {};
}

}  // namespace zimbrel
