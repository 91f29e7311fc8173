/* A stand-in for the screen-saver settings' preview pane: a window with a
 * pane of the given size, the saver started on it as "SAVER /p HWND", then
 * the pane destroyed, as when the settings close. Prints what it saw, one
 * line each, and exits with 0 only when the saver filled the pane with a
 * window of its own and ended with 0 once the pane was gone.
 *   preview_pane.exe SAVER WIDTH HEIGHT
 * Exit codes: 1 for what the saver did wrong, 2 for bad arguments. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

static LRESULT CALLBACK PaneProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(window, message, wparam, lparam);
}

/* Handles the messages of this thread for a while, as a settings dialog
 * would while the saver runs. */
static void Pump(DWORD milliseconds) {
  const DWORD end = GetTickCount() + milliseconds;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    const DWORD now = GetTickCount();
    if ((LONG)(end - now) <= 0) return;
    MsgWaitForMultipleObjects(0, NULL, FALSE, end - now, QS_ALLINPUT);
  }
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int width = atoi(argv[2]);
  const int height = atoi(argv[3]);
  if (width <= 0 || height <= 0) return 2;

  WNDCLASSA pane_class = {0};
  pane_class.lpfnWndProc = PaneProc;
  pane_class.hInstance = GetModuleHandleA(NULL);
  pane_class.lpszClassName = "PreviewPane";
  RegisterClassA(&pane_class);
  HWND frame = CreateWindowExA(0, "PreviewPane", "Preview", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               40, 40, width + 80, height + 80, NULL, NULL, NULL, NULL);
  HWND pane = CreateWindowExA(0, "PreviewPane", "", WS_CHILD | WS_VISIBLE, 20, 20, width, height,
                              frame, NULL, NULL, NULL);
  if (frame == NULL || pane == NULL) return 1;

  char command[1024];
  snprintf(command, sizeof command, "\"%s\" /p %llu", argv[1],
           (unsigned long long)(ULONG_PTR)pane);
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    printf("cannot start %s\n", argv[1]);
    return 1;
  }

  HWND child = NULL;
  for (int i = 0; i < 200 && child == NULL; ++i) {
    Pump(50);
    child = FindWindowExA(pane, NULL, "Zimbrel", NULL);
  }
  int ok = child != NULL;
  if (child != NULL) {
    RECT area;
    GetClientRect(child, &area);
    printf("child %ldx%ld\n", area.right - area.left, area.bottom - area.top);
    ok = area.right - area.left == width && area.bottom - area.top == height;
  } else {
    printf("no child window in the pane\n");
  }
  Pump(500);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process.hProcess, &code);
  if (code != STILL_ACTIVE) {
    printf("ended before the pane went, with %lu\n", code);
    ok = 0;
  }

  DestroyWindow(frame);
  DWORD waited = WAIT_TIMEOUT;
  for (int i = 0; i < 100 && waited == WAIT_TIMEOUT; ++i) {
    Pump(50);
    waited = WaitForSingleObject(process.hProcess, 0);
  }
  if (waited != WAIT_OBJECT_0) {
    printf("still running after the pane went\n");
    TerminateProcess(process.hProcess, 3);
    return 1;
  }
  GetExitCodeProcess(process.hProcess, &code);
  printf("exit %lu\n", code);
  return ok && code == 0 ? 0 : 1;
}
