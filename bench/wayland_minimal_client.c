/* The yardstick for zimbrel's launch on Wayland: about the least a client
 * can do to put finished pictures on the screen. It reads binary PPMs and
 * converts each into a shared-memory XRGB8888 buffer before it connects,
 * then makes either one full-screen xdg toplevel (the first picture) or,
 * with --overlay, one OVERLAY layer surface per output (the picture of that
 * output's mode), and attaches the picture at the first configure through a
 * viewport onto the logical size, which is exact wherever the surface
 * covers an output. It then waits for the end of the connection or a
 * signal. Exit codes: 2 for bad arguments or a bad file, 1 for the display.
 */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-client-protocol.h"
#include "xdg-shell-client-protocol.h"

/* Pictures are read from the files in argument order, each into its own memfd, before the client
   connects. Two roundtrips then bind the globals and fill each bound output's current mode. One
   surface is made per output, or a single surface for the window, and each is committed empty. Its
   first configure acknowledges and calls Show, which picks the Picture, makes its wl_buffer on
   first use, and attaches it through the viewport. All state lives in the static arrays and global
   pointers below; no call frees any of it. */
enum { kMostPictures = 8, kMostOutputs = 8 };

/* fd holds width * height * 4 bytes of XRGB8888 and stays open after ReadPicture for MakeBuffer;
   buffer stays NULL until Show first needs it, then serves every surface of that size. */
struct Picture {
  int width;
  int height;
  int fd;
  struct wl_buffer *buffer; /* made once connected */
};

/* width and height stay 0 until a mode event flagged current arrives, which happens during main's
   second roundtrip. */
struct Output {
  struct wl_output *output;
  int width; /* the current mode */
  int height;
};

/* output is NULL for the window, which makes PictureFor return the first picture whatever its
   size. */
struct Surface {
  struct wl_surface *surface;
  struct wp_viewport *viewport;
  struct Output *output; /* for an overlay */
};

static struct Picture pictures[kMostPictures];
static int picture_count;
static struct Output outputs[kMostOutputs];
static int output_count;
static struct Surface surfaces[kMostOutputs];
static struct wl_compositor *compositor;
static struct wl_shm *shm;
static struct wp_viewporter *viewporter;
static struct xdg_wm_base *wm_base;
static struct zwlr_layer_shell_v1 *layer_shell;

/* Returns the code so that main can return Fail(...) in one statement. */
static int Fail(int code, const char *what) {
  fprintf(stderr, "wayland_minimal_client: %s\n", what);
  return code;
}

/* Reads "P6 W H 255" and converts the pixels into a memfd; 0 on success. */
static int ReadPicture(const char *path, struct Picture *picture) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) return -1;
  int maximum = 0;
  int result = -1;
  if (fscanf(file, "P6 %d %d %d", &picture->width, &picture->height, &maximum) == 3 &&
      maximum == 255 && picture->width > 0 && picture->height > 0 && fgetc(file) != EOF) {
    /* Computed in size_t: for 3840x2160 this is 33177600 bytes. */
    const size_t size = (size_t)picture->width * (size_t)picture->height * 4;
    picture->fd = memfd_create("picture", MFD_CLOEXEC);
    uint8_t *pixels = MAP_FAILED;
    if (picture->fd >= 0 && ftruncate(picture->fd, (off_t)size) == 0) {
      pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, picture->fd, 0);
    }
    /* The file's pixels are 3 bytes each: 24883200 for 3840x2160. */
    const size_t rgb_size = size / 4 * 3;
    uint8_t *rgb = malloc(rgb_size);
    if (pixels != MAP_FAILED && rgb != NULL && fread(rgb, 1, rgb_size, file) == rgb_size) {
      /* XRGB8888 is a little-endian 32-bit value, so its bytes in memory are blue, green, red,
         padding. This is why R and B swap places. */
      for (size_t from = 0, to = 0; to < size; from += 3, to += 4) {
        pixels[to] = rgb[from + 2];
        pixels[to + 1] = rgb[from + 1];
        pixels[to + 2] = rgb[from];
        pixels[to + 3] = 0;
      }
      result = 0;
    }
    free(rgb);
    /* Unmapping leaves the pixels in the memfd, where MakeBuffer's pool finds them. */
    if (pixels != MAP_FAILED) munmap(pixels, size);
  }
  fclose(file);
  return result;
}

/* The pool covers the whole memfd at offset 0. The buffer keeps the memory usable after the pool
   is destroyed, so the pool can go at once. */
static void MakeBuffer(struct Picture *picture) {
  const int stride = picture->width * 4;
  struct wl_shm_pool *pool = wl_shm_create_pool(shm, picture->fd, stride * picture->height);
  picture->buffer = wl_shm_pool_create_buffer(pool, 0, picture->width, picture->height,
                                              stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
}

/* The picture for a size, or the first for any size (the window's). */
static struct Picture *PictureFor(const struct Output *output) {
  for (int i = 0; output != NULL && i < picture_count; ++i) {
    if (pictures[i].width == output->width && pictures[i].height == output->height) {
      return &pictures[i];
    }
  }
  return output == NULL ? &pictures[0] : NULL;
}

/* A size of 0x0 leaves it to the client (sway's first configure of a
 * window): the picture at its own size, which the compositor then makes
 * full screen. */
static void Show(struct Surface *surface, int width, int height) {
  /* The viewport maps the whole buffer onto the configured logical size. For example, a 3840x2160
     picture on an output at scale 2 is configured as 1920x1080, and is shown pixel for pixel. */
  struct Picture *picture = PictureFor(surface->output);
  if (picture == NULL) return;
  if (picture->buffer == NULL) MakeBuffer(picture);
  if (width > 0 && height > 0) wp_viewport_set_destination(surface->viewport, width, height);
  wl_surface_attach(surface->surface, picture->buffer, 0, 0);
  /* Damage is in buffer coordinates, so the whole picture is marked at its own size, whatever the
     destination. */
  wl_surface_damage_buffer(surface->surface, 0, 0, picture->width, picture->height);
  wl_surface_commit(surface->surface);
}

static void OnLayerConfigure(void *data, struct zwlr_layer_surface_v1 *layer_surface,
                             uint32_t serial, uint32_t width, uint32_t height) {
  /* The ack must come before the commit in Show, or the commit would not answer this configure. */
  zwlr_layer_surface_v1_ack_configure(layer_surface, serial);
  /* data is the Surface passed to add_listener in main. */
  Show(data, (int)width, (int)height);
}
/* A closed layer surface is left as it is; the client keeps waiting. */
static void OnLayerClosed(void *data, struct zwlr_layer_surface_v1 *layer_surface) {
  (void)data;
  (void)layer_surface;
}
static const struct zwlr_layer_surface_v1_listener kLayerListener = {OnLayerConfigure,
                                                                      OnLayerClosed};

static int window_width;
static int window_height;
/* xdg_toplevel.configure comes before the xdg_surface.configure that ends the sequence. The size
   kept here is therefore ready when OnSurfaceConfigure calls Show. */
static void OnToplevelConfigure(void *data, struct xdg_toplevel *toplevel, int32_t width,
                                int32_t height, struct wl_array *states) {
  (void)data;
  (void)toplevel;
  (void)states;
  window_width = width;
  window_height = height;
}
/* The compositor asking to close the window ends the process with status 0. */
static void OnToplevelClose(void *data, struct xdg_toplevel *toplevel) {
  (void)data;
  (void)toplevel;
  exit(0);
}
static void OnToplevelBounds(void *data, struct xdg_toplevel *toplevel, int32_t width,
                             int32_t height) {
  (void)data;
  (void)toplevel;
  (void)width;
  (void)height;
}
static void OnToplevelCapabilities(void *data, struct xdg_toplevel *toplevel,
                                   struct wl_array *capabilities) {
  (void)data;
  (void)toplevel;
  (void)capabilities;
}
static const struct xdg_toplevel_listener kToplevelListener = {
    OnToplevelConfigure, OnToplevelClose, OnToplevelBounds, OnToplevelCapabilities};

static void OnSurfaceConfigure(void *data, struct xdg_surface *xdg_surface, uint32_t serial) {
  xdg_surface_ack_configure(xdg_surface, serial);
  Show(data, window_width, window_height);
}
static const struct xdg_surface_listener kSurfaceListener = {OnSurfaceConfigure};

/* Answering each ping keeps the compositor from treating the client as unresponsive. */
static void OnPing(void *data, struct xdg_wm_base *base, uint32_t serial) {
  (void)data;
  xdg_wm_base_pong(base, serial);
}
static const struct xdg_wm_base_listener kWmBaseListener = {OnPing};

static void OnGeometry(void *data, struct wl_output *output, int32_t x, int32_t y,
                       int32_t physical_width, int32_t physical_height, int32_t subpixel,
                       const char *make, const char *model, int32_t transform) {
  (void)data, (void)output, (void)x, (void)y, (void)physical_width, (void)physical_height;
  (void)subpixel, (void)make, (void)model, (void)transform;
}
/* Only the mode flagged current is kept, even if the output lists others. data is the Output slot
   that OnGlobal passed. */
static void OnMode(void *data, struct wl_output *output, uint32_t flags, int32_t width,
                   int32_t height, int32_t refresh) {
  (void)output;
  (void)refresh;
  struct Output *self = data;
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    self->width = width;
    self->height = height;
  }
}
static void OnDone(void *data, struct wl_output *output) {
  (void)data;
  (void)output;
}
static void OnScale(void *data, struct wl_output *output, int32_t factor) {
  (void)data;
  (void)output;
  (void)factor;
}
/* Bound at version 2: name and description never come. */
static const struct wl_output_listener kOutputListener = {OnGeometry, OnMode, OnDone, OnScale,
                                                          NULL, NULL};

static void OnGlobal(void *data, struct wl_registry *registry, uint32_t name,
                     const char *interface, uint32_t version) {
  (void)data;
  /* Version 4 is required because Show uses wl_surface.damage_buffer, which starts at that
     version. */
  if (strcmp(interface, wl_compositor_interface.name) == 0 && version >= 4) {
    compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, wp_viewporter_interface.name) == 0) {
    viewporter = wl_registry_bind(registry, name, &wp_viewporter_interface, 1);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    xdg_wm_base_add_listener(wm_base, &kWmBaseListener, NULL);
  } else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
    layer_shell = wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1);
  } else if (strcmp(interface, wl_output_interface.name) == 0 && output_count < kMostOutputs) {
    struct Output *output = &outputs[output_count++];
    output->output = wl_registry_bind(registry, name, &wl_output_interface, 2);
    wl_output_add_listener(output->output, &kOutputListener, output);
  }
}
static void OnGlobalRemove(void *data, struct wl_registry *registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}
static const struct wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

/* Uses the surface slot at index, with no bounds check. compositor and viewporter must already be
   bound, which main checks before calling. */
static struct Surface *NewSurface(int index) {
  struct Surface *surface = &surfaces[index];
  surface->surface = wl_compositor_create_surface(compositor);
  surface->viewport = wp_viewporter_get_viewport(viewporter, surface->surface);
  return surface;
}

int main(int argc, char **argv) {
  /* overlay is 0 or 1 and is used as an offset. With "--overlay a.ppm b.ppm", argc is 4 and the
     pictures are argv[2] and argv[3]. */
  const int overlay = argc > 1 && strcmp(argv[1], "--overlay") == 0;
  if (argc < 2 + overlay || argc - 1 - overlay > kMostPictures) {
    return Fail(2, "usage: wayland_minimal_client [--overlay] PICTURE.ppm...");
  }
  for (int i = 1 + overlay; i < argc; ++i) {
    if (ReadPicture(argv[i], &pictures[picture_count++]) != 0) {
      return Fail(2, "cannot read a PPM file");
    }
  }

  struct wl_display *display = wl_display_connect(NULL);
  if (display == NULL) return Fail(1, "cannot connect to the Wayland display");
  wl_registry_add_listener(wl_display_get_registry(display), &kRegistryListener, NULL);
  /* The first roundtrip delivers the globals and binds the outputs. */
  wl_display_roundtrip(display);
  /* The second roundtrip delivers the mode events of the outputs bound by the first. */
  wl_display_roundtrip(display);
  if (compositor == NULL || shm == NULL || viewporter == NULL ||
      (overlay ? layer_shell == NULL : wm_base == NULL)) {
    return Fail(1, "the compositor lacks a global this client needs");
  }
  /* With no outputs bound, no surface is made and the loop below only waits. */
  if (overlay) {
    for (int i = 0; i < output_count; ++i) {
      struct Surface *surface = NewSurface(i);
      surface->output = &outputs[i];
      struct zwlr_layer_surface_v1 *layer_surface = zwlr_layer_shell_v1_get_layer_surface(
          layer_shell, surface->surface, outputs[i].output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
          "screensaver");
      /* 15 sets all four anchor bits (top 1, bottom 2, left 4, right 8). With no size set, this
         asks the compositor for the whole output. */
      zwlr_layer_surface_v1_set_anchor(layer_surface, 15);
      /* -1 keeps the surface from being moved aside for other surfaces' exclusive zones. */
      zwlr_layer_surface_v1_set_exclusive_zone(layer_surface, -1);
      zwlr_layer_surface_v1_add_listener(layer_surface, &kLayerListener, surface);
      /* A commit with no buffer asks for the first configure. Attaching before it would be a
         protocol error. */
      wl_surface_commit(surface->surface);
    }
  } else {
    struct Surface *surface = NewSurface(0);
    struct xdg_surface *xdg_surface = xdg_wm_base_get_xdg_surface(wm_base, surface->surface);
    xdg_surface_add_listener(xdg_surface, &kSurfaceListener, surface);
    struct xdg_toplevel *toplevel = xdg_surface_get_toplevel(xdg_surface);
    xdg_toplevel_add_listener(toplevel, &kToplevelListener, NULL);
    /* A NULL output leaves the choice of output to the compositor. */
    xdg_toplevel_set_fullscreen(toplevel, NULL);
    wl_surface_commit(surface->surface);
  }
  /* wl_display_dispatch blocks for events and returns -1 once the connection ends. */
  while (wl_display_dispatch(display) != -1) {
  }
  return 0;
}
