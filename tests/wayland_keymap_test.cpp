// Which keys of a Wayland keyboard's keymap are the window system's own:
// the keymap text as compositors send it (xkbcommon's layout of it, and the
// few lines of a virtual keyboard's), read for F10 and Alt.
#include <gtest/gtest.h>

#include "shell/wayland/display.h"

namespace zimbrel::window_system::wayland {
namespace {

using Codes = std::vector<std::uint32_t>;

// Cut from what sway sends for a "us" layout: short names padded, a key
// whose symbols come with a type on lines of their own, an alias, and Alt
// on a key that only the second level gives it (not a system key).
constexpr const char* kUsKeymap = R"keymap(xkb_keymap {
xkb_keycodes "evdev+aliases(qwerty)" {
	minimum = 8;
	maximum = 255;
	<ESC>                = 9;
	<AE01>               = 10;
	<LALT>               = 64;
	<FK10>               = 76;
	<LVL3>               = 92;
	<RALT>               = 108;
	<ALT>                = 204;
	alias <ALGR>         = <RALT>;
	indicator 1 = "Caps Lock";
};
xkb_types "complete" {
	type "TWO_LEVEL" { modifiers= Shift; map[Shift]= Level2; };
};
xkb_symbols "pc+us+inet(evdev)" {
	name[Group1]="English (US)";
	key  <ESC>               {	[          Escape ] };
	key <AE01>               {	[               1,          exclam ] };
	key <LALT>               {	[           Alt_L,          Meta_L ] };
	key <FK10>               {
		type= "CTRL+ALT",
		symbols[Group1]= [             F10,             F10,             F10,             F10, XF86Switch_VT_10 ]
	};
	key <LVL3>               {	[ ISO_Level3_Shift ] };
	key <ALGR>               {
		type= "TWO_LEVEL",
		symbols[Group1]= [           Alt_R,          Meta_R ]
	};
	key <ALT>                {	[        NoSymbol,           Alt_L ] };
	modifier_map Mod1 { <LALT>, <RALT> };
};
};
)keymap";

// What a virtual keyboard (wtype) sends: its own codes for the keysyms it
// types.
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

// The same, as xkbcommon 1.13 writes it (sway on Debian testing): every
// keysym as its number.
constexpr const char* kNumericKeymap = R"keymap(xkb_keymap {
xkb_keycodes "(unnamed)" {
	minimum = 8;
	maximum = 13;
	<K1> = 9;
	<K2> = 10;
	<K3> = 11;
	<K4> = 12;
};
xkb_symbols "(unnamed)" {
	key <K1> {	[ 0xffc7 ] };
	key <K2> {	[ 0xffe9 ] };
	key <K3> {	[ 0x20 ] };
	key <K4> {
		type= "CTRL+ALT",
		symbols[1]= [ 0xffea, 0xffea, 0xffea, 0xffea, 0x1008fe0a ]
	};
};
};
)keymap";

TEST(WaylandKeymapTest, FindsF10AndTheAltKeysByTheirSymbols) {
  const std::optional<SystemKeys> us = ReadSystemKeys(kUsKeymap);
  ASSERT_TRUE(us.has_value());
  EXPECT_EQ(us->f10, Codes{68});
  EXPECT_EQ(us->alt, (Codes{56, 84, 100}));

  const std::optional<SystemKeys> virtual_keys = ReadSystemKeys(kVirtualKeymap);
  ASSERT_TRUE(virtual_keys.has_value());
  EXPECT_EQ(virtual_keys->f10, Codes{2});
  EXPECT_EQ(virtual_keys->alt, Codes{3});

  const std::optional<SystemKeys> numeric = ReadSystemKeys(kNumericKeymap);
  ASSERT_TRUE(numeric.has_value());
  EXPECT_EQ(numeric->f10, Codes{1});
  EXPECT_EQ(numeric->alt, (Codes{2, 4}));
}

// A keymap without either key says so (and the space bar ends the
// program); text that is no keymap at all leaves the standard codes.
TEST(WaylandKeymapTest, TellsAKeymapWithoutThemFromNoKeymap) {
  const std::optional<SystemKeys> space_only =
      ReadSystemKeys("xkb_keycodes { <K1> = 9; }; xkb_symbols { key <K1> {[space]}; };");
  ASSERT_TRUE(space_only.has_value());
  EXPECT_TRUE(space_only->f10.empty());
  EXPECT_TRUE(space_only->alt.empty());
  EXPECT_FALSE(ReadSystemKeys("").has_value());
  EXPECT_FALSE(ReadSystemKeys("not a keymap <at all").has_value());
}

}  // namespace
}  // namespace zimbrel::window_system::wayland
