// Writing the picture to a PNG or binary PPM file, a strip of rows at a time,
// so that memory stays small whatever the picture's size.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "figure/strip_renderer.h"
#include "tools/still_args.h"

namespace zimbrel {

// About the bytes of the strip a picture is rendered through.
inline constexpr std::size_t kStripBytes = std::size_t{32} << 20;

// Write the picture `renderer` renders to `stream`, colours as shown on
// screen, rendering it through a strip of about `strip_bytes` bytes. Return
// an empty string on success, otherwise the reason.
//
// The PNG is an indexed-colour image of 2 bits a pixel, as the figure has but
// three colours, black, white and red; other colours are not kept.
std::string WritePng(const StripRenderer& renderer, std::FILE* stream,
                     std::size_t strip_bytes = kStripBytes);
std::string WritePpm(const StripRenderer& renderer, std::FILE* stream,
                     std::size_t strip_bytes = kStripBytes);

// Writes the picture to `path` ("-" is standard output). A file is written
// beside `path` and renamed over it once complete, so a failed write leaves
// no partial file at `path`. Returns an empty string or the reason.
std::string WriteImageFile(const StripRenderer& renderer, ImageFormat format,
                           const std::string& path);

}  // namespace zimbrel
