#pragma once
// The accessibility tree of other applications, as element snapshots read in one call each.
// Every element arrives with the facts the perception walker needs already read (control type,
// name, value, password flag, the actions it offers). Its bounds are read when first asked for
// (the walker needs them only of the elements it keeps); fetching children and performing an
// action go back to the application.
//
// Backends: atspi/ (AT-SPI 2 over the session's accessibility bus) and fixture/ (trees from
// data, failures on demand). A session and its elements belong to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace corvu::accessibility {

struct ElementBounds {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

enum class Action : std::uint8_t { invoke, toggle, select, expand, collapse };

struct ElementFacts {
  // The control type name ("Button", "CheckBox", "Edit", ...; "ControlType{id}" for an unknown
  // one); none when the type could not be read.
  std::optional<std::string> control_type;
  std::optional<std::string> name;  // raw, untrimmed; none when unreadable
  std::optional<bool> is_password;  // none when the flag could not be read
  // Patterns the element offers.
  bool invoke = false;
  bool toggle = false;
  bool expand_collapse = false;
  bool selection_item = false;
  bool value_pattern = false;
  std::optional<std::string> value;     // the value pattern's value; none when unreadable
  std::optional<bool> value_read_only;  // none when unreadable
  // The toolkit says the element is not on screen now (not showing, or not visible): the items
  // of a closed menu, which toolkits keep in the tree.
  bool hidden = false;
};

class Element {
 public:
  virtual ~Element() = default;
  virtual const ElementFacts& facts() const = 0;
  // Screen bounds; none when the element has none or they cannot be read. Read once, then kept.
  virtual std::optional<ElementBounds> bounds() = 0;
  // The first `at_most` children, in order; a failure part-way keeps those fetched so far. A
  // list of thousands of rows is fetched only as far as the reader will look.
  virtual std::vector<std::unique_ptr<Element>> children(std::size_t at_most) = 0;
  // Every child, when all of them were read already (a backend reads ahead): no call to the
  // application. None when they would have to be asked for.
  virtual std::optional<std::vector<std::unique_ptr<Element>>> children_at_hand() { return std::nullopt; }
  // Performs the action on the live element. The error is the system's description.
  virtual Result<void> perform(Action action) = 0;
};

// A top-level window of the application, as the window list shows it.
struct WindowRef {
  std::uint64_t id = 0;
  std::string title;
  std::optional<ElementBounds> bounds;
  // The client's own surface on screen (inside the window manager's frame); none when unknown.
  std::optional<ElementBounds> surface;
  // A native Wayland client: every toolkit's extents are relative to its surface.
  bool wayland_client = false;
};

// How far window-relative extents (GTK 4; every client under Wayland) move to lie on screen.
// `frame` is the extent the toolkit reports for its own window and `surface` where the window's
// surface is on screen. A surface larger than the frame holds the margin the toolkit draws around
// it (its shadow or resize border, undeclared without a compositor), the same on each side.
struct ScreenOffset {
  std::int32_t dx = 0, dy = 0;
  bool operator==(const ScreenOffset&) const = default;
};
ScreenOffset window_relative_offset(const ElementBounds& frame, const ElementBounds& surface);
ElementBounds moved(const ElementBounds& bounds, ScreenOffset offset);

class Session {
 public:
  virtual ~Session() = default;
  // The element of each window, in the given order; windows that yield no element are skipped.
  virtual std::vector<std::unique_ptr<Element>> windows_of(std::uint32_t pid,
                                                           const std::vector<WindowRef>& windows) = 0;
  // True when the read of the application stopped at its time bound (it did not answer), so
  // what was read of it is incomplete.
  virtual bool timed_out(std::uint32_t pid) {
    (void)pid;
    return false;
  }
  // True when that bound was reached because one call ran into the bus time-out (the application
  // stopped answering), not because a slow application's tree took longer to read than its bound.
  virtual bool hung(std::uint32_t pid) {
    (void)pid;
    return false;
  }
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Errors are the sentences of the session failures ("UI Automation is not available: ...").
  virtual Result<std::unique_ptr<Session>> open_session() = 0;
  // The secure-input test: whether the focused element of process `pid` is a password field,
  // asked afresh on every call. None when it cannot tell.
  virtual std::optional<bool> focused_is_password(std::uint32_t /*pid*/) { return std::nullopt; }
};

}  // namespace corvu::accessibility
