// The screen saver's command line as Windows and its users write it: every
// spelling of the three switches, and what is refused.
#include "shell/saver_args.h"

#include <gtest/gtest.h>

#include <vector>

namespace zimbrel {
namespace {

using Action = SaverArgs::Action;

// A case holds the words, the action expected, and the window handle parsed from them (0 where
// none is given or it is unreadable).
struct Case {
  std::vector<std::string_view> words;
  Action action;
  unsigned long window;
};

// No words means settings. The letter may be either case, after "/" or "-". A value may follow a
// colon or come as the next word. 4294967295, the largest 32-bit value, is still accepted.
TEST(SaverArgsTest, AcceptsEverySpellingOfTheSwitches) {
  const Case cases[] = {
      {{}, Action::kSettings, 0},
      {{"/c"}, Action::kSettings, 0},
      {{"-C"}, Action::kSettings, 0},
      {{"/c:1312"}, Action::kSettings, 1312},
      {{"/C", "1312"}, Action::kSettings, 1312},
      {{"/c:junk"}, Action::kSettings, 0},  // the dialog is still wanted
      {{"/s"}, Action::kSaver, 0},
      {{"/S"}, Action::kSaver, 0},
      {{"-s"}, Action::kSaver, 0},
      {{"/p", "65792"}, Action::kPreview, 65792},
      {{"/P:65792"}, Action::kPreview, 65792},
      {{"-p", "4294967295"}, Action::kPreview, 4294967295UL},
  };
  for (const Case& c : cases) {
    const SaverArgs args = ParseSaverArgs(c.words);
    // A failure message names the first word, or "(none)" for the empty case.
    const std::string shown = c.words.empty() ? "(none)" : std::string(c.words[0]);
    EXPECT_EQ(args.action, c.action) << shown << ": " << args.error;
    EXPECT_EQ(args.window, c.window) << shown;
  }
}

// Refused here: unknown or bare letters, the program's own options, /p with no handle or with a
// zero, hex, negative, non-digit or overflowing one, extra words, two switches, and a value on /s.
TEST(SaverArgsTest, RefusesAnythingElseWithOneLine) {
  const std::vector<std::vector<std::string_view>> refused = {
      {"/a"},           {"/x"},        {"s"},         {"--sweep", "2"},
      {"/p"},           {"/p:"},       {"/p", "0"},   {"/p", "0x10"},
      {"/p", "-5"},     {"/p", "12a"}, {"/s", "/p"},  {"/s:5"},
      {"/p", "1", "2"}, {"/sx"},       {"/p", "99999999999999999999999"},
  };
  for (const auto& words : refused) {
    const SaverArgs args = ParseSaverArgs(words);
    EXPECT_EQ(args.action, Action::kError) << words[0];
    EXPECT_FALSE(args.error.empty());
    EXPECT_EQ(args.error.find('\n'), std::string::npos);
  }
}

// These are the words that send a command line to the saver parser rather than to ParseOptions;
// "-sweep", "-h", a lone "/" and a bare "s" are not among them.
TEST(SaverArgsTest, SaverSwitchesAreToldFromTheProgramsOptions) {
  for (const std::string_view word : {"/s", "-S", "/p", "/c:12", "-c"}) {
    EXPECT_TRUE(IsSaverSwitch(word)) << word;
  }
  for (const std::string_view word : {"--sweep", "-sweep", "--help", "-h", "/", "s", "/x"}) {
    EXPECT_FALSE(IsSaverSwitch(word)) << word;
  }
}

}  // namespace
}  // namespace zimbrel
