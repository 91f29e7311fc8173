// Which keys of a Wayland keyboard are the window system's own (F10 and
// Alt), and whether Alt is held: a keyboard of any layout, or a virtual one
// with a keymap of its own making, sends codes that mean nothing without
// its keymap, which xkbcommon compiles.
#include <algorithm>

#include "shell/wayland/display.h"

namespace zimbrel::window_system::wayland {
namespace {

// An XKB keycode is the evdev code plus 8.
constexpr xkb_keycode_t kXkbOffset = 8;

// A standard keyboard's codes, for the keys pressed before any keymap
// compiles.
constexpr std::uint32_t kStandardF10 = 68;
constexpr std::uint32_t kStandardAlts[] = {56, 100};

// Meta and AltGr (ISO_Level3_Shift, Mode_switch) count as Alt, as they do
// on X11.
constexpr xkb_keysym_t kAlts[] = {XKB_KEY_Alt_L,  XKB_KEY_Alt_R,  XKB_KEY_Meta_L,
                                  XKB_KEY_Meta_R, XKB_KEY_ISO_Level3_Shift, XKB_KEY_Mode_switch};

// The keysyms on the key's first level in the layout in use: what the key
// is, not what the modifiers held make it type (Shift turns Alt_L into
// Meta_L on most layouts).
std::span<const xkb_keysym_t> FirstLevel(const SystemKeys& keys, std::uint32_t key) {
  const xkb_keycode_t code = key + kXkbOffset;
  const xkb_layout_index_t layout = xkb_state_key_get_layout(keys.state, code);
  if (layout == XKB_LAYOUT_INVALID) return {};
  const xkb_keysym_t* syms = nullptr;
  const int count = xkb_keymap_key_get_syms_by_level(keys.keymap, code, layout, 0, &syms);
  return {syms, static_cast<std::size_t>(std::max(count, 0))};
}

bool IsF10(const SystemKeys& keys, std::uint32_t key) {
  if (keys.keymap == nullptr) return key == kStandardF10;
  return std::ranges::count(FirstLevel(keys, key), XKB_KEY_F10) > 0;
}

bool IsAlt(const SystemKeys& keys, std::uint32_t key) {
  if (keys.keymap == nullptr) return std::ranges::count(kStandardAlts, key) > 0;
  return std::ranges::any_of(FirstLevel(keys, key),
                             [](xkb_keysym_t sym) { return std::ranges::count(kAlts, sym) > 0; });
}

// While an Alt key is down, or while the modifiers say so: a latched or
// locked Alt (sticky keys), or a virtual keyboard that sets the modifiers
// without pressing a key.
bool AltHeld(const SystemKeys& keys) {
  return !keys.alt_down.empty() ||
         (keys.state != nullptr &&
          xkb_state_mod_name_is_active(keys.state, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0);
}

}  // namespace

SystemKeys::~SystemKeys() {
  xkb_state_unref(state);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
}

bool LoadKeymap(SystemKeys& keys, std::string_view text) {
  if (keys.context == nullptr) keys.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (keys.context == nullptr) return false;
  xkb_keymap* keymap =
      xkb_keymap_new_from_buffer(keys.context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return false;
  xkb_state* state = xkb_state_new(keymap);
  if (state == nullptr) {
    xkb_keymap_unref(keymap);
    return false;
  }
  xkb_state_unref(keys.state);
  xkb_keymap_unref(keys.keymap);
  keys.keymap = keymap;
  keys.state = state;
  return true;
}

void UpdateModifiers(SystemKeys& keys, std::uint32_t depressed, std::uint32_t latched,
                     std::uint32_t locked, std::uint32_t group) {
  // The masks are the keymap's; without one they mean nothing.
  if (keys.state == nullptr) return;
  xkb_state_update_mask(keys.state, depressed, latched, locked, 0, 0, group);
}

void HoldKeys(SystemKeys& keys, std::span<const std::uint32_t> held) {
  keys.alt_down.clear();
  for (const std::uint32_t key : held) {
    if (IsAlt(keys, key)) keys.alt_down.push_back(key);
  }
}

void FollowKey(SystemKeys& keys, std::uint32_t key, bool pressed) {
  if (!IsAlt(keys, key)) return;
  std::erase(keys.alt_down, key);
  if (pressed) keys.alt_down.push_back(key);
}

bool IsSystemKey(const SystemKeys& keys, std::uint32_t key) {
  return IsF10(keys, key) || IsAlt(keys, key) || AltHeld(keys);
}

}  // namespace zimbrel::window_system::wayland
