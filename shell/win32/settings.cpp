// The settings in HKCU\Software\Zimbrel, as milliseconds, and the dialog in
// which they are typed as seconds, checked as the command line checks
// --sweep and --delay: a bad value is named in the dialog and never stored.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "shell/win32/settings.h"

#include <windows.h>

#include <string>

#include "shell/win32/resource.h"

namespace zimbrel {
namespace {

// Keeps the screen saver's two settings under the user's registry key as REG_DWORD milliseconds
// and runs the modal dialog that edits them as seconds. LoadSaverSettings starts from the Options
// defaults and takes each stored value only when it reads back cleanly. The dialog fills its
// fields from that, and on OK parses both fields, stores them only when both parse, and closes
// only once the store succeeds.
constexpr wchar_t kKey[] = L"Software\\Zimbrel";
constexpr wchar_t kSweepValue[] = L"Sweep";
constexpr wchar_t kDelayValue[] = L"Delay";

// On any failure `value` is left as it was, so the caller keeps its default; `size` allows only
// four bytes, so a larger value makes the query fail.
bool ReadMilliseconds(HKEY key, const wchar_t* name, std::chrono::milliseconds& value) {
  DWORD stored = 0;
  DWORD size = sizeof stored;
  DWORD type = 0;
  // A value of another type, or one longer than kMaxSeconds, counts as missing.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || stored > kMaxSeconds * 1000) {
    return false;
  }
  value = std::chrono::milliseconds(stored);
  return true;
}

bool Store(const SaverSettings& settings) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const DWORD sweep = static_cast<DWORD>(settings.sweep.count());
  const DWORD delay = static_cast<DWORD>(settings.delay.count());
  // The delay is written only after the sweep succeeds, so a failed second write can leave a new
  // sweep stored beside the old delay.
  const bool stored =
      RegSetValueExW(key, kSweepValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&sweep),
                     sizeof sweep) == ERROR_SUCCESS &&
      RegSetValueExW(key, kDelayValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&delay),
                     sizeof delay) == ERROR_SUCCESS;
  RegCloseKey(key);
  return stored;
}

// Seconds as they were typed: "2", "0.5", "30", without trailing zeros.
std::wstring SecondsText(std::chrono::milliseconds value) {
  std::wstring text = std::to_wstring(value.count() / 1000);
  // For example 2500 ms gives "2", then 500, stripped to "5", for "2.5"; 50 ms gives "0", then
  // "050", stripped to "05", for "0.05".
  if (const long long thousandths = value.count() % 1000; thousandths != 0) {
    std::wstring decimals = std::to_wstring(thousandths);
    // Padding to three digits keeps 50 ms as ".05" and not ".5".
    decimals.insert(0, 3 - decimals.size(), L'0');
    while (decimals.back() == L'0') decimals.pop_back();
    text += L"." + decimals;
  }
  return text;
}

// The field's text, if it is plain seconds.
bool ReadField(HWND dialog, int field, std::chrono::milliseconds& value) {
  wchar_t typed[64] = {};
  // At most 63 characters are read and the rest is cut off.
  GetDlgItemTextW(dialog, field, typed, 64);
  std::string text;
  for (const wchar_t* c = typed; *c != L'\0'; ++c) {
    if (*c == L' ') continue;  // "0.5 " as easily as "0.5"
    // A character above 0x7F would keep only its low byte in a plain cast and could turn into a
    // digit; '?' keeps it visible to ParseSeconds.
    text += *c < 0x80 ? static_cast<char>(*c) : '?';
  }
  return ParseSeconds(text, value);
}

// Names the field that is wrong, below the fields, and puts the caret in it.
void Refuse(HWND dialog, int field, const wchar_t* what) {
  const std::wstring message = std::wstring(what) +
                               L" must be seconds from 0 to 86400, such as 2 or 0.5.";
  SetDlgItemTextW(dialog, ZIMBREL_MESSAGE, message.c_str());
  HWND edit = GetDlgItem(dialog, field);
  SetFocus(edit);
  // Selecting the whole text lets the next keystroke replace it.
  SendMessageW(edit, EM_SETSEL, 0, -1);
  MessageBeep(MB_ICONWARNING);
}

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      const SaverSettings settings = LoadSaverSettings();
      SetDlgItemTextW(dialog, ZIMBREL_SWEEP_EDIT, SecondsText(settings.sweep).c_str());
      SetDlgItemTextW(dialog, ZIMBREL_DELAY_EDIT, SecondsText(settings.delay).c_str());
      return TRUE;  // the first field has the keyboard, its text selected
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK: {
          SaverSettings settings;
          // Both fields are checked before anything is stored, so a bad delay leaves the registry
          // as it was.
          if (!ReadField(dialog, ZIMBREL_SWEEP_EDIT, settings.sweep)) {
            Refuse(dialog, ZIMBREL_SWEEP_EDIT, L"The build-up time");
            return TRUE;
          }
          if (!ReadField(dialog, ZIMBREL_DELAY_EDIT, settings.delay)) {
            Refuse(dialog, ZIMBREL_DELAY_EDIT, L"The redraw delay");
            return TRUE;
          }
          // On failure the dialog stays open with the message shown, so the user can try again or
          // cancel.
          if (!Store(settings)) {
            SetDlgItemTextW(dialog, ZIMBREL_MESSAGE,
                            L"The settings could not be saved in the registry.");
            return TRUE;
          }
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

SaverSettings LoadSaverSettings() {
  SaverSettings settings;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return settings;
  }
  SaverSettings stored;
  // Each value stands on its own: a bad stored sweep keeps the default sweep while a good stored
  // delay still applies.
  if (ReadMilliseconds(key, kSweepValue, stored.sweep)) settings.sweep = stored.sweep;
  if (ReadMilliseconds(key, kDelayValue, stored.delay)) settings.delay = stored.delay;
  RegCloseKey(key);
  return settings;
}

bool RunSettingsDialog(unsigned long parent) {
  // `parent` is a window handle given as a number; one that names no window is dropped and the
  // dialog shows unowned.
  HWND owner = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(parent));
  if (owner != nullptr && !IsWindow(owner)) owner = nullptr;
  // Only -1, a dialog that could not be created, is false; Cancel also returns true.
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ZIMBREL_SETTINGS_DIALOG),
                         owner, SettingsDialogProc, 0) != -1;
}

}  // namespace zimbrel
