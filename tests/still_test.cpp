// zimbrel-still: its arguments, its files, and the picture in them.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <dirent.h>
#include <set>

#include "figure/strip_renderer.h"
#include "figure/worker.h"
#include "tests/figure_fixtures.h"
#include "tests/process.h"
#include "tools/image_file.h"
#include "tools/still_args.h"

namespace zimbrel {
namespace {

using testing::Child;
using testing::ReadFile;
using testing::TempFolder;

// An unopenable folder gives the same empty set as an empty one. The tests use this to show that
// nothing was left behind.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (dir) closedir(dir);
  return names;
}

// The finished figure as RGB bytes, row after row, as the files hold it.
std::string ExpectedRgb(int width, int height) {
  // The reference picture is drawn in this process into a whole frame; the tool's files must hold
  // exactly these bytes.
  FrameBuffer frame(width, height);
  FigureWorker(frame, {}, [] {});
  std::string rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Each pixel becomes red, green and blue bytes, top row first, so 321x200 gives 192600
      // bytes.
      const testing::Pixel pixel = testing::PixelAt(frame, x, y);
      rgb += static_cast<char>(pixel.red);
      rgb += static_cast<char>(pixel.green);
      rgb += static_cast<char>(pixel.blue);
    }
  }
  return rgb;
}

// Returns an empty string on any libpng error, and then leaves width and height untouched.
std::string DecodePng(const std::string& path, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // begin_read fills format with the file's own; overwriting it makes finish_read convert to 8-bit
  // RGB.
  image.format = PNG_FORMAT_RGB;
  std::string rgb(PNG_IMAGE_SIZE(image), '\0');
  // A row stride of 0 asks for packed rows of width * 3 bytes, matching PNG_IMAGE_SIZE.
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return rgb;
}

StillArgs Parse(std::initializer_list<std::string_view> words) {
  const std::vector<std::string_view> args(words);
  return ParseStillArgs(args);
}

TEST(StillArgsTest, AcceptsSizesOutputsAndTheirForms) {
  // No --size means 1920x1080, a capital extension still counts, leading zeros are read as
  // decimal, "-" is taken as PNG, and after "--" a name starting with "-" is a file.
  const struct {
    std::initializer_list<std::string_view> words;
    int width, height;
    const char* output;
    ImageFormat format;
  } cases[] = {
      {{"out.png"}, 1920, 1080, "out.png", ImageFormat::kPng},
      {{"--size", "640x480", "a.ppm"}, 640, 480, "a.ppm", ImageFormat::kPpm},
      {{"b.PNG", "--size=1x32768"}, 1, 32768, "b.PNG", ImageFormat::kPng},
      {{"--size", "007x05", "-"}, 7, 5, "-", ImageFormat::kPng},
      {{"--", "-x.ppm"}, 1920, 1080, "-x.ppm", ImageFormat::kPpm},
  };
  for (const auto& c : cases) {
    const StillArgs args = Parse(c.words);
    // Stops at the first case not parsed as a render and prints the parser's error.
    ASSERT_EQ(args.action, StillArgs::Action::kRender) << args.error;
    EXPECT_EQ(args.width, c.width);
    EXPECT_EQ(args.height, c.height);
    EXPECT_EQ(args.output, c.output);
    EXPECT_EQ(args.format, c.format);
  }
  // --help wins even with a stray word after it.
  EXPECT_EQ(Parse({"--help", "whatever"}).action, StillArgs::Action::kHelp);
  EXPECT_EQ(Parse({"--version"}).action, StillArgs::Action::kVersion);
}

// The parser test and the tool test share these cases, so both hold the same fragment of message.
struct Refusal {
  std::vector<std::string> args;
  const char* says;
};

// The two huge sizes must count as over 32768, the second even beyond 64-bit range, rather than as
// bad sizes or small numbers.
const Refusal kRefusals[] = {
    {{}, "missing OUTPUT"},
    {{"a.png", "b.png"}, "one OUTPUT only"},
    {{"--size"}, "--size needs"},
    {{"--size", "", "a.png"}, "bad size ''"},
    {{"--size", "640", "a.png"}, "bad size"},
    {{"--size", "x480", "a.png"}, "bad size"},
    {{"--size", "640x", "a.png"}, "bad size"},
    {{"--size", "-640x480", "a.png"}, "bad size"},
    {{"--size", "+640x480", "a.png"}, "bad size"},
    {{"--size", "640x480x2", "a.png"}, "bad size"},
    {{"--size", "6 4x480", "a.png"}, "bad size"},
    {{"--size", "0x480", "a.png"}, "a side of 0"},
    {{"--size", "32769x1", "a.png"}, "over 32768"},
    {{"--size", "99999999999x1", "a.png"}, "over 32768"},
    {{"--size", "1x184467440737095516160", "a.png"}, "over 32768"},
    {{"--size", "abcxdef", "a.png"}, "bad size"},
    {{"a.jpg"}, "unknown output type"},
    {{"png"}, "unknown output type"},
    {{""}, "unknown output type"},
    {{"--frobnicate", "a.png"}, "unknown option"},
};

TEST(StillArgsTest, RefusesBadArgumentsSayingWhy) {
  for (const Refusal& refusal : kRefusals) {
    // The views point into refusal.args, which outlives the call.
    const std::vector<std::string_view> words(refusal.args.begin(), refusal.args.end());
    const StillArgs args = ParseStillArgs(words);
    EXPECT_EQ(args.action, StillArgs::Action::kError) << refusal.says;
    EXPECT_NE(args.error.find(refusal.says), std::string::npos) << args.error;
  }
}

TEST(StillToolTest, BadArgumentsExitWithTwoAndWriteNothing) {
  for (const Refusal& refusal : kRefusals) {
    // A fresh folder per case, so one refusal's files cannot hide another's.
    TempFolder folder;
    // Run in the temporary folder, where relative names would land.
    std::vector<std::string> command{
        "sh", "-c", "cd \"$0\" && exec \"$@\" 2>\"$0.err\"", folder.path(),
        ZIMBREL_STILL};
    // In the sh script, $0 is the folder and "$@" the tool plus its arguments. stderr goes to a
    // file beside the folder, not in it, so FilesIn stays empty.
    command.insert(command.end(), refusal.args.begin(), refusal.args.end());
    Child run(command);
    EXPECT_EQ(run.Wait(std::chrono::seconds(20)), 2) << refusal.says;
    const std::string said = ReadFile(folder.path() + ".err");
    std::remove((folder.path() + ".err").c_str());
    EXPECT_NE(said.find(refusal.says), std::string::npos) << said;
    // Exactly one newline: the refusal is a single line.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(FilesIn(folder.path()).empty()) << refusal.says;
  }
}

TEST(StillToolTest, WritesTheFigureAsPngAndPpm) {
  TempFolder folder;
  const int width = 321;
  const int height = 200;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // Computed once for the PNG, the PPM and the piped output.
  const std::string expected = ExpectedRgb(width, height);

  Child png({ZIMBREL_STILL, "--size", size, folder / "figure.png"});
  ASSERT_EQ(png.Wait(std::chrono::seconds(30)), 0);
  int decoded_width = 0;
  int decoded_height = 0;
  EXPECT_EQ(DecodePng(folder / "figure.png", decoded_width, decoded_height), expected);
  EXPECT_EQ(decoded_width, width);
  EXPECT_EQ(decoded_height, height);

  Child ppm({ZIMBREL_STILL, "--size", size, folder / "figure.ppm"});
  ASSERT_EQ(ppm.Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(ReadFile(folder / "figure.ppm"), "P6\n321 200\n255\n" + expected);

  // $0 is the tool and $1 the file; "-" sends the PNG to standard output, which must match the
  // named file byte for byte.
  Child piped({"sh", "-c", "exec \"$0\" --size " + size + " - > \"$1\"",
               ZIMBREL_STILL, folder / "piped.png"});
  ASSERT_EQ(piped.Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(ReadFile(folder / "piped.png"), ReadFile(folder / "figure.png"));

  // Only the finished files; nothing left beside them.
  EXPECT_EQ(FilesIn(folder.path()),
            (std::set<std::string>{"figure.png", "figure.ppm", "piped.png"}));
  struct stat info {};
  ASSERT_EQ(stat((folder / "figure.png").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IRGRP, 0u) << "an ordinary file, not a private one";
}

TEST(StillToolTest, UnwritableOutputExitsWithOneAndLeavesNoFile) {
  TempFolder folder;
  // A directory where the file would go makes opening the output fail.
  mkdir((folder / "taken.png").c_str(), 0755);  // a folder where the file would go
  const struct {
    std::string output;
    const char* says;
  } cases[] = {
      {folder / "no-such-folder/figure.png", "No such file or directory"},
      {folder / "taken.png", "Is a directory"},
      {"/proc/zimbrel-figure.png", "cannot write"},
  };
  // Each case must exit 1 with a message naming both the reason and the path.
  for (const auto& c : cases) {
    const std::string err = folder.path() + ".err";
    Child still({ZIMBREL_STILL, "--size", "64x48", c.output}, {}, err);
    EXPECT_EQ(still.Wait(std::chrono::seconds(20)), 1) << c.output;
    const std::string said = ReadFile(err);
    std::remove(err.c_str());
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_NE(said.find(c.output), std::string::npos) << said;
  }
  // Afterwards the folder holds only the directory made at the start, and that directory is still
  // empty.
  EXPECT_EQ(FilesIn(folder.path()), std::set<std::string>{"taken.png"});
  EXPECT_TRUE(FilesIn(folder / "taken.png").empty());
}

TEST(ImageFileTest, AFullDiskIsReportedNotIgnored) {
  const StripRenderer renderer(300, 200);
  for (const auto write : {WritePng, WritePpm}) {
    // /dev/full opens, but every write to it fails, so each writer must return a non-empty error.
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_NE(write(renderer, full, kStripBytes), "");
    std::fclose(full);
  }
}

// Written through strips of a few rows, so that most pictures take several
// and the last one runs past the bottom; widths that are not a multiple of
// four leave a part-filled byte at the end of each PNG row.
TEST(ImageFileTest, FilesHoldTheFigureAsShownWhateverTheStrips) {
  TempFolder folder;
  const std::pair<int, int> sizes[] = {
      {1, 1}, {2, 3}, {5, 7}, {6, 6}, {64, 65}, {321, 200}, {1081, 1081}};
  for (const auto& [width, height] : sizes) {
    const StripRenderer renderer(width, height);
    const std::string expected = ExpectedRgb(width, height);
    // Strips of 7 rows: for height 200, 29 strips cover 203 rows, and the last runs 3 past the
    // bottom.
    const std::size_t strip_bytes = 3 * static_cast<std::size_t>(width) * 7;
    const std::string png = folder / "figure.png";
    std::FILE* file = std::fopen(png.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(WritePng(renderer, file, strip_bytes), "");
    // Closed before decoding, so all buffered bytes are on disk.
    std::fclose(file);
    int decoded_width = 0;
    int decoded_height = 0;
    EXPECT_EQ(DecodePng(png, decoded_width, decoded_height), expected)
        << width << "x" << height;
    EXPECT_EQ(decoded_width, width);
    EXPECT_EQ(decoded_height, height);

    const std::string ppm = folder / "figure.ppm";
    file = std::fopen(ppm.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(WritePpm(renderer, file, strip_bytes), "");
    std::fclose(file);
    EXPECT_EQ(ReadFile(ppm), "P6\n" + std::to_string(width) + " " +
                                 std::to_string(height) + "\n255\n" + expected)
        << width << "x" << height;
  }
}

TEST(StillToolTest, HelpAndVersionExitWithZero) {
  TempFolder folder;
  for (const char* option : {"--help", "--version"}) {
    // $0 is the tool, $1 the option and $2 the file that captures standard output.
    Child still({"sh", "-c", "exec \"$0\" \"$1\" > \"$2\"", ZIMBREL_STILL, option,
                 folder / "said"});
    EXPECT_EQ(still.Wait(std::chrono::seconds(10)), 0);
    EXPECT_NE(ReadFile(folder / "said").find("zimbrel-still"), std::string::npos);
  }
}

}  // namespace
}  // namespace zimbrel
