// The secure-input test over a D-Bus connection of its own to the accessibility bus.
//
// Every answer is asked of the application at the moment of the call. libatspi's copy of a tree
// is not used: it is not kept current (toolkits send no change events unless someone listens),
// so after one read a focus that moved into a password field would go unseen, and asking
// through libatspi with its cache turned off re-enters its event dispatch. In order:
//   1. the application's list of all its elements with their current roles and states, made
//      when asked (Cache.GetItems: GTK 3 and everything on its bridge, Gecko, LibreOffice,
//      Chromium, Qt, GTK 4). The collection search is not used: its state matching compares
//      AT-SPI's state numbers with the toolkit's own in some bridges;
//   2. a walk of what shows, bounded in nodes and time, a level's questions sent together. A
//      focused element that is not a password field does not end it: a browser marks its page's
//      documents focused, and keeps the mark on documents it left, while the field with the keys
//      is further down.
// An application that answered for its whole tree and has no focused element holds no field
// that takes keys. Which process owns a bus name is asked once per name (unique names are never
// reused while the bus lives). When none could answer, a password field seen anywhere in the tree (or in an
// earlier read of the process) answers true; otherwise the test cannot tell.

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility/atspi/atspi_accessibility.h"
#include "platform/accessibility/atspi/focus_probe.h"

namespace corvu::accessibility {
namespace {

using Clock = std::chrono::steady_clock;

// AT-SPI's numbering of the two states and the one role this test reads.
constexpr unsigned kStateFocused = 12;
constexpr unsigned kStateShowing = 25;
constexpr unsigned kRolePassword = 40;
// The document roles (frame, spreadsheet, presentation, text, web, email), which a browser marks
// focused above the element that has the keys.
constexpr unsigned kRoleDocumentFrame = 82;
constexpr unsigned kRoleDocumentFirst = 92;
constexpr unsigned kRoleDocumentLast = 96;

bool document_role(guint32 role) {
  return role == kRoleDocumentFrame || (role >= kRoleDocumentFirst && role <= kRoleDocumentLast);
}
constexpr int kFocusCallTimeoutMs = 1000;
constexpr auto kWalkBound = std::chrono::milliseconds(1500);
constexpr int kWalkNodes = 3000;

std::mutex g_password_mutex;
std::deque<std::uint32_t> g_password_pids;

bool remembered_password_field(std::uint32_t pid) {
  std::lock_guard lock(g_password_mutex);
  return std::find(g_password_pids.begin(), g_password_pids.end(), pid) != g_password_pids.end();
}

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectRef {
  std::string bus;
  std::string path;
};

VariantPtr call(GDBusConnection* c, const ObjectRef& o, const char* iface, const char* method, GVariant* args,
                const char* reply_type, bool* unknown_method = nullptr) {
  GError* err = nullptr;
  GVariant* out =
      g_dbus_connection_call_sync(c, o.bus.c_str(), o.path.c_str(), iface, method, args, G_VARIANT_TYPE(reply_type),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kFocusCallTimeoutMs, nullptr, &err);
  if (err) {
    if (unknown_method)
      *unknown_method = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                        g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
    g_error_free(err);
  }
  return VariantPtr(out);
}

// The accessibility bus's address: the environment's, else the one the session bus gives.
std::optional<std::string> bus_address() {
  if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) return std::string(a);
  GError* err = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (err) g_error_free(err);
  if (!session) return std::nullopt;
  err = nullptr;
  // Never started by this question: a bus launcher started behind the session outlives it.
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kFocusCallTimeoutMs, nullptr, &err);
  g_object_unref(session);
  if (err) g_error_free(err);
  if (!reply) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::optional<std::string> out = address && *address ? std::optional<std::string>(address) : std::nullopt;
  g_variant_unref(reply);
  return out;
}

// One connection, reopened when it closed or the session changed (tests start their own).
class Bus {
 public:
  GDBusConnection* get() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string key = std::string(session ? session : "") + "|" +
                            (std::getenv("AT_SPI_BUS_ADDRESS") ? std::getenv("AT_SPI_BUS_ADDRESS") : "");
    if (conn_ && (key != key_ || g_dbus_connection_is_closed(conn_))) reset();
    if (conn_) return conn_;
    key_ = key;
    auto address = bus_address();
    if (!address) return nullptr;
    GError* err = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (err) g_error_free(err);
    if (conn_) ++generation_;
    return conn_;
  }
  // Changes whenever a new connection (and so perhaps a new bus) is opened.
  unsigned generation() const { return generation_; }
  void reset() {
    if (conn_) g_object_unref(conn_);
    conn_ = nullptr;
  }
  ~Bus() { reset(); }

 private:
  GDBusConnection* conn_ = nullptr;
  std::string key_;
  unsigned generation_ = 0;
};

std::vector<ObjectRef> refs_of(GVariant* array) {
  std::vector<ObjectRef> out;
  GVariantIter it;
  g_variant_iter_init(&it, array);
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(&it, "(&s&o)", &bus, &path)) out.push_back(ObjectRef{bus, path});
  return out;
}

// Which process owns each application's bus name. A unique name is never given to another
// connection while the bus lives, so it is asked of the bus once; names gone from the registry's
// list are forgotten.
class Owners {
 public:
  std::optional<std::uint32_t> pid_of(GDBusConnection* c, const std::string& name) {
    if (auto it = pids_.find(name); it != pids_.end()) return it->second;
    auto owner = call(c, {"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
    if (!owner) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(owner.get(), "(u)", &pid);
    pids_.emplace(name, pid);
    return pid;
  }
  void keep_only(const std::vector<ObjectRef>& apps) {
    std::erase_if(pids_, [&](const auto& entry) {
      return std::none_of(apps.begin(), apps.end(), [&](const ObjectRef& a) { return a.bus == entry.first; });
    });
  }
  void clear() { pids_.clear(); }

 private:
  std::map<std::string, std::uint32_t> pids_;
};

// The applications on the bus that belong to the process.
std::vector<ObjectRef> applications_of(GDBusConnection* c, Owners& owners, std::uint32_t pid) {
  std::vector<ObjectRef> out;
  auto reply = call(c, {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}, "org.a11y.atspi.Accessible",
                    "GetChildren", nullptr, "(a(so))");
  if (!reply) return out;
  VariantPtr list(g_variant_get_child_value(reply.get(), 0));
  auto apps = refs_of(list.get());
  owners.keep_only(apps);
  for (auto& app : apps)
    if (owners.pid_of(c, app.bus) == pid) out.push_back(std::move(app));
  return out;
}

bool has_bit(GVariant* words, unsigned bit) {
  gsize n = 0;
  const auto* w = static_cast<const guint32*>(g_variant_get_fixed_array(words, &n, sizeof(guint32)));
  return bit / 32 < n && (w[bit / 32] >> (bit % 32)) & 1u;
}

struct Answer {
  std::optional<bool> focused_is_password;  // none: no focused element was found
  bool saw_password_field = false;
  bool searched = false;  // the application answered for its whole tree
};

// Every element the application holds, with its current role and states. Two layouts are in
// use; both end with name, role, description and the state bits.
Answer from_items(GDBusConnection* c, const ObjectRef& app) {
  Answer a;
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, app.bus.c_str(), "/org/a11y/atspi/cache", "org.a11y.atspi.Cache",
                                                "GetItems", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kFocusCallTimeoutMs, nullptr, &err);
  if (err) g_error_free(err);
  if (!reply) return a;
  VariantPtr owned(reply);
  if (g_variant_n_children(reply) != 1) return a;
  VariantPtr items(g_variant_get_child_value(reply, 0));
  if (!g_variant_is_of_type(items.get(), G_VARIANT_TYPE_ARRAY)) return a;
  bool any_focused = false, focused_password = false, readable = false;
  const gsize n = g_variant_n_children(items.get());
  for (gsize i = 0; i < n; ++i) {
    VariantPtr item(g_variant_get_child_value(items.get(), i));
    if (!g_variant_is_container(item.get()) || g_variant_n_children(item.get()) < 4) continue;
    const gsize fields = g_variant_n_children(item.get());
    VariantPtr role(g_variant_get_child_value(item.get(), fields - 3));
    VariantPtr states(g_variant_get_child_value(item.get(), fields - 1));
    if (!g_variant_is_of_type(role.get(), G_VARIANT_TYPE_UINT32) ||
        !g_variant_is_of_type(states.get(), G_VARIANT_TYPE("au")))
      continue;
    readable = true;
    const bool password = g_variant_get_uint32(role.get()) == kRolePassword;
    a.saw_password_field = a.saw_password_field || password;
    if (has_bit(states.get(), kStateFocused)) {
      any_focused = true;
      focused_password = focused_password || password;
    }
  }
  a.searched = readable;
  if (any_focused) a.focused_is_password = focused_password;
  return a;
}

// Calls sent together and answered as they come: the application answers them in order without
// waiting for each round trip. Kept under the bus's limit of replies pending for one connection.
constexpr std::size_t kCallsInFlight = 96;

struct Batch {
  struct Slot {
    ObjectRef node;
    const char* method;
    const char* reply_type;
    VariantPtr reply;
  };
  std::vector<Slot> slots;
  std::size_t sent = 0, done = 0;
  GDBusConnection* c = nullptr;

  void add(const ObjectRef& node, const char* method, const char* reply_type) {
    slots.push_back(Slot{node, method, reply_type, nullptr});
  }
  struct Ticket {
    Batch* batch;
    std::size_t index;
  };
  static void answered(GObject* source, GAsyncResult* res, gpointer data) {
    auto* t = static_cast<Ticket*>(data);
    GError* err = nullptr;
    GVariant* out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (err) g_error_free(err);
    t->batch->slots[t->index].reply.reset(out);
    ++t->batch->done;
    delete t;
  }
  void send_next() {
    Slot& s = slots[sent];
    g_dbus_connection_call(c, s.node.bus.c_str(), s.node.path.c_str(), "org.a11y.atspi.Accessible", s.method, nullptr,
                           G_VARIANT_TYPE(s.reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, kFocusCallTimeoutMs, nullptr,
                           &Batch::answered, new Ticket{this, sent});
    ++sent;
  }
  // Every call answered (or failed); false when the deadline came first. Replies still on their way
  // then are waited for before returning, as their tickets point here.
  bool run(GMainContext* ctx, Clock::time_point deadline) {
    bool in_time = true;
    while (done < slots.size()) {
      while (sent < slots.size() && sent - done < kCallsInFlight) send_next();
      if (in_time && Clock::now() >= deadline) {
        in_time = false;
        slots.resize(sent);
      }
      g_main_context_iteration(ctx, TRUE);
    }
    return in_time;
  }
};

// Replies to calls made while it lives come to a context of the walk's own.
class CallContext {
 public:
  CallContext() : ctx_(g_main_context_new()) { g_main_context_push_thread_default(ctx_); }
  ~CallContext() {
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
  GMainContext* get() const { return ctx_; }

 private:
  GMainContext* ctx_;
};

// What shows, breadth first, a level at a time: the states of the level asked together, then the
// role and children of those that show. Every showing element is looked at: a focused element
// that is not a password field does not end the walk (a web page's documents are marked focused
// while the field that has the keys is among their descendants, and documents left behind keep
// the mark).
Answer from_walk(GDBusConnection* c, const ObjectRef& app) {
  Answer a;
  const auto deadline = Clock::now() + kWalkBound;
  CallContext ctx;
  std::vector<ObjectRef> level{app};
  int visited = 0;
  // A focused document says only that the keys are somewhere inside it; any other focused element
  // holds them.
  bool root = true, focused = false, focused_document = false, complete = true;
  while (!level.empty()) {
    if (visited >= kWalkNodes || Clock::now() >= deadline) {
      complete = false;
      break;
    }
    if (level.size() > static_cast<std::size_t>(kWalkNodes - visited)) {
      level.resize(static_cast<std::size_t>(kWalkNodes - visited));
      complete = false;
    }
    visited += static_cast<int>(level.size());
    std::vector<ObjectRef> showing;
    std::vector<bool> focused_here;
    if (root) {
      showing = level;
      focused_here.push_back(false);
    } else {
      Batch states;
      states.c = c;
      for (const auto& node : level) states.add(node, "GetState", "(au)");
      if (!states.run(ctx.get(), deadline)) complete = false;
      for (auto& slot : states.slots) {
        if (!slot.reply) continue;
        VariantPtr bits(g_variant_get_child_value(slot.reply.get(), 0));
        if (!has_bit(bits.get(), kStateShowing)) continue;
        showing.push_back(std::move(slot.node));
        focused_here.push_back(has_bit(bits.get(), kStateFocused));
      }
    }
    Batch more;
    more.c = c;
    for (const auto& node : showing) {
      if (!root) more.add(node, "GetRole", "(u)");
      more.add(node, "GetChildren", "(a(so))");
    }
    if (!more.run(ctx.get(), deadline)) complete = false;
    const std::size_t per = root ? 1 : 2;
    std::vector<ObjectRef> next;
    for (std::size_t i = 0; (i + 1) * per <= more.slots.size(); ++i) {
      if (!root) {
        const auto& role = more.slots[i * per].reply;
        guint32 role_number = 0;
        if (role) g_variant_get(role.get(), "(u)", &role_number);
        const bool password = role && role_number == kRolePassword;
        a.saw_password_field = a.saw_password_field || password;
        if (focused_here[i]) {
          if (password) {
            a.focused_is_password = true;
            return a;
          }
          (role && document_role(role_number) ? focused_document : focused) = true;
        }
      }
      if (const auto& children = more.slots[i * per + per - 1].reply) {
        VariantPtr list(g_variant_get_child_value(children.get(), 0));
        for (auto& child : refs_of(list.get())) next.push_back(std::move(child));
      }
    }
    root = false;
    level = std::move(next);
  }
  a.searched = complete && level.empty();
  // A walk cut short by its bounds may not have reached the field inside a focused document.
  if (focused || (focused_document && a.searched)) a.focused_is_password = false;
  return a;
}

std::mutex g_probe_mutex;

}  // namespace

void note_password_field(std::uint32_t pid) {
  std::lock_guard lock(g_password_mutex);
  if (std::find(g_password_pids.begin(), g_password_pids.end(), pid) != g_password_pids.end()) return;
  g_password_pids.push_back(pid);
  if (g_password_pids.size() > 64) g_password_pids.pop_front();
}

std::optional<bool> atspi_focused_is_password(std::uint32_t pid) {
  std::lock_guard lock(g_probe_mutex);
  static Bus bus;
  static Owners owners;
  static unsigned owners_generation = 0;
  GDBusConnection* c = bus.get();
  if (!c) return remembered_password_field(pid) ? std::optional<bool>(true) : std::nullopt;
  if (bus.generation() != owners_generation) {
    owners.clear();
    owners_generation = bus.generation();
  }
  bool saw_password = remembered_password_field(pid);
  bool focused_elsewhere = false;
  for (const auto& app : applications_of(c, owners, pid)) {
    Answer a = from_items(c, app);
    if (!a.searched) a = from_walk(c, app);
    if (a.focused_is_password) {
      if (*a.focused_is_password) return true;
      focused_elsewhere = true;
    } else if (a.searched) {
      // The whole tree answered and nothing in it has the keyboard: no field to type into.
      focused_elsewhere = true;
    }
    saw_password = saw_password || a.saw_password_field;
  }
  if (focused_elsewhere) return false;
  if (saw_password) return true;
  return std::nullopt;
}

}  // namespace corvu::accessibility
