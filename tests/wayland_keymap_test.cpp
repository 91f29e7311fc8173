// Which keys of a Wayland keyboard are the window system's own, through the
// keymap as compositors send it: layouts of xkb-data written out as text,
// a virtual keyboard's keymap of its own making, the modifiers as the
// compositor reports them, and the standard codes before any keymap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/wayland/display.h"

namespace zimbrel::window_system::wayland {
namespace {

// evdev codes on a standard keyboard.
constexpr std::uint32_t kSpace = 57, kA = 30, kQ = 16, kF9 = 67, kF10 = 68, kLeftAlt = 56,
                        kRightAlt = 100;

// A layout of xkb-data, written out as a compositor writes the keymap it
// sends.
std::string Layout(const char* layout) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text =
      keymap != nullptr ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
  std::string written = text != nullptr ? text : "";
  std::free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return written;
}

// F9 and F10 change places: F10's code types F9 and the other way round.
constexpr const char* kSwappedKeymap = R"keymap(xkb_keymap {
  xkb_keycodes { include "evdev" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols {
    include "pc+us+inet(evdev)"
    replace key <FK09> { [ F10 ] };
    replace key <FK10> { [ F9 ] };
  };
};
)keymap";

// What a virtual keyboard (wtype) sends: codes of its own for the keysyms
// it types, from 1 up, and no modifier map.
constexpr const char* kVirtualKeymap = R"keymap(xkb_keymap {
xkb_keycodes "(unnamed)" {
minimum = 8;
maximum = 11;
<K1> = 9;
<K2> = 10;
<K3> = 11;
};
xkb_types "(unnamed)" { include "complete" };
xkb_compatibility "(unnamed)" { include "complete" };
xkb_symbols "(unnamed)" {
key <K1> {[space]};
key <K2> {[F10]};
key <K3> {[Alt_R]};
};
};
)keymap";

enum class Keymap { kNone, kUs, kGerman, kSwapped, kVirtual };

std::string TextOf(Keymap keymap) {
  switch (keymap) {
    case Keymap::kUs:
      return Layout("us");
    case Keymap::kGerman:
      return Layout("de");
    case Keymap::kSwapped:
      return kSwappedKeymap;
    case Keymap::kVirtual:
      return kVirtualKeymap;
    case Keymap::kNone:
      break;
  }
  return "";
}

// The mask of the keymap's modifiers of these names ("Shift", "Mod1", ...).
std::uint32_t Mask(const SystemKeys& keys, const std::vector<const char*>& names) {
  std::uint32_t mask = 0;
  for (const char* name : names) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keys.keymap, name);
    EXPECT_NE(index, XKB_MOD_INVALID) << name;
    if (index != XKB_MOD_INVALID) mask |= 1u << index;
  }
  return mask;
}

struct Case {
  const char* what;
  Keymap keymap;
  std::vector<std::uint32_t> held;  // pressed before, in this order
  std::vector<const char*> depressed;
  std::vector<const char*> locked;
  std::uint32_t key;
  bool system;
};

TEST(WaylandKeymapTest, TellsTheSystemKeysOfEachLayoutAndModifiers) {
  const Case cases[] = {
      {"us F10", Keymap::kUs, {}, {}, {}, kF10, true},
      {"us F9", Keymap::kUs, {}, {}, {}, kF9, false},
      {"us space", Keymap::kUs, {}, {}, {}, kSpace, false},
      {"us Alt_L", Keymap::kUs, {}, {}, {}, kLeftAlt, true},
      {"us Alt_R", Keymap::kUs, {}, {}, {}, kRightAlt, true},
      // Shift makes the key type Meta_L; it is still the Alt key.
      {"us Shift+Alt_L", Keymap::kUs, {}, {"Shift"}, {}, kLeftAlt, true},
      {"us Alt_L held, a", Keymap::kUs, {kLeftAlt}, {"Mod1"}, {}, kA, true},
      {"us Alt_R held, F10", Keymap::kUs, {kRightAlt}, {"Mod1"}, {}, kF10, true},
      // A virtual keyboard may set the modifiers without pressing a key;
      // sticky keys lock them.
      {"us Mod1 set, a", Keymap::kUs, {}, {"Mod1"}, {}, kA, true},
      {"us Mod1 locked, a", Keymap::kUs, {}, {}, {"Mod1"}, kA, true},
      {"us Shift+Control, a", Keymap::kUs, {}, {"Shift", "Control"}, {}, kA, false},
      {"us Caps Lock and Num Lock, a", Keymap::kUs, {}, {}, {"Lock", "Mod2"}, kA, false},
      // AltGr is Alt, though its modifier is not Mod1.
      {"de AltGr", Keymap::kGerman, {}, {}, {}, kRightAlt, true},
      {"de AltGr held, q", Keymap::kGerman, {kRightAlt}, {"Mod5"}, {}, kQ, true},
      {"de q", Keymap::kGerman, {}, {}, {}, kQ, false},
      {"swapped F10's code", Keymap::kSwapped, {}, {}, {}, kF10, false},
      {"swapped F9's code", Keymap::kSwapped, {}, {}, {}, kF9, true},
      {"virtual space", Keymap::kVirtual, {}, {}, {}, 1, false},
      {"virtual F10", Keymap::kVirtual, {}, {}, {}, 2, true},
      {"virtual Alt_R", Keymap::kVirtual, {}, {}, {}, 3, true},
      {"virtual Alt_R held, space", Keymap::kVirtual, {3}, {}, {}, 1, true},
      {"virtual, a code it lacks", Keymap::kVirtual, {}, {}, {}, kF10, false},
      // Before any keymap, a standard keyboard's codes.
      {"no keymap F10", Keymap::kNone, {}, {}, {}, kF10, true},
      {"no keymap Alt_R", Keymap::kNone, {}, {}, {}, kRightAlt, true},
      {"no keymap Alt_L held, a", Keymap::kNone, {kLeftAlt}, {}, {}, kA, true},
      {"no keymap space", Keymap::kNone, {}, {}, {}, kSpace, false},
  };
  for (const Case& c : cases) {
    SystemKeys keys;
    if (c.keymap != Keymap::kNone) {
      ASSERT_TRUE(LoadKeymap(keys, TextOf(c.keymap))) << c.what;
      UpdateModifiers(keys, Mask(keys, c.depressed), 0, Mask(keys, c.locked), 0);
    }
    for (const std::uint32_t key : c.held) FollowKey(keys, key, true);
    EXPECT_EQ(IsSystemKey(keys, c.key), c.system) << c.what;
  }
}

// Alt is held until the last Alt key goes up, and as the keyboard enters
// with it down; a leave lets it go.
TEST(WaylandKeymapTest, AltIsHeldFromPressToTheLastRelease) {
  SystemKeys keys;
  ASSERT_TRUE(LoadKeymap(keys, TextOf(Keymap::kUs)));
  FollowKey(keys, kLeftAlt, true);
  FollowKey(keys, kRightAlt, true);
  FollowKey(keys, kA, true);
  FollowKey(keys, kLeftAlt, false);
  EXPECT_TRUE(IsSystemKey(keys, kA));
  FollowKey(keys, kRightAlt, false);
  EXPECT_FALSE(IsSystemKey(keys, kA));

  const std::uint32_t held[] = {kA, kRightAlt};
  HoldKeys(keys, held);
  EXPECT_TRUE(IsSystemKey(keys, kSpace));
  HoldKeys(keys, {});
  EXPECT_FALSE(IsSystemKey(keys, kSpace));

  // Alt in the compositor's modifiers alone, for as long as they say so.
  UpdateModifiers(keys, Mask(keys, {"Mod1"}), 0, 0, 0);
  EXPECT_TRUE(IsSystemKey(keys, kSpace));
  UpdateModifiers(keys, 0, 0, 0, 0);
  EXPECT_FALSE(IsSystemKey(keys, kSpace));
}

// Text that does not compile changes nothing: the standard codes before
// any keymap, the last keymap after one.
TEST(WaylandKeymapTest, KeepsWhatItHadWhenAKeymapDoesNotCompile) {
  SystemKeys keys;
  for (const char* junk : {"", "not a keymap <at all", "xkb_keymap { xkb_symbols { key <"}) {
    EXPECT_FALSE(LoadKeymap(keys, junk)) << junk;
  }
  EXPECT_TRUE(IsSystemKey(keys, kF10));
  EXPECT_FALSE(IsSystemKey(keys, 2));

  ASSERT_TRUE(LoadKeymap(keys, kVirtualKeymap));
  EXPECT_FALSE(LoadKeymap(keys, "xkb_keymap { xkb_symbols { key <"));
  EXPECT_TRUE(IsSystemKey(keys, 2));
  EXPECT_FALSE(IsSystemKey(keys, kF10));
}

}  // namespace
}  // namespace zimbrel::window_system::wayland
