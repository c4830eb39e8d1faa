// X11 backend of the desktop facility.
// Implements: the managed window list from the EWMH `_NET_CLIENT_LIST_STACKING` (falling back to
// `_NET_CLIENT_LIST`), owning pids from `_NET_WM_PID`, titles from `_NET_WM_NAME` (then
// `WM_NAME`), geometry in root coordinates, visibility from the map state and
// `_NET_WM_STATE_HIDDEN`, the foreground window from `_NET_ACTIVE_WINDOW`; executables from
// /proc/<pid>/exe; identity from the SHA-256 of the file.
// Lacks: windows of a display without an EWMH window manager (reported as an error), and
// publisher names (Linux executables carry no signature).

#include <algorithm>
#include <climits>
#include <mutex>
#include <system_error>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/desktop/desktop.h"
#include "platform/x11/error_trap.h"

namespace corvu::desktop {
namespace {

// Windows vanish between reading the list and reading their properties; Xlib's default handler
// would end the process for the resulting BadWindow, so every call runs inside a scoped trap
// and such reads are skipped.
using platform::XErrorTrap;

struct XFreeDeleter {
  void operator()(unsigned char* p) const {
    if (p) XFree(p);
  }
};
using XData = std::unique_ptr<unsigned char, XFreeDeleter>;

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  XData data;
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
std::vector<unsigned long> longs(const Property& p) {
  std::vector<unsigned long> out;
  if (p.format != 32) return out;
  const auto* v = reinterpret_cast<const unsigned long*>(p.data.get());
  out.assign(v, v + p.count);
  return out;
}

class X11Desktop final : public Desktop {
 public:
  ~X11Desktop() override {
    if (dpy_) XCloseDisplay(dpy_);
  }

  Result<std::vector<WindowInfo>> list_windows() override {
    std::lock_guard lock(mutex_);
    Display* dpy = display();
    XErrorTrap trap(dpy);
    if (!dpy) return Error("No X display is available.");
    Window root = DefaultRootWindow(dpy);
    auto list = read_property(dpy, root, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (!list) list = read_property(dpy, root, atom("_NET_CLIENT_LIST"), XA_WINDOW);
    if (!list) return Error("The window manager does not publish a window list.");
    auto ids = longs(*list);
    auto active = active_window(dpy, root);

    std::vector<WindowInfo> out;
    // The stacking list runs bottom to top; callers want the front-most first.
    std::reverse(ids.begin(), ids.end());
    for (auto id : ids) {
      Window w = static_cast<Window>(id);
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(dpy, w, &attrs)) continue;
      WindowInfo info;
      info.id = w;
      info.pid = window_pid(dpy, w);
      info.title = window_title(dpy, w);
      int rx = 0, ry = 0;
      Window child;
      XTranslateCoordinates(dpy, w, root, 0, 0, &rx, &ry, &child);
      info.geometry = Rect{rx, ry, attrs.width, attrs.height};
      info.visible = attrs.map_state == IsViewable && !is_hidden(dpy, w);
      info.foreground = active && *active == w;
      info.stacking = static_cast<int>(out.size());
      out.push_back(std::move(info));
    }
    return out;
  }

  std::optional<std::uint64_t> foreground_window() override {
    std::lock_guard lock(mutex_);
    Display* dpy = display();
    XErrorTrap trap(dpy);
    if (!dpy) return std::nullopt;
    auto w = active_window(dpy, DefaultRootWindow(dpy));
    if (!w) return std::nullopt;
    return static_cast<std::uint64_t>(*w);
  }

  std::optional<std::string> process_image_path(std::uint32_t pid) override { return running_program_path(pid); }

  Result<std::string> running_code_identity(std::uint32_t pid, const std::filesystem::path& image) override {
    return running_file_identity(pid, image);
  }

  Result<std::string> code_identity(const std::filesystem::path& executable) override {
    return file_sha256_identity(executable);
  }

 private:
  Display* display() {
    if (!dpy_) {
      dpy_ = XOpenDisplay(nullptr);
    }
    return dpy_;
  }

  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

  std::optional<Window> active_window(Display* dpy, Window root) {
    auto p = read_property(dpy, root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    if (!p) return std::nullopt;
    auto v = longs(*p);
    if (v.empty() || v[0] == 0) return std::nullopt;
    return static_cast<Window>(v[0]);
  }

  std::uint32_t window_pid(Display* dpy, Window w) {
    auto p = read_property(dpy, w, atom("_NET_WM_PID"), XA_CARDINAL);
    if (!p) return 0;
    auto v = longs(*p);
    return v.empty() ? 0 : static_cast<std::uint32_t>(v[0]);
  }

  std::string window_title(Display* dpy, Window w) {
    if (auto p = read_property(dpy, w, atom("_NET_WM_NAME"), atom("UTF8_STRING")); p && p->format == 8)
      return std::string(reinterpret_cast<const char*>(p->data.get()), p->count);
    if (auto p = read_property(dpy, w, XA_WM_NAME, AnyPropertyType); p && p->format == 8)
      return std::string(reinterpret_cast<const char*>(p->data.get()), p->count);
    return {};
  }

  bool is_hidden(Display* dpy, Window w) {
    auto p = read_property(dpy, w, atom("_NET_WM_STATE"), XA_ATOM);
    if (!p) return false;
    Atom hidden = atom("_NET_WM_STATE_HIDDEN");
    for (auto a : longs(*p))
      if (a == hidden) return true;
    return false;
  }

  std::mutex mutex_;  // Xlib connections are not thread-safe; every call holds this lock
  Display* dpy_ = nullptr;
};

}  // namespace

std::shared_ptr<Desktop> make_system_desktop() { return std::make_shared<X11Desktop>(); }

}  // namespace corvu::desktop
