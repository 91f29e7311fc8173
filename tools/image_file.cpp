// PPM by hand, and the write-beside-then-rename; PNG is in png_file.cpp.
#include "tools/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace zimbrel {

// Renders into one reused strip and writes each row at once, so only one strip and one row of
// bytes are held at any time; a failed allocation returns "out of memory" instead of throwing.
std::string WritePpm(const StripRenderer& renderer, std::FILE* stream,
                     std::size_t strip_bytes) {
  const int width = renderer.Width();
  const int height = renderer.Height();
  // Cleared so that a nonzero errno after the flush names the failed write; otherwise the reason
  // is the plain "write error".
  errno = 0;
  try {
    const int strip_rows = StripRows(width, height, strip_bytes);
    FrameBuffer strip(width, strip_rows);
    std::vector<std::uint8_t> line(3 * static_cast<std::size_t>(width));
    std::fprintf(stream, "P6\n%d %d\n255\n", width, height);
    bool written = true;
    // Checking `written` here stops rendering further strips once a row fails to write.
    for (int first_row = 0; written && first_row < height;
         first_row += strip_rows) {
      renderer.Render(strip, first_row);
      // The last strip may be only partly filled: a height of 600 with 256-row strips starts
      // strips at rows 0, 256 and 512, and the last writes only 88 rows.
      const int count = std::min(strip_rows, height - first_row);
      for (int y = 0; written && y < count; ++y) {
        const std::uint8_t* row = strip.Rows()[y];
        // The three bytes of each pixel are written in the reverse of the strip's order: byte 2
        // first, byte 0 last.
        for (std::size_t i = 0; i < line.size(); i += 3) {
          line[i] = row[i + 2];
          line[i + 1] = row[i + 1];
          line[i + 2] = row[i];
        }
        written = std::fwrite(line.data(), 1, line.size(), stream) == line.size();
      }
    }
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  // The flush makes buffered bytes fail here rather than unseen, and ferror also catches an
  // earlier failed fprintf or fwrite.
  if (std::fflush(stream) != 0 || std::ferror(stream)) {
    return errno != 0 ? std::strerror(errno) : "write error";
  }
  return {};
}

std::string WriteImageFile(const StripRenderer& renderer, ImageFormat format,
                           const std::string& path) {
  const auto write = [format, &renderer](std::FILE* stream) {
    return format == ImageFormat::kPng ? WritePng(renderer, stream)
                                       : WritePpm(renderer, stream);
  };
  if (path == "-") {
#ifdef _WIN32
    // Bytes as they are, not text with its line ends changed.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return write(stdout);
  }

  // The file beside `path`: in the same folder, so the rename cannot cross
  // file systems.
#ifdef _WIN32
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  // "out/pic.png" gives the temporary "out/.pic.png.XXXXXX"; a bare "pic.png" gives
  // ".pic.png.XXXXXX" in the current folder.
  const std::string folder =
      slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name =
      slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = folder + "." + name + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  // mkstemp replaces the X's in place, so `temporary` then holds the real name used by rename and
  // unlink.
  if (fd < 0) return std::strerror(errno);
#ifndef _WIN32
  // mkstemp makes the file private; give it the mode any new file gets.
  const mode_t mask = umask(0);
  // The umask can only be read by setting it, so it is set back at once.
  umask(mask);
  fchmod(fd, 0666 & ~mask);
#endif

  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    // Saved first, since close and unlink may change errno.
    const std::string reason = std::strerror(errno);
    close(fd);
    unlink(temporary.c_str());
    return reason;
  }
  std::string reason = write(stream);
  // A failing fclose counts only when the write itself succeeded, so the first reason is the one
  // returned.
  if (std::fclose(stream) != 0 && reason.empty()) reason = std::strerror(errno);
#ifdef _WIN32
  // Windows' rename never replaces a file that is there.
  if (reason.empty() &&
      !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    reason = GetLastError() == ERROR_ACCESS_DENIED ? "permission denied" : "cannot replace it";
  }
#else
  if (reason.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
    reason = std::strerror(errno);
  }
#endif
  // On any failure the temporary goes, leaving `path` as it was.
  if (!reason.empty()) unlink(temporary.c_str());
  return reason;
}

}  // namespace zimbrel
