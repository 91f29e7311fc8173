/* Changes the resolution of the primary display, as a game or the display
 * settings do, so that every program gets WM_DISPLAYCHANGE.
 *   set_resolution.exe WIDTH HEIGHT
 * Exit codes: 0 when the mode was set, 1 when it was refused, 2 for bad
 * arguments. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  DEVMODEA mode;
  ZeroMemory(&mode, sizeof mode);
  mode.dmSize = sizeof mode;
  mode.dmPelsWidth = (DWORD)atoi(argv[1]);
  mode.dmPelsHeight = (DWORD)atoi(argv[2]);
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  const LONG result = ChangeDisplaySettingsExA(NULL, &mode, NULL, CDS_UPDATEREGISTRY, NULL);
  printf("%ld\n", result);
  return result == DISP_CHANGE_SUCCESSFUL ? 0 : 1;
}
