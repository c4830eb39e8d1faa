/* Waits for a window's first paint: polls the display every 5 ms for a viewable top-level window
 * with the given title and, once there is one, reads the page area (below any menu bar) straight
 * from the server until it holds more than 16 colours. A screenshot tool per poll costs more than
 * a frame, which would blur the figure by as much as it measures. Prints the milliseconds from
 * START_MS (milliseconds since the epoch, taken just before the program was started) to the paint
 * and to the moment the window was first viewable; -1 for what did not happen within TIMEOUT_MS.
 * Built and run by run.sh only.
 *   paint_wait TITLE START_MS [TIMEOUT_MS]   ->   "PAINT_MS MAPPED_MS" */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

static long long now_ms(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

static int title_is(Display* d, Window w, const char* title) {
  char* name = NULL;
  int same = 0;
  if (XFetchName(d, w, &name) && name) {
    same = strcmp(name, title) == 0;
    XFree(name);
  }
  return same;
}

/* The viewable window with this title under `w`, or 0. */
static Window find(Display* d, Window w, const char* title, int depth) {
  XWindowAttributes a;
  if (title_is(d, w, title) && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  if (depth > 3) return 0;
  Window root, parent, *kids = NULL;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n && !found; i++) found = find(d, kids[i], title, depth + 1);
    if (kids) XFree(kids);
  }
  return found;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

/* More than 16 distinct colours in the page area of `w` (every other pixel of it). */
static int painted(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return 0;
  int x = 20, y = 150, width = 1400, height = 700;
  if (a.width < x + 1 || a.height < y + 1) return 0;
  if (width > a.width - x) width = a.width - x;
  if (height > a.height - y) height = a.height - y;
  XImage* img = XGetImage(d, w, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long seen[17];
  int count = 0;
  for (int j = 0; j < height && count <= 16; j += 2) {
    for (int i = 0; i < width && count <= 16; i += 2) {
      unsigned long p = XGetPixel(img, i, j) & 0xffffff;
      int k = 0;
      while (k < count && seen[k] != p) k++;
      if (k == count) seen[count++] = p;
    }
  }
  XDestroyImage(img);
  return count > 16;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: paint_wait TITLE START_MS [TIMEOUT_MS]\n");
    return 2;
  }
  const char* title = argv[1];
  long long start = atoll(argv[2]);
  long long timeout = argc > 3 ? atoll(argv[3]) : 30000;
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    printf("-1 -1\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  long long mapped = -1;
  Window w = 0;
  struct timespec pause = {0, 5 * 1000 * 1000};
  while (now_ms() - start < timeout) {
    if (!w) {
      w = find(d, DefaultRootWindow(d), title, 0);
      if (w) mapped = now_ms() - start;
    }
    if (w && painted(d, w)) {
      printf("%lld %lld\n", now_ms() - start, mapped);
      return 0;
    }
    nanosleep(&pause, NULL);
  }
  printf("-1 %lld\n", mapped);
  return 1;
}
