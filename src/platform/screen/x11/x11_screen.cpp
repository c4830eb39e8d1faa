// X11 backend of the screen facility.
// Implements: monitors from XRandR 1.5 (the root window when RandR names none; the monitor at the
// origin counts as primary when the server marks none), managed windows from the EWMH
// `_NET_CLIENT_LIST_STACKING` (the root's mapped children without a window manager), frames
// widened by `_NET_FRAME_EXTENTS`, owners from `_NET_WM_PID`, virtual desktops, window types,
// WM_CLASS, the active window, MIT-SCREEN-SAVER state, capture through one long-lived XShm
// segment per connection (XGetImage where XShm is missing), executables from /proc/<pid>/exe.
// Lacks: per-monitor capture of windows that a compositor redirects off screen.
//
// Xlib's default handlers end the process on a protocol error or a lost connection. Errors on
// this backend's connection are trapped and counted; a lost connection is marked broken and
// reopened on the next call, so a server that goes away mid-capture gives a sentence.

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <sys/ipc.h>
#include <sys/shm.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/screen/x11/x11_screen.h"

namespace corvu::screen {
namespace {

constexpr const char* kCopyRefused = "Windows refused to copy the screen (a protected window may be on it).";
constexpr const char* kNoScreen = "Windows would not hand over the screen for capture.";
constexpr const char* kNoSurface = "Windows could not create a capture surface.";
constexpr const char* kNoBitmap = "Windows could not allocate the capture bitmap.";

// Connections of this backend, so the process-wide handlers can tell our errors from a
// toolkit's and pass the latter on.
std::mutex g_handlers_mutex;
// connection() adds an entry after opening and disconnect() removes it after closing. The mutex is
// held only around the list itself, never across an Xlib call, so a handler that runs inside such
// a call can take it.
std::vector<Display*> g_ours;
XErrorHandler g_previous_error_handler = nullptr;
XIOErrorHandler g_previous_io_handler = nullptr;
// Only ever grows: callers note the value before a request and compare afterwards. Per thread,
// because Xlib runs the handler on the thread that meets the error, so trouble on another thread
// does not spoil the comparison.
thread_local int t_errors = 0;

bool is_ours(Display* dpy) {
  std::lock_guard lock(g_handlers_mutex);
  return std::find(g_ours.begin(), g_ours.end(), dpy) != g_ours.end();
}

// For our connections the error is only counted. The Xlib call that caused it then reports failure
// through its own return value, or the caller sees the changed count.
int on_x_error(Display* dpy, XErrorEvent* event) {
  if (is_ours(dpy)) {
    ++t_errors;
    return 0;
  }
  return g_previous_error_handler ? g_previous_error_handler(dpy, event) : 0;
}

int on_io_error(Display* dpy) {
  // Ours: return, and let the exit handler below keep the process alive.
  if (is_ours(dpy)) return 0;
  return g_previous_io_handler ? g_previous_io_handler(dpy) : 0;
}

// Xlib calls this after on_io_error returned, in place of its default, which ends the process.
// `broken` is the broken_ member of the X11Screen that opened the connection; it is set inside an
// Xlib call made under that object's mutex_, so it needs no lock of its own.
void on_io_exit(Display*, void* broken) { *static_cast<bool*>(broken) = true; }

// Xlib has one handler of each kind for the whole process. Installing twice would save on_x_error
// as its own predecessor, and a toolkit's error would then recurse without end.
void install_handlers_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous_error_handler = XSetErrorHandler(on_x_error);
    g_previous_io_handler = XSetIOErrorHandler(on_io_error);
  });
}

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

// `count` is in items of `format` bits, not in bytes: two format-32 items are two C longs, 16
// bytes where a long has 8.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  std::unique_ptr<unsigned char, XFreeDeleter> data;
};

// Asks for the whole property at once (the length is in 32-bit units), so `after` is not looked
// at. nullopt means that the window or the property is missing. A property that exists but is
// empty, or has another type than asked for, comes back with count 0.
std::optional<Property> read_property(Display* dpy, Window w, Atom name, Atom type) {
  Property p;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  int status =
      XGetWindowProperty(dpy, w, name, 0, LONG_MAX / 4, False, type, &p.type, &p.format, &p.count, &after, &raw);
  // Taken over before the checks, so that each return below frees it.
  p.data.reset(raw);
  if (status != Success || p.type == None || !p.data) return std::nullopt;
  return p;
}

// Format-32 properties arrive as arrays of C long, whatever the server's word size.
std::vector<unsigned long> longs(const std::optional<Property>& p) {
  std::vector<unsigned long> out;
  // A missing property and one of another format both give an empty list, so callers only test for
  // emptiness.
  if (!p || p->format != 32) return out;
  const auto* v = reinterpret_cast<const unsigned long*>(p->data.get());
  out.assign(v, v + p->count);
  return out;
}

// The calls that need the server lock mutex_, fetch the connection through connection() and give
// an empty answer or an error when there is none. The private helpers expect mutex_ to be held and
// must not lock it again, as it is not recursive. process_image_path uses no connection and takes
// no lock.
class X11Screen final : public Screen {
 public:
  ~X11Screen() override {
    std::lock_guard lock(mutex_);
    disconnect();
  }

  std::vector<Monitor> monitors() override {
    std::lock_guard lock(mutex_);
    Display* dpy = connection();
    if (!dpy) return {};
    std::vector<Monitor> out;
    int rr_event = 0, rr_error = 0, major = 0, minor = 0;
    // XRRGetMonitors came with version 1.5, so a server with 1.4 goes to the root window fallback
    // below.
    if (XRRQueryExtension(dpy, &rr_event, &rr_error) && XRRQueryVersion(dpy, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
      int count = 0;
      XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
      for (int i = 0; info && i < count; ++i)
        out.push_back(Monitor{PixelRect{info[i].x, info[i].y, info[i].width, info[i].height}, info[i].primary != 0,
                              static_cast<std::uint32_t>(info[i].name)});
      if (info) XRRFreeMonitors(info);
    }
    // Must come before the fallback: the root window's size is read from data that Xlib keeps
    // locally, so a lost connection would otherwise be answered with a monitor that looks real.
    if (broken_) return {};
    if (out.empty()) {
      ::Screen* s = DefaultScreenOfDisplay(dpy);
      out.push_back(Monitor{PixelRect{0, 0, WidthOfScreen(s), HeightOfScreen(s)}, true,
                            static_cast<std::uint32_t>(DefaultRootWindow(dpy))});
    }
    bool any_primary = std::any_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
    // With unmarked monitors at (1920, 0) and (0, 0) the second becomes primary; when none is at
    // the origin, the first does. `out` has at least one entry here because of the fallback above.
    if (!any_primary) {
      auto origin =
          std::find_if(out.begin(), out.end(), [](const Monitor& m) { return m.rect.x == 0 && m.rect.y == 0; });
      (origin != out.end() ? *origin : out.front()).primary = true;
    }
    return out;
  }

  // Answers from the topmost window down, by walking the bottom-to-top stack backwards. Windows
  // that vanish during the walk are left out.
  std::vector<WindowFacts> windows() override {
    std::lock_guard lock(mutex_);
    Display* dpy = connection();
    if (!dpy) return {};
    Window root = DefaultRootWindow(dpy);
    std::vector<Window> stack;  // bottom to top
    auto list = read_property(dpy, root, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    // This list is ordered by the age of the windows, not by stacking, so with it the newest
    // window comes first.
    if (!list) list = read_property(dpy, root, atom("_NET_CLIENT_LIST"), XA_WINDOW);
    if (list) {
      for (auto v : longs(list)) stack.push_back(static_cast<Window>(v));
    } else {
      Window r = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(dpy, root, &r, &parent, &children, &n)) stack.assign(children, children + n);
      if (children) XFree(children);
    }
    auto current_desktop = longs(read_property(dpy, root, atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL));
    std::vector<WindowFacts> out;
    for (auto it = stack.rbegin(); it != stack.rend() && !broken_; ++it) {
      Window w = *it;
      XWindowAttributes attrs;
      // The window may have closed since the list was read; the resulting error is trapped by
      // on_x_error and the call returns 0.
      if (!XGetWindowAttributes(dpy, w, &attrs)) continue;
      // Needed only for the raw children of the root, which also include input-only windows and
      // the menus and tooltips that bypass a window manager.
      if (!list && (attrs.c_class != InputOutput || attrs.override_redirect)) continue;
      WindowFacts f;
      f.id = w;
      f.pid = pid_of(dpy, w);
      f.title = title_of(dpy, w);
      int rx = 0, ry = 0;
      Window child = 0;
      // A window manager usually puts the client inside a frame window, so attrs.x and attrs.y may
      // be relative to that frame. Translating the client's corner (0, 0) gives its place on the
      // root window instead.
      if (XTranslateCoordinates(dpy, w, root, 0, 0, &rx, &ry, &child)) {
        auto ext = longs(read_property(dpy, w, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL));
        long left = 0, right = 0, top = 0, bottom = 0;
        // The order is left, right, top, bottom. A client of 800x600 at (102, 130) with extents 2,
        // 2, 30, 2 gets a frame of 804x632 at (100, 100). Without the property the frame is the
        // client area itself.
        if (ext.size() == 4) {
          left = static_cast<long>(ext[0]);
          right = static_cast<long>(ext[1]);
          top = static_cast<long>(ext[2]);
          bottom = static_cast<long>(ext[3]);
        }
        f.frame =
            PixelRect{static_cast<int>(rx - left), static_cast<int>(ry - top),
                      static_cast<int>(attrs.width + left + right), static_cast<int>(attrs.height + top + bottom)};
      }
      // Both tests are needed, as a window manager may keep a minimized window mapped and only
      // mark it hidden.
      f.viewable = attrs.map_state == IsViewable && !has_state(dpy, w, "_NET_WM_STATE_HIDDEN");
      auto desktop = longs(read_property(dpy, w, atom("_NET_WM_DESKTOP"), XA_CARDINAL));
      f.other_desktop = !desktop.empty() && !current_desktop.empty() && desktop[0] != 0xFFFFFFFFul &&
                        (desktop[0] & 0xFFFFFFFFul) != current_desktop[0];
      f.tool = is_tool(dpy, w);
      XClassHint hint{nullptr, nullptr};
      // The two strings are separate allocations, each of which may be null and has to be freed on
      // its own.
      if (XGetClassHint(dpy, w, &hint)) {
        if (hint.res_name) f.wm_instance = hint.res_name;
        if (hint.res_class) f.wm_class = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      out.push_back(std::move(f));
    }
    return out;
  }

  std::optional<std::uint64_t> active_window() override {
    std::lock_guard lock(mutex_);
    Display* dpy = connection();
    if (!dpy) return std::nullopt;
    auto v = longs(read_property(dpy, DefaultRootWindow(dpy), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW));
    // The window manager writes 0 when no window has the focus.
    if (v.empty() || v[0] == 0) return std::nullopt;
    return static_cast<std::uint64_t>(v[0]);
  }

  std::uint32_t window_pid(std::uint64_t window) override {
    std::lock_guard lock(mutex_);
    Display* dpy = connection();
    if (!dpy) return 0;
    return pid_of(dpy, static_cast<Window>(window));
  }

  // A missing extension, a failed query and a lost connection all answer false, the same as a
  // saver that is off or disabled.
  bool screen_saver_active() override {
    std::lock_guard lock(mutex_);
    Display* dpy = connection();
    if (!dpy) return false;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(dpy, &event, &error)) return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return false;
    bool on = XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info) && info->state == ScreenSaverOn;
    XFree(info);
    return on;
  }

  // Gets an XImage by one of two ways, the shared segment or XGetImage, and convert() turns it
  // into RGBA. The result is a copy, so the next capture may overwrite the segment.
  Result<Pixels> capture(const PixelRect& rect) override {
    std::lock_guard lock(mutex_);
    // Also guards the casts to unsigned below, where a width of -1 would become 4294967295.
    if (rect.width <= 0 || rect.height <= 0) return Error("That display has no size to capture.");
    Display* dpy = connection();
    if (!dpy) return Error(kNoScreen);
    Window root = DefaultRootWindow(dpy);
    Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
    int depth = DefaultDepth(dpy, DefaultScreen(dpy));
    const auto w = static_cast<unsigned>(rect.width), h = static_cast<unsigned>(rect.height);
    int errors_before = t_errors;

    XImage* image = nullptr;
    bool shm_image = false;
    if (shm_available_) {
      image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm_, w, h);
      if (!image) return Error(kNoSurface);
      // Xlib chooses the row length, padding included, so the size comes from the image: 1920x1080
      // with 7680 bytes per row needs 8294400 bytes.
      std::size_t need = std::size_t(image->bytes_per_line) * h;
      if (!ensure_segment(dpy, need)) {
        XDestroyImage(image);
        return Error(kNoBitmap);
      }
      image->data = shm_.shmaddr;
      shm_image = true;
      // A rectangle that reaches beyond the screen is a protocol error in X11 and ends here too.
      // broken_ is tested so that a lost connection gets its own message.
      if (!XShmGetImage(dpy, root, image, rect.x, rect.y, AllPlanes) || t_errors != errors_before || broken_) {
        image->data = nullptr;
        XDestroyImage(image);
        return Error(broken_ ? kNoScreen : kCopyRefused);
      }
    } else {
      image = XGetImage(dpy, root, rect.x, rect.y, w, h, AllPlanes, ZPixmap);
      if (!image || t_errors != errors_before || broken_) {
        if (image) XDestroyImage(image);
        return Error(broken_ ? kNoScreen : kCopyRefused);
      }
    }

    Pixels out;
    out.width = w;
    out.height = h;
    convert(image, out);
    if (shm_image) image->data = nullptr;  // the segment is ours, not the image's
    XDestroyImage(image);
    return out;
  }

  // The overload with an error code does not throw: a process that has ended, or whose link we may
  // not read, gives nullopt.
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    if (pid == 0) return std::nullopt;
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec || target.empty()) return std::nullopt;
    return target.string();
  }

 private:
  // The open connection, reopened after the server went away; null when none can be opened.
  Display* connection() {
    // A broken connection is replaced only here, at the start of a call. Closing it where the
    // break shows would leave the running method with a dangling `dpy`.
    if (dpy_ && broken_) disconnect();
    if (!dpy_) {
      install_handlers_once();
      dpy_ = XOpenDisplay(nullptr);
      if (!dpy_) return nullptr;
      {
        std::lock_guard lock(g_handlers_mutex);
        g_ours.push_back(dpy_);
      }
      broken_ = false;
      // Set per connection, so each reopened one needs it again. Xlib keeps the address of
      // broken_, so this object must stay in place while the connection is open.
      XSetIOErrorExitHandler(dpy_, on_io_exit, &broken_);
      shm_available_ = XShmQueryExtension(dpy_) == True;
    }
    return dpy_;
  }

  // The order matters: detaching needs a live server and is skipped on a broken connection, while
  // our own mapping is released in either case.
  void disconnect() {
    if (!dpy_) return;
    if (shm_.shmaddr) {
      if (!broken_) XShmDetach(dpy_, &shm_);
      shmdt(shm_.shmaddr);
      shm_ = XShmSegmentInfo{};
      segment_size_ = 0;
    }
    // Closed while still listed in g_ours, because closing flushes pending requests and their late
    // errors must still reach our handler as ours.
    XCloseDisplay(dpy_);
    {
      std::lock_guard lock(g_handlers_mutex);
      g_ours.erase(std::remove(g_ours.begin(), g_ours.end(), dpy_), g_ours.end());
    }
    // Atom numbers belong to one server run; a restarted server may give the same names other
    // numbers.
    atoms_.clear();
    dpy_ = nullptr;
    broken_ = false;
  }

  // One shared segment per connection, grown when a larger monitor is captured.
  bool ensure_segment(Display* dpy, std::size_t need) {
    // The segment never shrinks while the connection lasts: after a capture that needed 33177600
    // bytes (3840x2160), one that needs 8294400 reuses it.
    if (shm_.shmaddr && segment_size_ >= need) return true;
    if (shm_.shmaddr) {
      XShmDetach(dpy, &shm_);
      // The old segment is already marked for removal, but its memory is freed only after both
      // sides let go. The sync makes the server do so before the new one is requested.
      XSync(dpy, False);
      shmdt(shm_.shmaddr);
      shm_ = XShmSegmentInfo{};
      segment_size_ = 0;
    }
    int id = shmget(IPC_PRIVATE, need, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    // shmat reports failure as -1, not as null. With nobody attached, the segment would outlive
    // the process unless it is removed here.
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    shm_.shmid = id;
    shm_.shmaddr = static_cast<char*>(addr);
    shm_.readOnly = False;
    int errors_before = t_errors;
    // XShmAttach only queues a request. The sync brings a refusal by the server into t_errors
    // before the comparison, and makes sure that the server has attached before the segment is
    // marked for removal.
    bool attached = XShmAttach(dpy, &shm_) && (XSync(dpy, False), t_errors == errors_before) && !broken_;
    // Marked for removal now: the segment goes away with the last detach, also after a crash.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(shm_.shmaddr);
      // Cleared so that no later call takes the unmapped address for a usable segment.
      shm_ = XShmSegmentInfo{};
      return false;
    }
    segment_size_ = need;
    return true;
  }

  // Fills out.rgba (empty on entry) from the image. The common layout is appended row by row
  // and converted in place while the row is in cache: one pass over the pixels, no zero fill.
  static void convert(XImage* image, Pixels& out) {
    // True for pixels that lie in memory as the bytes B, G, R, X on a little-endian machine, the
    // only layout that bgrx_row_to_rgba understands.
    const bool fast = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                      image->blue_mask == 0xFF && image->byte_order == LSBFirst &&
                      std::endian::native == std::endian::little;
    const std::size_t row_bytes = std::size_t(out.width) * 4;
    if (fast) {
      out.rgba.reserve(row_bytes * out.height);
      for (std::uint32_t y = 0; y < out.height; ++y) {
        // Source rows are bytes_per_line apart, which may include padding; only row_bytes of each
        // are copied, so the output rows are tightly packed. The reserve above keeps the appends
        // from reallocating.
        const auto* src = reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t(y) * image->bytes_per_line;
        out.rgba.insert(out.rgba.end(), src, src + row_bytes);
        std::uint8_t* row = out.rgba.data() + std::size_t(y) * row_bytes;
        bgrx_row_to_rgba(row, row, out.width);
      }
      return;
    }
    // The slow path for other layouts: XGetPixel deals with the byte order and pixel size, and the
    // masks pick out the channels.
    out.rgba.resize(row_bytes * out.height);
    std::uint8_t* dst = out.rgba.data();
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x, dst += 4) {
        unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        dst[0] = channel(p, image->red_mask);
        dst[1] = channel(p, image->green_mask);
        dst[2] = channel(p, image->blue_mask);
        dst[3] = 255;
      }
  }

  // One row of little-endian 0xXXRRGGBB pixels to R, G, B, 255 bytes (src may be dst): whole
  // pixels as 32-bit words, four at a time where SSE2 is there.
  static void bgrx_row_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0xFF), green = _mm_set1_epi32(0xFF00),
                  alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    // Each group is loaded whole before it is stored, which is what lets src and dst be the same
    // row. A width of 1366 takes 341 groups here and leaves 2 pixels to the loop below. The
    // unaligned forms are used because a row may start at any address.
    for (; x + 4 <= width; x += 4) {
      __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + std::size_t(x) * 4));
      __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), low);
      __m128i b = _mm_slli_epi32(_mm_and_si128(p, low), 16);
      __m128i v = _mm_or_si128(_mm_or_si128(r, b), _mm_or_si128(_mm_and_si128(p, green), alpha));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + std::size_t(x) * 4), v);
    }
#endif
    for (; x < width; ++x) {
      std::uint32_t p;
      std::memcpy(&p, src + std::size_t(x) * 4, 4);
      // Red and blue change places, green stays and the top byte becomes 255: 0x00112233 turns
      // into 0xFF332211, stored as the bytes 11 22 33 FF.
      std::uint32_t v = ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16) | 0xFF000000u;
      std::memcpy(dst + std::size_t(x) * 4, &v, 4);
    }
  }

  // Scales a channel of any width to 0..255, for a mask whose bits are contiguous. With mask
  // 0xF800 the shift is 11 and the maximum 31, so a raw value of 16 gives 16 * 255 / 31 = 131, and
  // 31 gives 255. An empty mask has to return early, as the search for its lowest bit would not
  // end.
  static std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
  }

  // Needs an open connection. The first use of a name costs a round trip to the server, later ones
  // only the map lookup. False makes the server create a name it does not know yet.
  Atom atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    Atom a = XInternAtom(dpy_, name, False);
    atoms_.emplace(name, a);
    return a;
  }

  // 0 when the window does not name its process or is already gone. The number is what the client
  // itself wrote.
  std::uint32_t pid_of(Display* dpy, Window w) {
    auto v = longs(read_property(dpy, w, atom("_NET_WM_PID"), XA_CARDINAL));
    return v.empty() ? 0 : static_cast<std::uint32_t>(v[0]);
  }

  // Prefers the UTF-8 title and falls back to the older WM_NAME. A UTF-8 title that is set but
  // empty counts as the title, without the fallback.
  std::string title_of(Display* dpy, Window w) {
    if (auto p = read_property(dpy, w, atom("_NET_WM_NAME"), atom("UTF8_STRING")); p && p->format == 8)
      return std::string(reinterpret_cast<const char*>(p->data.get()), p->count);
    if (auto p = read_property(dpy, w, XA_WM_NAME, AnyPropertyType); p && p->format == 8)
      return std::string(reinterpret_cast<const char*>(p->data.get()), p->count);
    return {};
  }

  bool has_state(Display* dpy, Window w, const char* state) {
    Atom wanted = atom(state);
    for (auto a : longs(read_property(dpy, w, atom("_NET_WM_STATE"), XA_ATOM)))
      if (a == wanted) return true;
    return false;
  }

  // A window may list several types; one match among them is enough. Docks and desktop windows
  // count as tools too, and a window without the property does not.
  bool is_tool(Display* dpy, Window w) {
    static constexpr const char* kToolTypes[] = {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                                                 "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_DOCK",
                                                 "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_NOTIFICATION"};
    for (auto a : longs(read_property(dpy, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM)))
      for (const char* t : kToolTypes)
        if (a == atom(t)) return true;
    return false;
  }

  std::mutex mutex_;  // one connection, used by one caller at a time
  Display* dpy_ = nullptr;
  bool broken_ = false;  // set by Xlib's exit handler when the connection was lost
  bool shm_available_ = false;
  // A non-null shmaddr means that the segment is mapped here and was attached by the server;
  // ensure_segment and disconnect rely on it.
  XShmSegmentInfo shm_{};
  std::size_t segment_size_ = 0;
  std::map<std::string, Atom> atoms_;
};

}  // namespace

// Opens no connection yet; the first call that needs the server does.
std::shared_ptr<Screen> make_x11_screen() { return std::make_shared<X11Screen>(); }

}  // namespace corvu::screen
