// zimbrel's command line: what it accepts, and the one line it says about
// anything else.
#include "shell/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace zimbrel {
namespace {

using namespace std::chrono_literals;

// Takes the words as a vector so that each case below can write them as a braced list of literals.
Options Parse(std::vector<std::string_view> words) { return ParseOptions(words); }

// With no words at all, the program runs in its own window with a 2 s sweep and a 30 s delay.
TEST(OptionsTest, DefaultsAndEveryWayOfSpellingAnOption) {
  const Options none = Parse({});
  EXPECT_EQ(none.action, Options::Action::kRun);
  EXPECT_EQ(none.target, Options::Target::kOwnWindow);
  EXPECT_EQ(none.sweep, 2000ms);
  EXPECT_EQ(none.delay, 30000ms);

  // Each list spells the same settings differently: two dashes, one dash, or name=value. Values
  // are seconds with an optional fraction, so "0.25", "0.250" and ".25" all give 250 ms, and "0"
  // and "0.0" give 0 ms.
  for (const auto& words : std::vector<std::vector<std::string_view>>{
           {"--sweep", "0.25", "--root", "--delay", "0"},
           {"-sweep", "0.250", "-root", "-delay", "0"},
           {"--sweep=.25", "--root", "--delay=0.0"}}) {
    const Options options = Parse(words);
    // Streaming the parser's error means a failed spelling shows the parser's own message.
    EXPECT_EQ(options.action, Options::Action::kRun) << options.error;
    EXPECT_EQ(options.target, Options::Target::kRoot);
    EXPECT_EQ(options.sweep, 250ms);
    EXPECT_EQ(options.delay, 0ms);
  }
  // The id is kept as the text given, and the target switches to that window.
  const Options id = Parse({"-window-id", "0x2A00007"});
  EXPECT_EQ(id.target, Options::Target::kWindowId);
  EXPECT_EQ(id.window_id, "0x2A00007");
  // A saver's preview pane: its entry's --root, then the pane's id.
  for (const auto& words : std::vector<std::vector<std::string_view>>{
           {"--root", "--window-id", "0x400D5F"}, {"--window-id", "0x400D5F", "-root"}}) {
    // --window-id wins over --root whichever comes first, so a preview entry that always passes
    // --root still draws into the pane.
    const Options preview = Parse(words);
    EXPECT_EQ(preview.target, Options::Target::kWindowId);
    EXPECT_EQ(preview.window_id, "0x400D5F");
  }
  // Whole seconds become milliseconds: "5" gives 5000 ms.
  const Options overlay = Parse({"--overlay", "--delay", "5"});
  EXPECT_EQ(overlay.target, Options::Target::kOverlay);
  EXPECT_EQ(overlay.delay, 5000ms);
  // Options after --idle are still read; "1.5" gives 1500 ms, and the target becomes kIdle.
  const Options idle = Parse({"--delay", "5", "--idle=1.5", "--sweep", "1"});
  EXPECT_EQ(idle.target, Options::Target::kIdle);
  EXPECT_EQ(idle.idle, 1500ms);
  EXPECT_EQ(idle.delay, 5000ms);
  // One day, 86400 s, is accepted; the next test refuses 86400.001.
  EXPECT_EQ(Parse({"--sweep", "86400"}).sweep, 86400s);
  // --version decides the action even when an unknown word follows it.
  EXPECT_EQ(Parse({"--version", "--nonsense"}).action, Options::Action::kVersion);
  EXPECT_EQ(Parse({"-h"}).action, Options::Action::kHelp);
}

TEST(OptionsTest, AnythingElseIsOneLineOfError) {
  // Each case lists the words, the text the error must start with, and whether the usage line is
  // to follow. show_usage is true only for unknown words and conflicting targets, never for a bad
  // value.
  const struct {
    std::vector<std::string_view> words;
    const char* says;
    bool usage;
  } cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'", true},
      {{"picture.png"}, "unexpected argument 'picture.png'", true},
      {{"-"}, "unexpected argument '-'", true},
      {{"--"}, "unknown option '--'", true},
      {{"--sweep"}, "--sweep needs a value", false},
      {{"--root=1"}, "--root takes no value", false},
      {{"--sweep", "-1"}, "bad --sweep '-1'", false},
      {{"--sweep", "2s"}, "bad --sweep '2s'", false},
      {{"--sweep", "."}, "bad --sweep '.'", false},
      {{"--sweep", "86400.001"}, "bad --sweep '86400.001'", false},
      {{"--delay", "99999999999999999999999"}, "bad --delay", false},
      {{"--delay", ""}, "bad --delay ''", false},
      {{"--window-id", "0"}, "bad window id '0'", false},
      {{"--window-id", "0x"}, "bad window id '0x'", false},
      {{"--window-id", "12ab"}, "bad window id '12ab'", false},
      {{"--window-id", "-5"}, "bad window id '-5'", false},
      {{"--window-id", "0xffffffffff"}, "bad window id '0xffffffffff'", false},
      {{"--overlay=1"}, "--overlay takes no value", false},
      {{"--overlay", "--root"}, "--overlay cannot be used with --root", true},
      {{"--window-id", "0x400D5F", "--overlay"}, "--overlay cannot be used", true},
      {{"--idle"}, "--idle needs a value", false},
      {{"--idle", "0"}, "bad --idle '0'", false},
      {{"--idle", "0.999"}, "bad --idle '0.999'", false},
      {{"--idle", "5m"}, "bad --idle '5m'", false},
      {{"--idle", "86401"}, "bad --idle '86401'", false},
      {{"--idle", "60", "--overlay"}, "--idle cannot be used with --root", true},
      {{"--root", "--idle", "60"}, "--idle cannot be used with --root", true},
  };
  for (const auto& c : cases) {
    const Options options = Parse(c.words);
    EXPECT_EQ(options.action, Options::Action::kError) << c.says;
    // The check rfind(says, 0) == 0 tests that the error starts with the text, so the message may
    // go on; "bad --delay" covers an overflowing number whatever follows.
    EXPECT_EQ(options.error.rfind(c.says, 0), 0u) << options.error;
    // Every error is a single line.
    EXPECT_EQ(options.error.find('\n'), std::string::npos) << options.error;
    EXPECT_EQ(options.show_usage, c.usage) << c.says;
  }
}

TEST(OptionsTest, WindowIdsInHexadecimalOrDecimal) {
  EXPECT_EQ(ParseWindowId("0x2a00007"), 0x2a00007ul);
  EXPECT_EQ(ParseWindowId("0X2A00007"), 0x2a00007ul);
  EXPECT_EQ(ParseWindowId("44040199"), 44040199ul);
  EXPECT_EQ(ParseWindowId("0x1fffffff"), 0x1ffffffful);
  for (const char* bad : {"", "0", "0x0", "0x20000000", "x12", "12 ", " 12", "1e5"}) {
    EXPECT_EQ(ParseWindowId(bad), 0ul) << bad;
  }
}

}  // namespace
}  // namespace zimbrel
