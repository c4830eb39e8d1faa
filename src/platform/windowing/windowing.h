#pragma once
// The screen as perception and the desktop actions see it: connected monitors, managed top-level
// windows front to back with their owners and window-manager facts, the active window, whether a
// screen saver holds the screen, pixels of a screen rectangle, and the executable of a process.
//
// The one windowing facility: one connection to the window system per backend, read by
// perception, the desktop actions and the permission layer alike; the identity of the processes
// that own windows comes with it (identity.h).
//
// Backends: x11/ (XRandR monitors, EWMH properties, XShm capture with XGetImage as fallback,
// MIT-SCREEN-SAVER, /proc/<pid>/exe), wayland/ (one road per compositor family, and the
// unreachable screen of a session without one) and fixture/ (a desktop loaded from data that can
// fail any call). Every method may be called from any thread; no method ends the process when
// the window system misbehaves or goes away.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "common/result.h"

namespace corvu::windowing {

using corvu::PixelRect;  // in root-window pixels

struct Monitor {
  PixelRect rect;
  bool primary = false;
  std::uint32_t handle = 0;  // the window system's monitor id, as enumerated
};

struct WindowFacts {
  std::uint64_t id = 0;
  std::uint32_t pid = 0;           // _NET_WM_PID; 0 when the window does not say
  std::string title;               // UTF-8, possibly empty
  std::optional<PixelRect> frame;  // outer rectangle in root pixels; none when unreadable
  bool viewable = true;            // mapped and not minimised (_NET_WM_STATE_HIDDEN)
  bool minimized = false;          // iconified: not on screen, still the application's window
  bool other_desktop = false;      // on a virtual desktop that is not the current one
  bool tool = false;               // utility, toolbar, menu, dock, desktop or notification
  bool desktop = false;            // the desktop background of a file manager (a tool window too)
  std::string wm_instance;         // the two parts of WM_CLASS, possibly empty
  std::string wm_class;
  std::string application_id;      // _GTK_APPLICATION_ID (a desktop entry's id), possibly empty
  // The client's own surface in root pixels, where a toolkit's window-relative accessibility
  // extents start (GTK 4 on X11, every Wayland client): the frame less the window manager's or
  // compositor's border and title bar, and less the shadow a toolkit declares it draws; none
  // when unreadable.
  std::optional<PixelRect> surface;
  // A native Wayland client (not one through XWayland): its toolkit, whichever, reports
  // accessibility extents relative to its surface.
  bool wayland_client = false;
  bool operator==(const WindowFacts&) const = default;
};

// Bytes of an image: owned, or lent by a backend's capture surface (the shared memory the window
// system wrote into) and kept from reuse until the last holder lets go, so a capture needs no
// copy of its pixels. Writable either way; a copy is always an owned one.
class PixelBuffer {
 public:
  using value_type = std::uint8_t;
  using iterator = std::uint8_t*;
  using const_iterator = const std::uint8_t*;

  PixelBuffer() = default;
  PixelBuffer(std::vector<std::uint8_t> owned);  // implicit: every vector of bytes is a buffer
  // `keep` holds the lent memory; it is released with the last holder of this buffer.
  static PixelBuffer lent(std::uint8_t* data, std::size_t size, std::shared_ptr<void> keep);
  PixelBuffer(const PixelBuffer& other);
  PixelBuffer& operator=(const PixelBuffer& other);
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  ~PixelBuffer() = default;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  bool lent() const { return keep_ != nullptr; }

  bool operator==(const PixelBuffer& other) const;
  bool operator==(const std::vector<std::uint8_t>& other) const;

 private:
  std::vector<std::uint8_t> owned_;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::shared_ptr<void> keep_;
};

// Pixels of one rectangle: rows top to bottom, 4 bytes per pixel in the order R, G, B, 255 or,
// with `bgrx`, in the window system's own order B, G, R, unused: a backend that lends the server's
// copy leaves the conversion to the pass each consumer makes over the pixels anyway.
struct Pixels {
  PixelBuffer rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool bgrx = false;
};

class Screen {
 public:
  virtual ~Screen() = default;

  // Connected monitors in enumeration order; empty when none can be read.
  virtual std::vector<Monitor> monitors() = 0;
  // Managed top-level windows, front-most first; those read before a failure when it fails.
  virtual std::vector<WindowFacts> windows() = 0;
  // The active window; the root window when none is (the desktop background has the focus).
  // None only when the window system cannot be read.
  virtual std::optional<std::uint64_t> active_window() = 0;
  // The root window (the desktop itself); 0 when the window system cannot be read.
  virtual std::uint64_t root_window() { return 0; }
  // The owner of one window; 0 when it cannot be read.
  virtual std::uint32_t window_pid(std::uint64_t window) = 0;
  // True while a screen locker holds the screen: its window is up, or the screen saver or the
  // login manager says the session is locked. A screen saver that only blanks is no lock.
  virtual bool screen_locked() = 0;
  // Copies the rectangle's pixels. Errors are sentences for the person at the screen.
  virtual Result<Pixels> capture(const PixelRect& rect) = 0;
  // The full path of the process's executable, or none when it cannot be read.
  virtual std::optional<std::string> process_image_path(std::uint32_t pid) = 0;
  // "publisher:<name>" where a trusted publisher is known, else "sha256:" + 64 lower-case hex
  // digits of the whole file. Error (the system's description) when the file cannot be read.
  virtual Result<std::string> code_identity(const std::filesystem::path& executable);
  // The code identity of what process `pid` runs, whose image is `image`: read from the running
  // code, so a program replaced on disk while it runs is still known by what it runs.
  virtual Result<std::string> running_code_identity(std::uint32_t pid, const std::filesystem::path& image);
  // Why this desktop can be neither seen nor driven, in one sentence for the person at the screen
  // that names the desktop and what to do (a Wayland session the program has no road into); none
  // when the screen answers. Every screen and driving command answers it in place of its work.
  virtual std::optional<std::string> unavailable() { return std::nullopt; }
};

// Whether a window counts as one of an application's, for every reader of the window list: on
// screen or minimised, on the current virtual desktop, neither a tool window nor one of the
// shell's own. Its owner is not asked.
bool is_application_window(const WindowFacts& window);

}  // namespace corvu::windowing
