/* The yardstick for zimbrel's launch: about the least an X client can do to
 * put a finished picture on the screen under a window manager. It reads a
 * binary PPM of the screen's size, converts it for the screen before it
 * makes the window, asks the window manager for a borderless full-screen
 * window, and puts the picture in at each Expose (through shared memory when
 * the server offers it). It then waits for a key, a click, a close or a
 * signal. With --override-redirect the window bypasses the window manager
 * altogether, asks it for nothing and is mapped by the server at once: the
 * floor under any X client that shows the picture.
 * Exit codes: 2 for bad arguments or a bad file, 1 for the display.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

static int Fail(int code, const char *what) {
  fprintf(stderr, "launch_minimal_client: %s\n", what);
  return code;
}

/* Reads "P6 W H 255" and the pixels; NULL on anything else. */
static unsigned char *ReadPpm(const char *path, int *width, int *height) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) return NULL;
  int maximum = 0;
  unsigned char *rgb = NULL;
  if (fscanf(file, "P6 %d %d %d", width, height, &maximum) == 3 &&
      maximum == 255 && *width > 0 && *height > 0 && fgetc(file) != EOF) {
    const size_t size = (size_t)*width * (size_t)*height * 3;
    rgb = malloc(size);
    if (rgb != NULL && fread(rgb, 1, size, file) != size) {
      free(rgb);
      rgb = NULL;
    }
  }
  fclose(file);
  return rgb;
}

static int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

/* Names the window, asks the window manager for a borderless full-screen
 * window from the first map, so that it places it once, and maps it.
 * Returns the atom of the manager's close. */
static Atom MapManaged(Display *display, Window window) {
  XClassHint class_hint = {"launch_minimal_client", "LaunchMinimalClient"};
  XSetClassHint(display, window, &class_hint);
  XStoreName(display, window, "launch_minimal_client");
  Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False),
                  XA_ATOM, 32, PropModeReplace, (unsigned char *)&fullscreen, 1);
  const long motif_hints[5] = {2 /* decorations */, 0, 0, 0, 0};
  const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display, window, motif, motif, 32, PropModeReplace,
                  (const unsigned char *)motif_hints, 5);
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &delete_window, 1);
  XMapWindow(display, window);
  return delete_window;
}

int main(int argc, char **argv) {
  const int override_redirect =
      argc > 1 && strcmp(argv[1], "--override-redirect") == 0;
  if (argc != 2 + override_redirect) {
    return Fail(2, "usage: launch_minimal_client [--override-redirect] PICTURE.ppm");
  }
  int width = 0;
  int height = 0;
  unsigned char *rgb = ReadPpm(argv[argc - 1], &width, &height);
  if (rgb == NULL) return Fail(2, "cannot read the PPM file");

  Display *display = XOpenDisplay(NULL);
  if (display == NULL) return Fail(1, "cannot open the display");
  const int screen = DefaultScreen(display);
  if (DisplayWidth(display, screen) != width ||
      DisplayHeight(display, screen) != height) {
    return Fail(2, "the picture is not the size of the screen");
  }
  Visual *visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if (visual->class != TrueColor || depth < 24) {
    return Fail(1, "needs a true-colour screen of depth 24 or more");
  }

  XShmSegmentInfo segment = {0};
  XImage *image = NULL;
  const int shared = XShmQueryExtension(display);
  if (shared) {
    image = XShmCreateImage(display, visual, depth, ZPixmap, NULL, &segment,
                            width, height);
    segment.shmid = shmget(IPC_PRIVATE,
                           (size_t)image->bytes_per_line * image->height,
                           IPC_CREAT | 0600);
    segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
    segment.readOnly = False;
    XShmAttach(display, &segment);
    XSync(display, False);
    /* Gone as soon as both sides detach, however the program ends. */
    shmctl(segment.shmid, IPC_RMID, NULL);
  } else {
    image = XCreateImage(display, visual, depth, ZPixmap, 0, NULL, width,
                         height, 32, 0);
    image->data = malloc((size_t)image->bytes_per_line * image->height);
  }
  if (image == NULL || image->data == NULL || image->bits_per_pixel != 32) {
    return Fail(1, "cannot make a 32-bit image for the screen");
  }
  const int red = Shift(visual->red_mask);
  const int green = Shift(visual->green_mask);
  const int blue = Shift(visual->blue_mask);
  for (int y = 0; y < height; ++y) {
    const unsigned char *from = rgb + (size_t)y * width * 3;
    uint32_t *to = (uint32_t *)(image->data + (size_t)y * image->bytes_per_line);
    for (int x = 0; x < width; ++x, from += 3) {
      to[x] = (uint32_t)from[0] << red | (uint32_t)from[1] << green |
              (uint32_t)from[2] << blue;
    }
  }
  free(rgb);

  XSetWindowAttributes attributes = {0};
  /* No background: the picture is the first thing the window shows. */
  attributes.background_pixmap = None;
  attributes.event_mask =
      ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask;
  attributes.override_redirect = override_redirect;
  const Window window = XCreateWindow(
      display, RootWindow(display, screen), 0, 0, (unsigned)width,
      (unsigned)height, 0, depth, InputOutput, visual,
      CWBackPixmap | CWEventMask | CWOverrideRedirect, &attributes);
  const GC gc = XCreateGC(display, window, 0, NULL);
  Atom delete_window = None;
  if (override_redirect) {
    XMapRaised(display, window);
    /* No manager gives it the keyboard: it takes it once it is viewable. */
    XSync(display, False);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  } else {
    delete_window = MapManaged(display, window);
  }

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case Expose:
        if (event.xexpose.count != 0) break;
        if (shared) {
          XShmPutImage(display, window, gc, image, 0, 0, 0, 0, (unsigned)width,
                       (unsigned)height, False);
        } else {
          XPutImage(display, window, gc, image, 0, 0, 0, 0, (unsigned)width,
                    (unsigned)height);
        }
        XFlush(display);
        break;
      case KeyPress:
      case ButtonPress:
        XCloseDisplay(display);
        return 0;
      case ClientMessage:
        if (delete_window != None &&
            (Atom)event.xclient.data.l[0] == delete_window) {
          XCloseDisplay(display);
          return 0;
        }
        break;
      default:
        break;
    }
  }
}
