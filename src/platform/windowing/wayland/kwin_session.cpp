// The KDE Plasma road's session: the program's KWin script and KWin's screenshot service.
// Implements: the script loaded once (as "watch"), which reports the whole state to an object of
// the program's after every change, so a read costs no round trip; activation through a short
// run of the same script (as "activate"); capture of a rectangle through ScreenShot2's
// CaptureArea, whose pixels come through a pipe. Reports are taken only from KWin's own bus
// name: another program on the bus cannot hand the program a window list.
// Lacks: monitors with a scale other than 1 (the capture is asked in logical pixels).
//
// Calls from the script arrive on a thread of the session's own; every wait has a deadline.

#include "platform/windowing/wayland/kwin_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "common/json_limits.h"
#include "platform/windowing/wayland/kwin_script.h"
#include "platform/windowing/wayland/pipe_read.h"
#include "platform/windowing/wayland/session_bus.h"

namespace corvu::windowing::wayland {
// Apart from the other roads' names (a unity build compiles them together): used qualified.
namespace kwin {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstReport = 3000ms;
constexpr auto kActivated = 2000ms;
constexpr auto kPixels = 3000ms;
constexpr std::size_t kPixelCap = std::size_t(16384) * 16384 * 4;
constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kScripting = "org.kde.kwin.Scripting";
constexpr const char* kShot = "org.kde.KWin.ScreenShot2";
constexpr const char* kShotPath = "/org/kde/KWin/ScreenShot2";
constexpr const char* kNoKWin =
    "KDE Plasma did not answer Corvu OS just now \xE2\x80\x94 start Corvu OS again from inside the Plasma session.";
constexpr const char* kNoShot = "KDE Plasma would not share the screen with Corvu OS just now. Try again in a moment.";
constexpr const char* kRefused =
    "KDE Plasma does not allow Corvu OS to capture the screen \xE2\x80\x94 allow the program on KDE: install it from "
    "its package (its desktop entry asks KWin for capture and input), then sign out and in again.";

const char kIntrospection[] =
    "<node><interface name='os.corvu.KWinHelper'>"
    "<method name='State'><arg type='s' direction='in' name='state'/></method>"
    "<method name='Activated'><arg type='s' direction='in' name='window'/>"
    "<arg type='b' direction='in' name='found'/></method>"
    "</interface></node>";

void close_bus(GDBusConnection* c) {
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
}

// KWin's answer to a capture names the image's layout in Qt's numbering: 4 (RGB32), 5 (ARGB32)
// and 6 (ARGB32, premultiplied) are B, G, R, A in memory; 16 to 18 (RGBX8888, RGBA8888 and its
// premultiplied form) are R, G, B, A.
std::optional<bool> bgr_order(std::uint32_t format) {
  if (format >= 4 && format <= 6) return true;
  if (format >= 16 && format <= 18) return false;
  return std::nullopt;
}

class Session final : public KWinSession {
 public:
  Session() = default;

  ~Session() override {
    {
      std::lock_guard lock(mutex_);
      if (bus_) {
        if (watching_) unload(script_name());
        drop_bus();
      }
    }
  }

  Result<ShellState> state() override {
    std::unique_lock lock(mutex_);
    if (auto watching = ensure_watching(); !watching) return Error(watching.error());
    std::unique_lock report(report_mutex_);
    if (!report_cv_.wait_for(report, kFirstReport, [&] { return reported_.has_value(); })) return Error(kNoKWin);
    return *reported_;
  }

  Result<bool> activate(std::uint64_t window) override {
    std::unique_lock lock(mutex_);
    if (auto watching = ensure_watching(); !watching) return Error(watching.error());
    std::string id;
    {
      std::lock_guard report(report_mutex_);
      auto it = uuids_.find(window);
      if (it == uuids_.end()) return false;
      id = it->second;
      activated_.reset();
    }
    const std::string name = script_name() + "-activate";
    if (!run_script(name, "activate", id)) return Error(kNoKWin);
    std::unique_lock report(report_mutex_);
    const bool answered = report_cv_.wait_for(report, kActivated, [&] { return activated_.has_value(); });
    report.unlock();
    unload(name);
    if (!answered) return Error(kNoKWin);
    return *activated_;
  }

  Result<Pixels> capture(const PixelRect& rect) override {
    std::lock_guard lock(mutex_);
    if (rect.width <= 0 || rect.height <= 0) return Error(kNoShot);
    if (!connect_bus()) return Error(kNoKWin);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error(kNoShot);
    GUnixFDList* list = g_unix_fd_list_new();
    const gint handle = g_unix_fd_list_append(list, fds[1], nullptr);
    ::close(fds[1]);
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    // The pointer is not part of the picture, as on X11.
    g_variant_builder_add(&opts, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&opts, "{sv}", "native-resolution", g_variant_new_boolean(FALSE));
    GError* err = nullptr;
    GVariant* out = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, kKWin, kShotPath, kShot, "CaptureArea",
        g_variant_new("(iiuua{sv}h)", rect.x, rect.y, static_cast<guint32>(rect.width),
                      static_cast<guint32>(rect.height), &opts, handle),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallMs, list, nullptr, nullptr, &err);
    // Our copy of the writing end goes with the list: the pipe ends when KWin closes its own.
    g_object_unref(list);
    const bool refused = err && err->message && std::strstr(err->message, "NoAuthorized");
    if (err) g_error_free(err);
    if (!out) {
      ::close(fds[0]);
      return Error(refused ? kRefused : kNoShot);
    }
    GVariant* results = g_variant_get_child_value(out, 0);
    guint32 width = 0, height = 0, stride = 0, format = 0;
    const gchar* type = nullptr;
    g_variant_lookup(results, "width", "u", &width);
    g_variant_lookup(results, "height", "u", &height);
    g_variant_lookup(results, "stride", "u", &stride);
    g_variant_lookup(results, "format", "u", &format);
    g_variant_lookup(results, "type", "&s", &type);
    const bool raw = type && std::string_view(type) == "raw";
    g_variant_unref(results);
    g_variant_unref(out);
    auto data = read_until_closed<std::vector<std::uint8_t>>(fds[0], kPixels, kPixelCap, std::size_t(stride) * height);
    ::close(fds[0]);
    const auto order = bgr_order(format);
    if (!raw || !data || !order || width != static_cast<guint32>(rect.width) ||
        height != static_cast<guint32>(rect.height) || stride < width * 4 ||
        data->size() < std::size_t(stride) * (height - 1) + std::size_t(width) * 4)
      return Error(kNoShot);
    Pixels p;
    p.width = width;
    p.height = height;
    p.bgrx = *order;
    if (stride == width * 4) {
      data->resize(std::size_t(width) * height * 4);
      p.rgba = std::move(*data);
    } else {
      std::vector<std::uint8_t> rows(std::size_t(width) * height * 4);
      for (guint32 y = 0; y < height; ++y)
        std::memcpy(rows.data() + std::size_t(y) * width * 4, data->data() + std::size_t(y) * stride,
                    std::size_t(width) * 4);
      p.rgba = std::move(rows);
    }
    // Every pixel opaque: KWin's alpha is the windows' own, the screen has none.
    if (!p.bgrx)
      for (std::size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 0xFF;
    return p;
  }

 private:
  static std::string script_name() { return std::string(kKWinScriptName) + "-" + std::to_string(::getpid()); }

  bool connect_bus() {
    if (bus_ && !g_dbus_connection_is_closed(bus_)) return true;
    if (bus_) drop_bus();
    bus_ = open_session_bus();
    if (!bus_) return false;
    // The object is served on the session's own thread: registered there.
    bus_thread_.run([this] { register_object(); });
    return registration_ != 0;
  }

  void register_object() {
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (!info) return;
    registration_ =
        g_dbus_connection_register_object(bus_, kKWinHelperPath, info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
  }

  void drop_bus() {
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    registration_ = 0;
    close_bus(bus_);
    bus_ = nullptr;
    watching_ = false;
    std::lock_guard report(report_mutex_);
    reported_.reset();
    kwin_owner_.clear();
  }

  // The watching script is loaded once per bus connection, and again when KWin was restarted.
  Result<void> ensure_watching() {
    if (!connect_bus()) return Error(kNoKWin);
    const std::string owner = name_owner();
    if (owner.empty()) return Error(kNoKWin);
    {
      std::lock_guard report(report_mutex_);
      if (watching_ && owner == kwin_owner_) return ok();
      kwin_owner_ = owner;
      reported_.reset();
    }
    if (!run_script(script_name(), "watch", "")) return Error(kNoKWin);
    watching_ = true;
    return ok();
  }

  std::string name_owner() {
    GVariant* out = bus_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", g_variant_new("(s)", kKWin), "(s)");
    if (!out) return {};
    const gchar* owner = nullptr;
    g_variant_get(out, "(&s)", &owner);
    std::string result = owner ? owner : "";
    g_variant_unref(out);
    return result;
  }

  void unload(const std::string& name) {
    if (GVariant* out =
            bus_call(bus_, kKWin, "/Scripting", kScripting, "unloadScript", g_variant_new("(s)", name.c_str()), "(b)"))
      g_variant_unref(out);
  }

  // The script with what it is to do in front, written where only this user reads it, loaded
  // under `name` (an earlier one of that name is unloaded first) and run.
  bool run_script(const std::string& name, const std::string& mode, const std::string& window) {
    const Json corvu = {{"bus", g_dbus_connection_get_unique_name(bus_)},
                        {"path", kKWinHelperPath},
                        {"mode", mode},
                        {"window", window}};
    // In a folder made for this one script: KWin runs whatever the name holds when it loads it,
    // and without a runtime folder the name would lie in the shared temporary folder, where
    // another user could have put a link or a file of their own there first.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path base =
        runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
    std::string made = (base / (name + "-XXXXXX")).string();
    if (::mkdtemp(made.data()) == nullptr) return false;
    const std::filesystem::path dir = made;
    const auto file = dir / (name + ".js");
    std::error_code ec;
    {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      bool written = fd >= 0;
      if (written) {
        const std::string text = "const corvu = " + corvu.dump() + ";\n" + std::string(kKWinScript);
        written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
      }
      if (!written) {
        std::filesystem::remove_all(dir, ec);
        return false;
      }
    }
    unload(name);
    GVariant* out = bus_call(bus_, kKWin, "/Scripting", kScripting, "loadScript",
                             g_variant_new("(ss)", file.c_str(), name.c_str()), "(i)");
    gint32 id = -1;
    if (out) {
      g_variant_get(out, "(i)", &id);
      g_variant_unref(out);
    }
    bool ran = false;
    if (id >= 0) {
      // KWin 5 names a loaded script's object by its number alone; later ones under /Scripting.
      for (const std::string& path : {"/" + std::to_string(id), "/Scripting/Script" + std::to_string(id)}) {
        if (GVariant* r = bus_call(bus_, kKWin, path.c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr)) {
          g_variant_unref(r);
          ran = true;
          break;
        }
      }
    }
    std::filesystem::remove_all(dir, ec);
    return ran;
  }

  // On the session's thread.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Session*>(data);
    {
      std::lock_guard report(self->report_mutex_);
      if (!sender || self->kwin_owner_ != sender) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "only KWin reports here");
        return;
      }
    }
    const std::string_view name(method);
    if (name == "State") {
      const gchar* text = nullptr;
      g_variant_get(args, "(&s)", &text);
      self->take_state(text ? text : "");
    } else if (name == "Activated") {
      const gchar* window = nullptr;
      gboolean found = FALSE;
      g_variant_get(args, "(&sb)", &window, &found);
      std::lock_guard report(self->report_mutex_);
      self->activated_ = found != FALSE;
      self->report_cv_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // The script names windows by KWin's identities; the program numbers them, for as long as it runs.
  void take_state(std::string_view text) {
    auto parsed = parse_json_limited(text);
    if (!parsed.ok() || !parsed.value().is_object()) return;
    Json s = std::move(parsed).value();
    std::lock_guard report(report_mutex_);
    auto number = [&](const Json& uuid) -> std::uint64_t {
      if (!uuid.is_string() || uuid.get<std::string>().empty()) return 0;
      auto [it, fresh] = ids_.emplace(uuid.get<std::string>(), next_id_);
      if (fresh) {
        uuids_[next_id_] = it->first;
        ++next_id_;
      }
      return it->second;
    };
    if (s.contains("windows") && s["windows"].is_array())
      for (auto& w : s["windows"])
        if (w.is_object()) w["id"] = number(w.value("uuid", Json()));
    s["focus"] = number(s.value("focus", Json()));
    auto state = read_shell_state(s);
    if (!state) return;
    reported_ = std::move(*state);
    report_cv_.notify_all();
  }

  std::mutex mutex_;  // every call; bus_, registration_, watching_
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  bool watching_ = false;

  std::mutex report_mutex_;  // what the session's thread writes
  std::condition_variable report_cv_;
  std::string kwin_owner_;  // KWin's unique name on the bus: the one sender taken
  std::optional<ShellState> reported_;
  std::optional<bool> activated_;
  std::map<std::string, std::uint64_t> ids_;
  std::map<std::uint64_t, std::string> uuids_;
  std::uint64_t next_id_ = 1;
  BusThread bus_thread_;  // last: ended first
};

}  // namespace
}  // namespace kwin

std::shared_ptr<KWinSession> KWinSession::shared() {
  static std::mutex mutex;
  static std::weak_ptr<KWinSession> kept;
  std::lock_guard lock(mutex);
  if (auto s = kept.lock()) return s;
  auto s = std::make_shared<kwin::Session>();
  kept = s;
  return s;
}

KWinAccess KWinSession::probe() {
  GDBusConnection* bus = open_session_bus();
  if (!bus) return KWinAccess::absent;
  KWinAccess access = KWinAccess::absent;
  if (GVariant* out = bus_call(bus, kwin::kKWin, "/Scripting", "org.freedesktop.DBus.Introspectable", "Introspect",
                               nullptr, "(s)")) {
    const gchar* xml = nullptr;
    g_variant_get(out, "(&s)", &xml);
    if (xml && std::strstr(xml, kwin::kScripting)) access = KWinAccess::refused;
    g_variant_unref(out);
  }
  if (access == KWinAccess::refused) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      GUnixFDList* list = g_unix_fd_list_new();
      const gint handle = g_unix_fd_list_append(list, fds[1], nullptr);
      ::close(fds[1]);
      GVariantBuilder opts;
      g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
      GVariant* out = g_dbus_connection_call_with_unix_fd_list_sync(
          bus, kwin::kKWin, kwin::kShotPath, kwin::kShot, "CaptureArea",
          g_variant_new("(iiuua{sv}h)", 0, 0, 1u, 1u, &opts, handle), G_VARIANT_TYPE("(a{sv})"),
          G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusCallMs, list, nullptr, nullptr, nullptr);
      g_object_unref(list);
      if (out) {
        access = KWinAccess::allowed;
        g_variant_unref(out);
        (void)read_until_closed<std::vector<std::uint8_t>>(fds[0], kwin::kPixels, kwin::kPixelCap);
      }
      ::close(fds[0]);
    }
  }
  kwin::close_bus(bus);
  return access;
}

}  // namespace corvu::windowing::wayland
