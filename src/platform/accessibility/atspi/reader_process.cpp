// AT-SPI reads done in a child process, for a program whose own window is on the accessibility
// bus.
// In a GTK program the toolkit's accessibility bridge and libatspi's client share one connection
// to the bus (libatspi keeps a single one per process), and the GTK main loop dispatches it. A
// read from a worker thread then races the main loop on that connection: a reply the main loop
// takes off the socket leaves the worker waiting out the call's time-out (two seconds a call),
// and what libatspi dispatches from the worker (the bridge's own requests, the cache's change
// events) runs beside the main loop's dispatch, which crashed the window while a dialog with
// thousands of rows sent its change events. The child has a connection of its own that nothing
// else touches, as in a program without a window.
//
// One request and one reply at a time, each a JSON line, over a socket pair (descriptor 3 in the
// child). The child keeps the elements of the open session by number; the parent's elements are
// those numbers with the facts read with them. A child that ends or does not answer within its
// bound is ended; the session's further reads answer nothing and the next session starts a new
// child.

#include "platform/accessibility/atspi/reader_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "common/json_limits.h"
#include "common/unique_fd.h"
#include "platform/accessibility/atspi/atspi_accessibility.h"
#include "platform/accessibility/atspi/focus_probe.h"

extern char** environ;

namespace corvu::accessibility {
namespace {

constexpr int kChildFd = 3;
// A reply's bound: above the child's own bound of one application's read (six seconds) and of a
// press (one call's two-second time-out).
constexpr auto kReplyBound = std::chrono::seconds(20);
constexpr std::size_t kMaxLine = 64u * 1024u * 1024u;

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one line into `line` (without its newline). Waits at most `bound` when given; false on
// the end of the stream, an error, the bound or an overlong line.
bool read_line(int fd, std::string& buffer, std::string& line,
               std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
      line.assign(buffer, 0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    if (buffer.size() > kMaxLine) return false;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    char chunk[65536];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// An element travels as one array, [id, flags, control type, name, value, bounds, children]:
// arrays cost a fraction of keyed objects to write and to read, and a tree read ahead holds
// thousands of elements. The bounds are false when they were not read, the children null when
// they were not read ahead.
enum FactBits : unsigned {
  kPasswordKnown = 1u << 0,
  kPassword = 1u << 1,
  kInvoke = 1u << 2,
  kToggle = 1u << 3,
  kExpandCollapse = 1u << 4,
  kSelectionItem = 1u << 5,
  kValuePattern = 1u << 6,
  kReadOnlyKnown = 1u << 7,
  kReadOnly = 1u << 8,
  kHidden = 1u << 9,
};

unsigned fact_bits(const ElementFacts& f) {
  unsigned bits = 0;
  const auto set = [&](bool on, unsigned bit) {
    if (on) bits |= bit;
  };
  set(f.is_password.has_value(), kPasswordKnown);
  set(f.is_password.value_or(false), kPassword);
  set(f.invoke, kInvoke);
  set(f.toggle, kToggle);
  set(f.expand_collapse, kExpandCollapse);
  set(f.selection_item, kSelectionItem);
  set(f.value_pattern, kValuePattern);
  set(f.value_read_only.has_value(), kReadOnlyKnown);
  set(f.value_read_only.value_or(false), kReadOnly);
  set(f.hidden, kHidden);
  return bits;
}

std::optional<std::string> opt_string(const Json& j) {
  if (!j.is_string()) return std::nullopt;
  return j.get<std::string>();
}

std::optional<std::string> opt_string(const Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  return opt_string(*it);
}

ElementFacts facts_from(unsigned bits, const Json& type, const Json& name, const Json& value) {
  ElementFacts f;
  f.control_type = opt_string(type);
  f.name = opt_string(name);
  if (bits & kPasswordKnown) f.is_password = (bits & kPassword) != 0;
  f.invoke = bits & kInvoke;
  f.toggle = bits & kToggle;
  f.expand_collapse = bits & kExpandCollapse;
  f.selection_item = bits & kSelectionItem;
  f.value_pattern = bits & kValuePattern;
  f.value = opt_string(value);
  if (bits & kReadOnlyKnown) f.value_read_only = (bits & kReadOnly) != 0;
  f.hidden = bits & kHidden;
  return f;
}

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json bounds_json(const std::optional<ElementBounds>& b) {
  return b ? Json::array({b->left, b->top, b->right, b->bottom}) : Json(nullptr);
}

std::optional<ElementBounds> bounds_from_json(const Json& b) {
  if (!b.is_array() || b.size() != 4) return std::nullopt;
  for (const auto& v : b)
    if (!v.is_number_integer()) return std::nullopt;
  return ElementBounds{b[0].get<std::int32_t>(), b[1].get<std::int32_t>(), b[2].get<std::int32_t>(),
                       b[3].get<std::int32_t>()};
}

std::string to_line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

// ---- the child ---------------------------------------------------------------------------------

bool closed_menu_part(const ElementFacts& f) {
  return f.hidden && (f.control_type == "Menu" || f.control_type == "MenuItem" || f.control_type == "Separator");
}

class Server {
 public:
  Json handle(const Json& req) {
    const std::string op = req.value("op", "");
    if (op == "open") {
      elements_.clear();
      session_.reset();
      auto s = backend_->open_session();
      if (!s) return Json{{"error", s.error().message}};
      session_ = std::move(*s);
      return Json::object();
    }
    if (op == "close") {
      elements_.clear();
      session_.reset();
      return Json::object();
    }
    if (!session_) return Json{{"error", "no session is open"}};
    if (op == "windows") {
      std::vector<WindowRef> refs;
      for (const auto& w : req.value("windows", Json::array())) {
        WindowRef r;
        r.id = w.value("id", std::uint64_t{0});
        r.title = w.value("title", std::string());
        const auto rect = [&](const char* key) -> std::optional<ElementBounds> {
          const auto b = w.find(key);
          if (b == w.end() || !b->is_array() || b->size() != 4) return std::nullopt;
          return ElementBounds{(*b)[0].get<std::int32_t>(), (*b)[1].get<std::int32_t>(), (*b)[2].get<std::int32_t>(),
                               (*b)[3].get<std::int32_t>()};
        };
        r.bounds = rect("bounds");
        r.surface = rect("surface");
        r.wayland_client = w.value("wayland_client", false);
        refs.push_back(std::move(r));
      }
      return Json{{"elements", keep(session_->windows_of(req.value("pid", std::uint32_t{0}), refs))}};
    }
    if (op == "timed_out") return Json{{"value", session_->timed_out(req.value("pid", std::uint32_t{0}))}};
    if (op == "hung") return Json{{"value", session_->hung(req.value("pid", std::uint32_t{0}))}};
    const auto it = elements_.find(req.value("id", std::uint64_t{0}));
    if (it == elements_.end()) return Json{{"error", "no such element"}};
    Element& el = *it->second;
    if (op == "children") return Json{{"elements", keep(el.children(req.value("at_most", std::size_t{0})))}};
    if (op == "bounds") return Json{{"bounds", bounds_json(el.bounds())}};
    if (op == "perform") {
      const int a = req.value("action", 0);
      if (a < 0 || a > static_cast<int>(Action::collapse)) return Json{{"error", "no such action"}};
      auto done = el.perform(static_cast<Action>(a));
      if (!done) return Json{{"failed", done.error().message}};
      return Json::object();
    }
    return Json{{"error", "no such request"}};
  }

 private:
  Json keep(std::vector<std::unique_ptr<Element>> found) {
    Json out = Json::array();
    for (auto& e : found) {
      if (!e) continue;
      const std::uint64_t id = next_++;
      const ElementFacts& f = e->facts();
      Json entry = Json::array();
      auto& fields = entry.get_ref<Json::array_t&>();
      fields.reserve(7);
      fields.emplace_back(id);
      fields.emplace_back(fact_bits(f));
      fields.emplace_back(opt(f.control_type));
      fields.emplace_back(opt(f.name));
      fields.emplace_back(opt(f.value));
      // The bounds come along: the walk asks for them of nearly every element it keeps, and one
      // request less per element is what the reader costs beside reading in the process. A
      // closed menu's items, which the walk passes over, are asked for when needed.
      fields.emplace_back(closed_menu_part(f) ? Json(false) : bounds_json(e->bounds()));
      // So do the children read already (the backend reads subtrees ahead): one reply carries
      // what the walk would otherwise ask for element by element.
      auto children = e->children_at_hand();
      fields.emplace_back(children ? keep(std::move(*children)) : Json(nullptr));
      out.push_back(std::move(entry));
      elements_.emplace(id, std::move(e));
    }
    return out;
  }

  std::shared_ptr<Accessibility> backend_ = make_atspi_accessibility();
  // Declared after the session's: the elements go first.
  std::unique_ptr<Session> session_;
  std::map<std::uint64_t, std::unique_ptr<Element>> elements_;
  std::uint64_t next_ = 1;
};

[[noreturn]] void serve(int fd) {
  // Ends with the program, and never takes the program's terminal signals for its own.
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  (void)::prctl(PR_SET_NAME, "corvu-ax-reader");
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  Server server;
  std::string buffer, line;
  while (read_line(fd, buffer, line, std::nullopt)) {
    auto parsed = parse_json_limited(line);
    Json req = parsed.ok() ? std::move(parsed).value() : Json();
    Json reply = req.is_object() ? server.handle(req) : Json{{"error", "unreadable request"}};
    if (!write_all(fd, to_line(reply))) break;
  }
  ::_exit(0);
}

// ---- the program's side -----------------------------------------------------------------------

// The child and the socket to it. Used by one session at a time (the caller holds the lock).
class Child {
 public:
  explicit Child(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  ~Child() { end(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // How many children were started: elements of an earlier one are not asked of a later one.
  std::uint64_t generation() const { return generation_; }
  bool running() const { return fd_.valid(); }

  // The reply, or why there is none (the child could not start, ended or did not answer: it is
  // ended then).
  Result<Json> call(const Json& request) {
    if (!fd_.valid()) CORVU_TRY_VOID(start());
    std::string line;
    if (!write_all(fd_.get(), to_line(request)) ||
        !read_line(fd_.get(), buffer_, line, std::chrono::steady_clock::now() + kReplyBound)) {
      end();
      return Error("UI Automation is not available: the accessibility reader stopped answering (0x00000000)");
    }
    auto parsed = parse_json_limited(line);
    Json reply = parsed.ok() ? std::move(parsed).value() : Json();
    if (!reply.is_object()) {
      end();
      return Error("UI Automation is not available: the accessibility reader answered nonsense (0x00000000)");
    }
    return reply;
  }

 private:
  Result<void> start() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
      return Error(std::string("UI Automation is not available: ") + std::strerror(errno) + " (0x00000000)");
    UniqueFd ours(sv[0]), theirs(sv[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), kChildFd);
    std::vector<char*> argv;
    for (auto& a : argv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int err = ::posix_spawn(&pid, argv_[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0)
      return Error(std::string("UI Automation is not available: the accessibility reader could not start: ") +
                   std::strerror(err) + " (0x00000000)");
    pid_ = pid;
    fd_ = std::move(ours);
    buffer_.clear();
    ++generation_;
    return ok();
  }

  void end() {
    fd_.reset();
    if (pid_ > 0) {
      (void)::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

  std::vector<std::string> argv_;
  UniqueFd fd_;
  pid_t pid_ = -1;
  std::string buffer_;
  std::uint64_t generation_ = 0;
};

// What a session's elements share: the child while the session is open.
struct Link {
  Child* child = nullptr;
  std::uint64_t generation = 0;
  std::uint32_t pid = 0;
  bool open = true;

  std::optional<Json> call(const Json& request) {
    // A child that ended took the session's elements with it: no new one is started for them.
    if (!open || !child->running() || child->generation() != generation) return std::nullopt;
    auto reply = child->call(request);
    if (!reply || child->generation() != generation) {
      open = false;
      return std::nullopt;
    }
    return std::move(reply).value();
  }
};

std::vector<std::unique_ptr<Element>> elements_of(const std::shared_ptr<Link>& link, const Json& list);

class ReaderElement final : public Element {
 public:
  ReaderElement(std::shared_ptr<Link> link, std::uint64_t id, ElementFacts facts, const Json* bounds,
                const Json* children)
      : link_(std::move(link)), id_(id), facts_(std::move(facts)) {
    if (children && children->is_array()) children_ = elements_of(link_, *children);
    if (bounds) {
      bounds_read_ = true;
      bounds_ = bounds_from_json(*bounds);
    }
    // The secure-input test's hint, kept in this process where the test runs.
    if (facts_.is_password.value_or(false)) note_password_field(link_->pid);
  }

  const ElementFacts& facts() const override { return facts_; }

  std::optional<ElementBounds> bounds() override {
    if (bounds_read_) return bounds_;
    bounds_read_ = true;
    const auto reply = link_->call(Json{{"op", "bounds"}, {"id", id_}});
    if (!reply) return bounds_;
    if (const auto b = reply->find("bounds"); b != reply->end()) bounds_ = bounds_from_json(*b);
    return bounds_;
  }

  std::vector<std::unique_ptr<Element>> children(std::size_t at_most) override;

  std::optional<std::vector<std::unique_ptr<Element>>> children_at_hand() override {
    auto out = std::move(children_);
    children_.reset();
    return out;
  }

  Result<void> perform(Action action) override {
    const auto reply = link_->call(Json{{"op", "perform"}, {"id", id_}, {"action", static_cast<int>(action)}});
    if (!reply) return Error("the application could not be reached (0x00000000)");
    if (const auto failed = opt_string(*reply, "failed")) return Error(*failed);
    if (const auto error = opt_string(*reply, "error")) return Error(*error + " (0x00000000)");
    return ok();
  }

 private:
  std::shared_ptr<Link> link_;
  std::uint64_t id_;
  ElementFacts facts_;
  bool bounds_read_ = false;
  std::optional<ElementBounds> bounds_;
  // Every child, when the reader sent them along; handed out once.
  std::optional<std::vector<std::unique_ptr<Element>>> children_;
};

std::vector<std::unique_ptr<Element>> elements_of(const std::shared_ptr<Link>& link, const Json& list) {
  std::vector<std::unique_ptr<Element>> out;
  for (const auto& e : list) {
    if (!e.is_array() || e.size() != 7 || !e[0].is_number_unsigned() || !e[1].is_number_unsigned()) continue;
    out.push_back(std::make_unique<ReaderElement>(link, e[0].get<std::uint64_t>(),
                                                  facts_from(e[1].get<unsigned>(), e[2], e[3], e[4]),
                                                  e[5].is_boolean() ? nullptr : &e[5], e[6].is_null() ? nullptr : &e[6]));
  }
  return out;
}

std::vector<std::unique_ptr<Element>> elements_of(const std::shared_ptr<Link>& link, const std::optional<Json>& reply) {
  if (!reply) return {};
  const auto list = reply->find("elements");
  if (list == reply->end() || !list->is_array()) return {};
  return elements_of(link, *list);
}

std::vector<std::unique_ptr<Element>> ReaderElement::children(std::size_t at_most) {
  if (auto at_hand = children_at_hand()) {
    if (at_hand->size() > at_most) at_hand->resize(at_most);
    return std::move(*at_hand);
  }
  return elements_of(link_, link_->call(Json{{"op", "children"}, {"id", id_}, {"at_most", at_most}}));
}

class ReaderSession final : public Session {
 public:
  ReaderSession(std::unique_lock<std::mutex> lock, Child& child)
      : lock_(std::move(lock)), child_(child), generation_(child.generation()) {}

  ~ReaderSession() override {
    for (auto& link : links_) link->open = false;
    if (child_.running() && child_.generation() == generation_) (void)child_.call(Json{{"op", "close"}});
  }

  std::vector<std::unique_ptr<Element>> windows_of(std::uint32_t pid, const std::vector<WindowRef>& windows) override {
    auto link = std::make_shared<Link>();
    link->child = &child_;
    link->generation = generation_;
    link->pid = pid;
    links_.push_back(link);
    Json list = Json::array();
    for (const auto& w : windows) {
      Json j{{"id", w.id}, {"title", w.title}};
      if (w.bounds) j["bounds"] = Json::array({w.bounds->left, w.bounds->top, w.bounds->right, w.bounds->bottom});
      if (w.surface) j["surface"] = Json::array({w.surface->left, w.surface->top, w.surface->right, w.surface->bottom});
      if (w.wayland_client) j["wayland_client"] = true;
      list.push_back(std::move(j));
    }
    return elements_of(link, link->call(Json{{"op", "windows"}, {"pid", pid}, {"windows", std::move(list)}}));
  }

  bool timed_out(std::uint32_t pid) override {
    if (!child_.running() || child_.generation() != generation_) return true;
    const auto reply = child_.call(Json{{"op", "timed_out"}, {"pid", pid}});
    return reply && reply->value("value", false);
  }

  bool hung(std::uint32_t pid) override {
    // A reader that ended mid-read ran into its reply bound: the application did not answer.
    if (!child_.running() || child_.generation() != generation_) return true;
    const auto reply = child_.call(Json{{"op", "hung"}, {"pid", pid}});
    return reply && reply->value("value", false);
  }

 private:
  std::unique_lock<std::mutex> lock_;
  Child& child_;
  std::uint64_t generation_;
  std::vector<std::shared_ptr<Link>> links_;
};

class ReaderAccessibility final : public Accessibility {
 public:
  explicit ReaderAccessibility(std::vector<std::string> argv) : child_(std::move(argv)) {}

  Result<std::unique_ptr<Session>> open_session() override {
    std::unique_lock lock(mutex_);
    const bool was_running = child_.running();
    auto opened = child_.call(Json{{"op", "open"}});
    // A reader that had ended since the last session (killed, or crashed on an application) is
    // found out here: a new one is started for this session.
    if (!opened && was_running && !child_.running()) opened = child_.call(Json{{"op", "open"}});
    CORVU_TRY(auto reply, std::move(opened));
    if (const auto error = opt_string(reply, "error")) return Error(*error);
    return std::unique_ptr<Session>(std::make_unique<ReaderSession>(std::move(lock), child_));
  }

  // The secure-input test has a connection of its own (GDBus, which any thread may use), so it
  // is asked here.
  std::optional<bool> focused_is_password(std::uint32_t pid) override { return atspi_focused_is_password(pid); }

 private:
  std::mutex mutex_;
  Child child_;
};

}  // namespace

std::shared_ptr<Accessibility> make_atspi_reader_accessibility(std::vector<std::string> argv) {
  return std::make_shared<ReaderAccessibility>(std::move(argv));
}

void serve_reader_if_asked(int argc, char** argv) {
  if (argc == 2 && argv && argv[1] && std::strcmp(argv[1], kReaderFlag) == 0) serve(kChildFd);
}

}  // namespace corvu::accessibility
