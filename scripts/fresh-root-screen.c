/* The eyes and hand of scripts/fresh-root on an X server: `shot FILE` writes
 * the root window to FILE as a binary PPM, `key` presses and releases the
 * space bar. Built inside the fresh root, where Xlib and XTest are set up. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>

/* Scales one colour channel of a pixel to 0..255, whatever the visual's mask. */
static unsigned Channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long top = mask >> shift;
  return (unsigned)(((pixel & mask) >> shift) * 255 / top);
}

static int Shot(Display* display, const char* path) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height,
                            AllPlanes, ZPixmap);
  if (!image) {
    fprintf(stderr, "fresh-root-screen: cannot read the screen\n");
    return 1;
  }
  FILE* out = fopen(path, "wb");
  if (!out) {
    perror(path);
    return 1;
  }
  fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      fputc(Channel(pixel, image->red_mask), out);
      fputc(Channel(pixel, image->green_mask), out);
      fputc(Channel(pixel, image->blue_mask), out);
    }
  }
  XDestroyImage(image);
  return fclose(out) == 0 ? 0 : 1;
}

static int Key(Display* display) {
  KeyCode space = XKeysymToKeycode(display, XK_space);
  XTestFakeKeyEvent(display, space, True, CurrentTime);
  XTestFakeKeyEvent(display, space, False, CurrentTime);
  XSync(display, False);
  return 0;
}

int main(int argc, char** argv) {
  int shot = argc == 3 && strcmp(argv[1], "shot") == 0;
  int key = argc == 2 && strcmp(argv[1], "key") == 0;
  if (!shot && !key) {
    fprintf(stderr, "usage: fresh-root-screen shot FILE | key\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "fresh-root-screen: cannot open the display\n");
    return 1;
  }
  int status = shot ? Shot(display, argv[2]) : Key(display);
  XCloseDisplay(display);
  return status;
}
