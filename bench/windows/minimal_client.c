/* The yardstick for zimbrel.exe's launch: about the least a Win32 program can
 * do to put a finished picture on the screen. It reads a binary PPM of the
 * screen's size into a 32-bit top-down DIB, the layout of the screen, before
 * it makes its window; makes one borderless pop-up over the whole screen, a
 * tool window as zimbrel's is; and copies the DIB in at each WM_PAINT. It
 * then waits for a key or a left click. Its manifest declares DPI awareness
 * as zimbrel's does, so that both get the screen's physical pixels.
 * Exit codes: 2 for bad arguments or a bad file, 1 for the window.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static BITMAPINFO info;
static uint32_t *pixels;

static int Fail(int code, const char *what) {
  fprintf(stderr, "wine-minimal-client: %s\n", what);
  return code;
}

/* Reads "P6 W H 255" and the pixels straight into a DIB of 4 bytes a pixel,
 * then spreads them out from the last one back, so that no second copy of
 * the picture is ever held. NULL on anything else. */
static uint32_t *ReadPpm(const char *path, int *width, int *height) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) return NULL;
  int maximum = 0;
  uint32_t *dib = NULL;
  if (fscanf(file, "P6 %d %d %d", width, height, &maximum) == 3 &&
      maximum == 255 && *width > 0 && *height > 0 && fgetc(file) != EOF) {
    const size_t count = (size_t)*width * (size_t)*height;
    dib = malloc(count * 4);
    if (dib != NULL && fread(dib, 3, count, file) != count) {
      free(dib);
      dib = NULL;
    }
  }
  fclose(file);
  if (dib == NULL) return NULL;
  const unsigned char *rgb = (const unsigned char *)dib;
  for (size_t i = (size_t)*width * (size_t)*height; i-- > 0;) {
    const unsigned char *from = rgb + i * 3;
    /* Pixel i's 3 bytes lie at or before its 4: read before written. */
    dib[i] = (uint32_t)from[0] << 16 | (uint32_t)from[1] << 8 | from[2];
  }
  return dib;
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC context = BeginPaint(window, &paint);
      const int width = info.bmiHeader.biWidth;
      const int height = -info.bmiHeader.biHeight;
      SetDIBitsToDevice(context, 0, 0, (DWORD)width, (DWORD)height, 0, 0, 0,
                        (UINT)height, pixels, &info, DIB_RGB_COLORS);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      /* The picture covers the window: nothing to paint under it. */
      return 1;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line,
                   int show) {
  (void)previous;
  (void)command_line;
  (void)show;
  if (__argc != 2) return Fail(2, "usage: wine-minimal-client PICTURE.ppm");
  int width = 0;
  int height = 0;
  pixels = ReadPpm(__argv[1], &width, &height);
  if (pixels == NULL) return Fail(2, "cannot read the PPM file");
  if (width != GetSystemMetrics(SM_CXSCREEN) ||
      height != GetSystemMetrics(SM_CYSCREEN)) {
    return Fail(2, "the picture is not the size of the screen");
  }
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height; /* top-down, as the file */
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;

  WNDCLASSA window_class = {0};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
  window_class.lpszClassName = "WineMinimalClient";
  if (RegisterClassA(&window_class) == 0) return Fail(1, "cannot register the class");
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, "WineMinimalClient",
                                "wine-minimal-client", WS_POPUP, 0, 0, width,
                                height, NULL, NULL, instance, NULL);
  if (window == NULL) return Fail(1, "cannot make the window");
  ShowWindow(window, SW_SHOW);
  /* Wine 8 gives a tool window no keyboard when an X window manager maps
   * it: it takes the keyboard itself, as zimbrel does. */
  SetForegroundWindow(window);

  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
