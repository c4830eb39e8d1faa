// X11 backend of the screen facility.
// Implements: monitors from XRandR 1.5 (the root window when RandR names none; the monitor at the
// origin counts as primary when the server marks none), managed windows from the EWMH
// `_NET_CLIENT_LIST_STACKING` (the root's mapped children without a window manager), frames
// widened by `_NET_FRAME_EXTENTS`, surfaces less a toolkit's `_GTK_FRAME_EXTENTS`, owners from
// `_NET_WM_PID`, virtual desktops, window types, WM_CLASS, the active window, screen lockers (xscreensaver's status, a
// locker's window found through XRes, the session's locked state), capture through one long-lived XShm segment per
// connection (XGetImage where XShm is missing), executables from /proc/<pid>/exe. Lacks: per-monitor capture of windows
// that a compositor redirects off screen.
//
// Xlib's default handlers end the process on a protocol error or a lost connection. Every call
// runs inside a scoped trap (platform/x11/error_trap.h) that counts the errors of this backend's
// connection; a lost connection is marked broken and reopened on the next call, so a server that
// goes away mid-capture gives a sentence.

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include <sys/ipc.h>
#include <sys/shm.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>

#include "platform/windowing/identity.h"
#include "platform/windowing/session/session_lock.h"
#include "platform/windowing/x11/x11_screen.h"
#include "platform/x11/error_trap.h"

namespace corvu::windowing {
namespace {

constexpr const char* kCopyRefused = "Windows refused to copy the screen (a protected window may be on it).";
constexpr const char* kNoScreen = "Windows would not hand over the screen for capture.";
constexpr const char* kNoSurface = "Windows could not create a capture surface.";
constexpr const char* kNoBitmap = "Windows could not allocate the capture bitmap.";

void on_io_exit(Display*, void* broken) { *static_cast<bool*>(broken) = true; }

// The shared memory of one capture surface, mapped into this process. The connection attaches it
// to the server; a capture lends it to its result. It is unmapped when the last of them lets go.
struct Mapping {
  void* addr = nullptr;
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (addr) shmdt(addr);
  }
};

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  std::unique_ptr<unsigned char, XFreeDeleter> data;
};

std::optional<Property> read_property(Display* dpy, Window w, Atom name, Atom type) {
  Property p;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  int status =
      XGetWindowProperty(dpy, w, name, 0, LONG_MAX / 4, False, type, &p.type, &p.format, &p.count, &after, &raw);
  p.data.reset(raw);
  if (status != Success || p.type == None || !p.data) return std::nullopt;
  return p;
}

// Format-32 properties arrive as arrays of C long, whatever the server's word size.
std::vector<unsigned long> longs(const std::optional<Property>& p) {
  std::vector<unsigned long> out;
  if (!p || p->format != 32) return out;
  const auto* v = reinterpret_cast<const unsigned long*>(p->data.get());
  out.assign(v, v + p->count);
  return out;
}

// The four widths of an extents property (left, right, top, bottom); zeros where it is missing.
struct Extents {
  long left = 0, right = 0, top = 0, bottom = 0;
};
Extents extents(const std::optional<Property>& p) {
  const auto v = longs(p);
  if (v.size() != 4) return {};
  return {static_cast<long>(v[0]), static_cast<long>(v[1]), static_cast<long>(v[2]), static_cast<long>(v[3])};
}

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
    platform::XErrorTrap trap(dpy);
    std::vector<Monitor> out;
    int rr_event = 0, rr_error = 0, major = 0, minor = 0;
    if (XRRQueryExtension(dpy, &rr_event, &rr_error) && XRRQueryVersion(dpy, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
      int count = 0;
      XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
      for (int i = 0; info && i < count; ++i)
        out.push_back(Monitor{PixelRect{info[i].x, info[i].y, info[i].width, info[i].height}, info[i].primary != 0,
                              static_cast<std::uint32_t>(info[i].name)});
      if (info) XRRFreeMonitors(info);
    }
    if (broken_) return {};
    if (out.empty()) {
      ::Screen* s = DefaultScreenOfDisplay(dpy);
      out.push_back(Monitor{PixelRect{0, 0, WidthOfScreen(s), HeightOfScreen(s)}, true,
                            static_cast<std::uint32_t>(DefaultRootWindow(dpy))});
    }
    bool any_primary = std::any_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; });
    if (!any_primary) {
      auto origin =
          std::find_if(out.begin(), out.end(), [](const Monitor& m) { return m.rect.x == 0 && m.rect.y == 0; });
      (origin != out.end() ? *origin : out.front()).primary = true;
    }
    return out;
  }

  std::vector<WindowFacts> windows() override {
    std::lock_guard lock(mutex_);
    Display* dpy = connection();
    if (!dpy) return {};
    platform::XErrorTrap trap(dpy);
    Window root = DefaultRootWindow(dpy);
    std::vector<Window> stack;  // bottom to top
    auto list = read_property(dpy, root, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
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
      if (!XGetWindowAttributes(dpy, w, &attrs)) continue;
      if (!list && (attrs.c_class != InputOutput || attrs.override_redirect)) continue;
      WindowFacts f;
      f.id = w;
      f.pid = pid_of(dpy, w);
      f.title = title_of(dpy, w);
      if (auto id = read_property(dpy, w, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING")); id && id->format == 8)
        f.application_id.assign(reinterpret_cast<const char*>(id->data.get()), id->count);
      int rx = 0, ry = 0;
      Window child = 0;
      if (XTranslateCoordinates(dpy, w, root, 0, 0, &rx, &ry, &child)) {
        const auto [left, right, top, bottom] =
            extents(read_property(dpy, w, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL));
        f.frame =
            PixelRect{static_cast<int>(rx - left), static_cast<int>(ry - top),
                      static_cast<int>(attrs.width + left + right), static_cast<int>(attrs.height + top + bottom)};
        // A toolkit that draws its own shadow says how wide it is (_GTK_FRAME_EXTENTS).
        const auto [sl, sr, st, sb] = extents(read_property(dpy, w, atom("_GTK_FRAME_EXTENTS"), XA_CARDINAL));
        if (attrs.width - sl - sr > 0 && attrs.height - st - sb > 0)
          f.surface = PixelRect{static_cast<int>(rx + sl), static_cast<int>(ry + st),
                                static_cast<int>(attrs.width - sl - sr), static_cast<int>(attrs.height - st - sb)};
      }
      const bool hidden = has_state(dpy, w, "_NET_WM_STATE_HIDDEN");
      f.viewable = attrs.map_state == IsViewable && !hidden;
      f.minimized = hidden || (attrs.map_state != IsViewable && iconic(dpy, w));
      auto desktop = longs(read_property(dpy, w, atom("_NET_WM_DESKTOP"), XA_CARDINAL));
      f.other_desktop = !desktop.empty() && !current_desktop.empty() && desktop[0] != 0xFFFFFFFFul &&
                        (desktop[0] & 0xFFFFFFFFul) != current_desktop[0];
      f.tool = is_tool(dpy, w);
      f.desktop = has_type(dpy, w, "_NET_WM_WINDOW_TYPE_DESKTOP");
      XClassHint hint{nullptr, nullptr};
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
    platform::XErrorTrap trap(dpy);
    auto v = longs(read_property(dpy, DefaultRootWindow(dpy), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW));
    // A click on the desktop background leaves no active window: the desktop has the focus.
    if (v.empty() || v[0] == 0) return static_cast<std::uint64_t>(DefaultRootWindow(dpy));
    return static_cast<std::uint64_t>(v[0]);
  }

  std::uint64_t root_window() override {
    std::lock_guard lock(mutex_);
    Display* dpy = connection();
    return dpy ? static_cast<std::uint64_t>(DefaultRootWindow(dpy)) : 0;
  }

  std::uint32_t window_pid(std::uint64_t window) override {
    std::lock_guard lock(mutex_);
    Display* dpy = connection();
    if (!dpy) return 0;
    platform::XErrorTrap trap(dpy);
    return pid_of(dpy, static_cast<Window>(window));
  }

  bool screen_locked() override {
    if (x_locker_showing()) return true;
    return session_says_locked();
  }

  Result<Pixels> capture(const PixelRect& rect) override {
    std::lock_guard lock(mutex_);
    if (rect.width <= 0 || rect.height <= 0) return Error("That display has no size to capture.");
    Display* dpy = connection();
    if (!dpy) return Error(kNoScreen);
    platform::XErrorTrap trap(dpy);
    Window root = DefaultRootWindow(dpy);
    Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
    int depth = DefaultDepth(dpy, DefaultScreen(dpy));
    const auto w = static_cast<unsigned>(rect.width), h = static_cast<unsigned>(rect.height);

    Pixels out;
    out.width = w;
    out.height = h;
    if (!shm_available_) {
      XImage* image = XGetImage(dpy, root, rect.x, rect.y, w, h, AllPlanes, ZPixmap);
      // XGetImage is a round trip: its error, if any, has arrived.
      if (!image || trap.errors() || broken_) {
        if (image) XDestroyImage(image);
        if (broken_) trap.settled();
        return Error(broken_ ? kNoScreen : kCopyRefused);
      }
      trap.settled();
      convert(image, out);
      XDestroyImage(image);
      return out;
    }

    XImage* image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm_, w, h);
    if (!image) return Error(kNoSurface);
    const std::size_t need = std::size_t(image->bytes_per_line) * h;
    if (!ensure_segment(dpy, trap, need)) {
      XDestroyImage(image);
      if (broken_) trap.settled();
      return Error(broken_ ? kNoScreen : kNoBitmap);
    }
    image->data = shm_.shmaddr;
    const bool read = XShmGetImage(dpy, root, image, rect.x, rect.y, AllPlanes) && !trap.errors() && !broken_;
    trap.settled();  // XShmGetImage waited for its reply
    if (!read) {
      image->data = nullptr;
      XDestroyImage(image);
      return Error(broken_ ? kNoScreen : kCopyRefused);
    }
    if (is_bgrx(image) && std::size_t(image->bytes_per_line) == std::size_t(w) * 4) {
      // The common layout: lent to the result as the server wrote it, so a capture is the
      // server's copy and nothing more; the consumers convert in their own passes. The next
      // capture takes a fresh segment while this one is still held.
      auto* bytes = reinterpret_cast<std::uint8_t*>(shm_.shmaddr);
      const std::size_t size = std::size_t(w) * h * 4;
      out.rgba = PixelBuffer::lent(bytes, size, mapping_);
      out.bgrx = true;
    } else {
      convert(image, out);
    }
    image->data = nullptr;  // the segment is ours, not the image's
    XDestroyImage(image);
    return out;
  }

  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    // The one reading of a process's program, so perception and the permission layer name it
    // alike.
    return windowing::running_program_path(pid);
  }

 private:
  // A locker on this display: xscreensaver's status on the root says LOCK, or a mapped
  // override-redirect window belongs to a screen locker. MIT-SCREEN-SAVER's state is not read:
  // the server blanks on its own after the idle time, and blanking locks nothing.
  bool x_locker_showing() {
    std::lock_guard lock(mutex_);
    Display* dpy = connection();
    if (!dpy) return false;
    platform::XErrorTrap trap(dpy);
    Window root = DefaultRootWindow(dpy);
    auto status = longs(read_property(dpy, root, atom("_SCREENSAVER_STATUS"), AnyPropertyType));
    if (!status.empty() && status[0] == atom("LOCK")) return true;
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    bool found = false;
    if (XQueryTree(dpy, root, &r, &parent, &children, &n)) {
      for (unsigned int i = n; i-- > 0 && !found && !broken_;) {  // top of the stack first
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(dpy, children[i], &attrs) || !attrs.override_redirect ||
            attrs.map_state != IsViewable)
          continue;
        found = window_is_locker(dpy, children[i]);
      }
    }
    if (children) XFree(children);
    return found;
  }

  bool window_is_locker(Display* dpy, Window w) {
    XClassHint hint{nullptr, nullptr};
    bool locker = false;
    if (XGetClassHint(dpy, w, &hint)) {
      locker = (hint.res_name && is_screen_locker(ascii_lower(hint.res_name))) ||
               (hint.res_class && is_screen_locker(ascii_lower(hint.res_class)));
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    if (locker) return true;
    // Lockers seldom name their windows: the program of the client that made it.
    std::uint32_t pid = pid_of(dpy, w);
    if (pid == 0) pid = client_pid(dpy, w);
    if (pid == 0) return false;
    const auto exe = windowing::running_program_path(pid);
    if (!exe) return false;
    return is_screen_locker(std::filesystem::path(*exe).filename().string());
  }

  // The process of the client that created a window, as the server knows it from the socket.
  static std::uint32_t client_pid(Display* dpy, Window w) {
    int event = 0, error = 0;
    if (!XResQueryExtension(dpy, &event, &error)) return 0;
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    std::uint32_t pid = 0;
    if (XResQueryClientIds(dpy, 1, &spec, &count, &values) == Success) {
      for (long i = 0; i < count && pid == 0; ++i) {
        const pid_t p = XResGetClientPid(&values[i]);
        if (p > 0) pid = static_cast<std::uint32_t>(p);
      }
      XResClientIdsDestroy(count, values);
    }
    return pid;
  }

  static std::string ascii_lower(std::string s) {
    for (auto& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }

  // The open connection, reopened after the server went away; null when none can be opened.
  Display* connection() {
    if (dpy_ && broken_) disconnect();
    if (!dpy_) {
      dpy_ = XOpenDisplay(nullptr);
      if (!dpy_) return nullptr;
      broken_ = false;
      XSetIOErrorExitHandler(dpy_, on_io_exit, &broken_);
      platform::XErrorTrap trap(dpy_);
      shm_available_ = XShmQueryExtension(dpy_) == True;
      trap.settled();  // a round trip
    }
    return dpy_;
  }

  void disconnect() {
    if (!dpy_) return;
    {
      platform::XErrorTrap trap(dpy_);
      if (shm_.shmaddr && !broken_) XShmDetach(dpy_, &shm_);
      trap.settled();  // closing the display below flushes and waits for nothing more
      shm_ = XShmSegmentInfo{};
      mapping_.reset();
      segment_size_ = 0;
      XCloseDisplay(dpy_);
    }
    atoms_.clear();
    dpy_ = nullptr;
    broken_ = false;
  }

  // One shared segment per connection, grown when a larger monitor is captured, and replaced
  // while a capture result still holds its pixels.
  bool ensure_segment(Display* dpy, platform::XErrorTrap& trap, std::size_t need) {
    if (shm_.shmaddr && segment_size_ >= need && mapping_.use_count() == 1) return true;
    if (shm_.shmaddr) {
      // The server writes into a segment only when asked to, so detaching it is enough for a
      // result that still reads it.
      XShmDetach(dpy, &shm_);
      shm_ = XShmSegmentInfo{};
      mapping_.reset();
      segment_size_ = 0;
    }
    // At least one whole 1920 x 1080 display, so small captures do not grow it step by step.
    need = std::max<std::size_t>(need, std::size_t(1920) * 1080 * 4);
    int id = shmget(IPC_PRIVATE, need, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (reinterpret_cast<std::intptr_t>(addr) == -1) {  // shmat's failure value
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    auto mapping = std::make_shared<Mapping>();
    mapping->addr = addr;
    shm_.shmid = id;
    shm_.shmaddr = static_cast<char*>(addr);
    shm_.readOnly = False;
    const int errors_before = trap.errors();
    bool attached = XShmAttach(dpy, &shm_) && trap.sync() == errors_before && !broken_;
    // Marked for removal now: the segment goes away with the last detach, also after a crash.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
      shm_ = XShmSegmentInfo{};
      return false;
    }
    mapping_ = std::move(mapping);
    segment_size_ = need;
    return true;
  }

  static bool is_bgrx(const XImage* image) {
    return image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
           image->blue_mask == 0xFF && image->byte_order == LSBFirst && std::endian::native == std::endian::little;
  }

  // Fills out.rgba with an owned copy of the image: the common layout row by row, any other
  // through Xlib's own pixel reading.
  static void convert(XImage* image, Pixels& out) {
    const std::size_t row_bytes = std::size_t(out.width) * 4;
    std::vector<std::uint8_t> rgba(row_bytes * out.height);
    if (is_bgrx(image)) {
      for (std::uint32_t y = 0; y < out.height; ++y)
        bgrx_to_rgba(reinterpret_cast<const std::uint8_t*>(image->data) + std::size_t(y) * image->bytes_per_line,
                     rgba.data() + std::size_t(y) * row_bytes, out.width);
      out.rgba = std::move(rgba);
      return;
    }
    std::uint8_t* dst = rgba.data();
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x, dst += 4) {
        unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        dst[0] = channel(p, image->red_mask);
        dst[1] = channel(p, image->green_mask);
        dst[2] = channel(p, image->blue_mask);
        dst[3] = 255;
      }
    out.rgba = std::move(rgba);
  }

  // Little-endian 0xXXRRGGBB pixels to R, G, B, 255 bytes (src may be dst): whole pixels as
  // 32-bit words, eight at a time where the processor has AVX2, four with SSE2.
#if defined(__x86_64__) && defined(__GNUC__)
  __attribute__((target("avx2"))) static void bgrx_to_rgba_avx2(const std::uint8_t* src, std::uint8_t* dst,
                                                                std::size_t pixels) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                           10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t x = 0;
    for (; x + 8 <= pixels; x += 8) {
      __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x * 4));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x * 4),
                          _mm256_or_si256(_mm256_shuffle_epi8(p, order), alpha));
    }
    bgrx_to_rgba_tail(src + x * 4, dst + x * 4, pixels - x);
  }
#endif

  static void bgrx_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
      bgrx_to_rgba_avx2(src, dst, pixels);
      return;
    }
#endif
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(0xFF), green = _mm_set1_epi32(0xFF00),
                  alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= pixels; x += 4) {
      __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
      __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), low);
      __m128i b = _mm_slli_epi32(_mm_and_si128(p, low), 16);
      __m128i v = _mm_or_si128(_mm_or_si128(r, b), _mm_or_si128(_mm_and_si128(p, green), alpha));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), v);
    }
#endif
    bgrx_to_rgba_tail(src + x * 4, dst + x * 4, pixels - x);
  }

  static void bgrx_to_rgba_tail(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    for (std::size_t x = 0; x < pixels; ++x) {
      std::uint32_t p = 0;
      std::memcpy(&p, src + x * 4, 4);
      std::uint32_t v = ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16) | 0xFF000000u;
      std::memcpy(dst + x * 4, &v, 4);
    }
  }

  static std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
  }

  Atom atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    Atom a = XInternAtom(dpy_, name, False);
    atoms_.emplace(name, a);
    return a;
  }

  std::uint32_t pid_of(Display* dpy, Window w) {
    auto v = longs(read_property(dpy, w, atom("_NET_WM_PID"), XA_CARDINAL));
    return v.empty() ? 0 : static_cast<std::uint32_t>(v[0]);
  }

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

  bool has_type(Display* dpy, Window w, const char* type) {
    for (auto a : longs(read_property(dpy, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM)))
      if (a == atom(type)) return true;
    return false;
  }

  // ICCCM's WM_STATE says Iconic: a window manager without _NET_WM_STATE_HIDDEN minimised it.
  bool iconic(Display* dpy, Window w) {
    auto state = longs(read_property(dpy, w, atom("WM_STATE"), atom("WM_STATE")));
    return !state.empty() && state[0] == IconicState;
  }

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
  XShmSegmentInfo shm_{};             // the segment attached to the server, if any
  std::shared_ptr<Mapping> mapping_;  // its memory, shared with the result it was lent to
  std::size_t segment_size_ = 0;
  std::map<std::string, Atom> atoms_;
};

}  // namespace

std::shared_ptr<Screen> make_x11_screen() { return std::make_shared<X11Screen>(); }

}  // namespace corvu::windowing
