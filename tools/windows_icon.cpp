// windows-icon: packs PNG files into one Windows icon (.ico), each image kept
// as the PNG it is, which Windows reads at every size since Vista.
//   windows-icon OUTPUT.ico SIZE.png...
// The PNGs must be square, 1 to 256 pixels a side. Exit codes: 2 for bad
// arguments or an input that is not such a PNG, 1 for a failed write.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void Put16(std::string& to, unsigned value) {
  to += static_cast<char>(value & 0xff);
  to += static_cast<char>(value >> 8 & 0xff);
}

void Put32(std::string& to, std::uint32_t value) {
  Put16(to, value & 0xffff);
  Put16(to, value >> 16);
}

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: windows-icon OUTPUT.ico SIZE.png...\n", stderr);
    return 2;
  }
  std::vector<std::string> images;
  std::vector<unsigned> sides;
  for (int i = 2; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(file)), {});
    // The signature, then IHDR: its width and height.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR") != 0) {
      std::fprintf(stderr, "windows-icon: %s is not a PNG\n", argv[i]);
      return 2;
    }
    const std::uint32_t width = BigEndian(png, 16);
    if (width != BigEndian(png, 20) || width < 1 || width > 256) {
      std::fprintf(stderr, "windows-icon: %s is not square, or larger than 256\n", argv[i]);
      return 2;
    }
    sides.push_back(width);
    images.push_back(std::move(png));
  }

  std::string icon;
  Put16(icon, 0);  // reserved
  Put16(icon, 1);  // an icon, not a cursor
  Put16(icon, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    icon += static_cast<char>(sides[i] == 256 ? 0 : sides[i]);  // 0 means 256
    icon += static_cast<char>(sides[i] == 256 ? 0 : sides[i]);
    icon += '\0';    // colours in a palette: none counted for PNG images
    icon += '\0';    // reserved
    Put16(icon, 1);  // colour planes
    Put16(icon, 32);
    Put32(icon, static_cast<std::uint32_t>(images[i].size()));
    Put32(icon, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const std::string& image : images) icon += image;

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(icon.data(), static_cast<std::streamsize>(icon.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "windows-icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
