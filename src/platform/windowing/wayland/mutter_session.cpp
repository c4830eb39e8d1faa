// The GNOME road's session: the helper extension's window list, Mutter's remote-desktop session
// with a linked screen cast of every monitor, PipeWire consumers of those streams, and the
// session's clipboard.
// Implements: the shell state and activation through the extension; monitors' connectors from
// Mutter's display configuration; one long-lived remote-desktop session (made on first use and
// again after Mutter closed it) whose streams are consumed for as long as the program runs, so a
// capture is a copy of the newest frame; pointer, wheel and keysym calls; paste through the
// session's clipboard with the user's clipboard read before and offered again after.
// Lacks: monitors with a scale other than 1 in Mutter's logical layout (their streams are in
// device pixels); a clipboard given back outlives the program only as long as the program does
// (the session offers it).
//
// Signals of the session arrive on a thread of its own; PipeWire's callbacks on PipeWire's loop
// thread. Every wait has a deadline.

#include "platform/windowing/wayland/mutter_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <linux/input-event-codes.h>
#include <pipewire/pipewire.h>
#include <poll.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/json_limits.h"
#include "platform/windowing/wayland/pipe_read.h"
#include "platform/windowing/wayland/session_bus.h"

namespace corvu::windowing::wayland {

std::optional<ShellState> read_shell_state(const Json& state) {
  if (!state.is_object()) return std::nullopt;
  auto rect = [](const Json& r) -> std::optional<PixelRect> {
    if (!r.is_object()) return std::nullopt;
    auto num = [&](const char* k) { return r.contains(k) && r[k].is_number() ? r[k].get<int>() : 0; };
    return PixelRect{num("x"), num("y"), num("width"), num("height")};
  };
  auto text = [](const Json& o, const char* k) {
    return o.contains(k) && o[k].is_string() ? o[k].get<std::string>() : std::string();
  };
  auto flag = [](const Json& o, const char* k) { return o.contains(k) && o[k].is_boolean() && o[k].get<bool>(); };
  auto id_of = [](const Json& o, const char* k) -> std::uint64_t {
    return o.contains(k) && o[k].is_number_unsigned() ? o[k].get<std::uint64_t>() : 0;
  };
  ShellState out;
  if (state.contains("monitors") && state["monitors"].is_array())
    for (const auto& m : state["monitors"]) {
      auto r = rect(m);
      if (!r || r->width <= 0 || r->height <= 0) continue;
      Monitor mon;
      mon.rect = *r;
      mon.primary = flag(m, "primary");
      mon.handle = static_cast<std::uint32_t>(out.monitors.size());
      out.monitors.push_back(mon);
    }
  if (!out.monitors.empty() &&
      std::none_of(out.monitors.begin(), out.monitors.end(), [](const Monitor& m) { return m.primary; }))
    out.monitors.front().primary = true;
  std::vector<WindowFacts> hidden;
  if (state.contains("windows") && state["windows"].is_array())
    for (const auto& w : state["windows"]) {
      if (!w.is_object()) continue;
      WindowFacts f;
      f.id = id_of(w, "id");
      if (f.id == 0) continue;
      f.pid = static_cast<std::uint32_t>(id_of(w, "pid"));
      f.title = text(w, "title");
      f.frame = w.contains("frame") ? rect(w["frame"]) : std::nullopt;
      f.surface = w.contains("buffer") ? rect(w["buffer"]) : std::nullopt;
      f.wm_class = text(w, "wm_class");
      f.wm_instance = text(w, "wm_instance");
      f.application_id = text(w, "app_id");
      f.minimized = flag(w, "minimized");
      f.other_desktop = !flag(w, "current_workspace");
      f.viewable = !f.minimized && !f.other_desktop;
      f.tool = flag(w, "tool");
      f.desktop = flag(w, "desktop");
      f.wayland_client = flag(w, "wayland");
      (f.viewable ? out.windows : hidden).push_back(std::move(f));
    }
  for (auto& f : hidden) out.windows.push_back(std::move(f));
  out.focus = id_of(state, "focus");
  out.locked = flag(state, "locked");
  return out;
}

namespace {

using namespace std::chrono_literals;

constexpr int kCallMs = 2000;
constexpr auto kFirstFrame = 3000ms;
constexpr auto kTransfer = 1500ms;
constexpr auto kSeatSettles = 200ms;
constexpr auto kKeeper = 250ms;
constexpr auto kTaken = 5000ms;
constexpr auto kInserted = 60ms;
constexpr auto kMonitorsFresh = 1000ms;
constexpr std::size_t kClipboardCap = 16u << 20;
constexpr const char* kRd = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRdSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kSc = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kNoShell =
    "GNOME Shell did not answer the Corvu OS helper extension \xE2\x80\x94 turn on the extension \"Corvu OS helper\" "
    "in "
    "GNOME's Extensions app.";
constexpr const char* kNoCast = "GNOME would not share the screen with Corvu OS just now. Try again in a moment.";
constexpr const char* kNoInput = "GNOME did not take the input just now. Try again in a moment.";

const char* const kTextMimes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

bool write_all(int fd, const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const ssize_t n = ::write(fd, data.data() + at, data.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// One monitor's stream: the newest frame PipeWire delivered, in B, G, R, X order.
struct Stream {
  std::string connector;
  PixelRect rect;
  std::string path;  // the screen cast's stream object, which absolute pointer motion names
  std::uint32_t node = 0;
  pw_stream* pw = nullptr;
  spa_hook listener{};
  spa_video_info_raw format{};
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::uint8_t> frame;
  std::uint32_t width = 0, height = 0;
  std::uint64_t frames = 0;
};

// PipeWire's parameter builders are C macros (compound literals, statement expressions).
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc99-extensions"
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif

// Buffers in shared memory the process maps, one block of the frame's size.
const spa_pod* buffers_param(spa_pod_builder& b, int stride, int height) {
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * height),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
}

// Raw video in B, G, R order at the monitor's size, at any rate the screen cast offers.
const spa_pod* format_param(spa_pod_builder& b, std::uint32_t width, std::uint32_t height) {
  const spa_rectangle def = SPA_RECTANGLE(width, height);
  const spa_rectangle min = SPA_RECTANGLE(1, 1);
  const spa_rectangle max = SPA_RECTANGLE(16384, 16384);
  const spa_fraction rate = SPA_FRACTION(0, 1);
  const spa_fraction rate_def = SPA_FRACTION(30, 1);
  const spa_fraction rate_max = SPA_FRACTION(240, 1);
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &max), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate, &rate, &rate_max), SPA_FORMAT_VIDEO_maxFramerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate_def, &rate, &rate_max)));
}

spa_pod_builder pod_builder(std::uint8_t* buffer, std::uint32_t size) {
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, size);
  return b;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
  auto* s = static_cast<Stream*>(data);
  if (!param || id != SPA_PARAM_Format) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  s->format = info;
  std::uint8_t buffer[1024];
  spa_pod_builder b = pod_builder(buffer, sizeof(buffer));
  const spa_pod* params[1];
  const int stride = static_cast<int>(info.size.width * 4);
  params[0] = buffers_param(b, stride, static_cast<int>(info.size.height));
  pw_stream_update_params(s->pw, params, 1);
}

void on_process(void* data) {
  auto* s = static_cast<Stream*>(data);
  pw_buffer* newest = nullptr;
  while (pw_buffer* b = pw_stream_dequeue_buffer(s->pw)) {
    if (newest) pw_stream_queue_buffer(s->pw, newest);
    newest = b;
  }
  if (!newest) return;
  spa_buffer* buf = newest->buffer;
  spa_data& d = buf->datas[0];
  const auto* header =
      static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
  const bool corrupted = header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
  const std::uint32_t w = s->format.size.width, h = s->format.size.height;
  const bool four_bytes = s->format.format == SPA_VIDEO_FORMAT_BGRx || s->format.format == SPA_VIDEO_FORMAT_BGRA;
  // A frame that carries only the cursor's place has no pixels.
  if (!corrupted && four_bytes && d.data && d.chunk && d.chunk->size > 0 && w > 0 && h > 0) {
    const std::uint32_t stride = d.chunk->stride > 0 ? static_cast<std::uint32_t>(d.chunk->stride) : w * 4;
    const auto* src = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
    if (std::size_t(stride) * (h - 1) + std::size_t(w) * 4 <= d.maxsize - d.chunk->offset) {
      std::lock_guard lock(s->mutex);
      s->frame.resize(std::size_t(w) * h * 4);
      for (std::uint32_t y = 0; y < h; ++y)
        std::memcpy(s->frame.data() + std::size_t(y) * w * 4, src + std::size_t(y) * stride, std::size_t(w) * 4);
      s->width = w;
      s->height = h;
      ++s->frames;
      s->arrived.notify_all();
    }
  }
  pw_stream_queue_buffer(s->pw, newest);
}

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.param_changed = on_param_changed;
  e.process = on_process;
  return e;
}();

struct XkbKeymapFree {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct XkbContextFree {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};

// The keysyms the user's first GNOME input source types at its first two levels (no dead keys).
std::set<xkb_keysym_t> layout_keysyms() {
  std::string layout, variant;
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.input-sources", TRUE)) {
      GSettings* settings = g_settings_new("org.gnome.desktop.input-sources");
      GVariant* sources = g_settings_get_value(settings, "sources");
      GVariantIter it;
      g_variant_iter_init(&it, sources);
      const gchar* kind = nullptr;
      const gchar* id = nullptr;
      while (g_variant_iter_next(&it, "(&s&s)", &kind, &id)) {
        if (std::string_view(kind) != "xkb") continue;
        std::string_view name(id);
        const auto plus = name.find('+');
        layout = std::string(name.substr(0, plus));
        if (plus != std::string_view::npos) variant = std::string(name.substr(plus + 1));
        break;
      }
      g_variant_unref(sources);
      g_object_unref(settings);
      g_settings_schema_unref(schema);
    }
  }
  std::set<xkb_keysym_t> out;
  std::unique_ptr<xkb_context, XkbContextFree> ctx(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
  if (!ctx) return out;
  xkb_rule_names names{};
  names.layout = layout.empty() ? nullptr : layout.c_str();
  names.variant = variant.empty() ? nullptr : variant.c_str();
  std::unique_ptr<xkb_keymap, XkbKeymapFree> keymap(
      xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return out;
  for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap.get()); k <= xkb_keymap_max_keycode(keymap.get()); ++k)
    for (xkb_level_index_t level = 0; level < 2 && level < xkb_keymap_num_levels_for_key(keymap.get(), k, 0); ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap.get(), k, 0, level, &syms);
      for (int i = 0; i < n; ++i) out.insert(syms[i]);
    }
  return out;
}

class Session final : public MutterSession {
 public:
  Session() { pw_init(nullptr, nullptr); }

  ~Session() override {
    {
      std::lock_guard lock(mutex_);
      close_session();
      if (pw_loop_) {
        pw_thread_loop_stop(pw_loop_);
        if (core_) pw_core_disconnect(core_);
        if (pw_context_) pw_context_destroy(pw_context_);
        pw_thread_loop_destroy(pw_loop_);
      }
      if (bus_) {
        // Closed first: no filter runs on the worker thread once the close has been made.
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_dbus_connection_remove_filter(bus_, filter_);
        for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
        g_object_unref(bus_);
      }
    }
  }

  Result<ShellState> shell_state() override {
    std::lock_guard lock(mutex_);
    return read_state();
  }

  Result<bool> activate(std::uint64_t window) override {
    std::lock_guard lock(mutex_);
    if (!connect_bus()) return Error(kNoShell);
    GVariant* out = bus_call(bus_, "org.gnome.Shell", kHelperPath, kHelperInterface, "Activate",
                             g_variant_new("(t)", static_cast<guint64>(window)), "(b)");
    if (!out) return Error(kNoShell);
    gboolean found = FALSE;
    g_variant_get(out, "(b)", &found);
    g_variant_unref(out);
    return found != FALSE;
  }

  Result<Pixels> capture(const PixelRect& rect) override {
    std::unique_lock lock(mutex_);
    if (rect.width <= 0 || rect.height <= 0) return Error(kNoCast);
    if (auto started = ensure_session(); !started) return Error(started.error());
    Stream* s = stream_at(rect.x, rect.y);
    if (!s || rect.x + rect.width > s->rect.x + s->rect.width || rect.y + rect.height > s->rect.y + s->rect.height)
      return Error(kNoCast);
    std::unique_lock frame_lock(s->mutex);
    if (!s->arrived.wait_for(frame_lock, kFirstFrame, [&] { return s->frames > 0; })) return Error(kNoCast);
    // The stream is in device pixels; the layout is too at scale 1.
    const int x0 = rect.x - s->rect.x, y0 = rect.y - s->rect.y;
    if (x0 + rect.width > static_cast<int>(s->width) || y0 + rect.height > static_cast<int>(s->height))
      return Error(kNoCast);
    Pixels p;
    p.width = static_cast<std::uint32_t>(rect.width);
    p.height = static_cast<std::uint32_t>(rect.height);
    p.bgrx = true;
    std::vector<std::uint8_t> out(std::size_t(p.width) * p.height * 4);
    for (int y = 0; y < rect.height; ++y)
      std::memcpy(out.data() + std::size_t(y) * p.width * 4,
                  s->frame.data() + (std::size_t(y0 + y) * s->width + std::size_t(x0)) * 4, std::size_t(p.width) * 4);
    p.rgba = std::move(out);
    return p;
  }

  Result<void> pointer_to(int x, int y) override {
    std::lock_guard lock(mutex_);
    if (auto started = ensure_session(); !started) return Error(started.error());
    Stream* s = stream_at(x, y);
    if (!s) return Error(kNoInput);
    return device("NotifyPointerMotionAbsolute",
                  g_variant_new("(sdd)", s->path.c_str(), double(x - s->rect.x), double(y - s->rect.y)));
  }

  Result<void> left_button(bool press) override {
    std::lock_guard lock(mutex_);
    if (auto started = ensure_session(); !started) return Error(started.error());
    return device("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, press));
  }

  Result<void> scroll(bool vertical, int steps) override {
    std::lock_guard lock(mutex_);
    if (auto started = ensure_session(); !started) return Error(started.error());
    return device("NotifyPointerAxisDiscrete", g_variant_new("(ui)", vertical ? 0u : 1u, steps));
  }

  Result<void> keysym(std::uint32_t sym, bool press) override {
    std::lock_guard lock(mutex_);
    if (auto started = ensure_session(); !started) return Error(started.error());
    return device("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, press));
  }

  Result<void> paste(const std::string& text) override {
    std::unique_lock lock(mutex_);
    if (auto started = ensure_session(); !started) return Error(started.error());
    // What the clipboard holds now, as its owner offers it, to be offered again afterwards; what
    // this session already offers again when the clipboard is still its own from the last paste.
    std::vector<std::pair<std::string, std::string>> saved;
    {
      std::vector<std::string> mimes;
      bool ours = false;
      {
        std::lock_guard clip(clip_mutex_);
        mimes = owner_mimes_;
        ours = session_owns_;
        if (ours) saved = offered_;
      }
      if (!ours)
        for (const auto& mime : mimes)
          if (auto data = read_selection(mime)) saved.emplace_back(mime, std::move(*data));
    }
    std::vector<std::pair<std::string, std::string>> offer;
    for (const char* mime : kTextMimes) offer.emplace_back(mime, text);
    std::uint64_t asked_before = 0;
    {
      std::lock_guard clip(clip_mutex_);
      asked_before = asked_;
    }
    if (offer_selection(std::move(offer)) == UINT64_MAX) return Error(kNoInput);
    // Mutter's clipboard keeper reads a clipboard as it takes it, before the reply to the offer
    // (its ask is counted in wire order, see count_transfers); a moment is allowed for one that
    // asks later. Every ask after the keys is the application's: the user's clipboard is given
    // back only once the first of those was served, however late the application reads.
    std::uint64_t keys_at = 0;
    {
      std::unique_lock clip(clip_mutex_);
      clip_cv_.wait_for(clip, kKeeper, [&] { return asked_ > asked_before; });
      keys_at = asked_;
    }
    for (auto [sym, press] : {std::pair{XKB_KEY_Control_L, true}, std::pair{XKB_KEY_v, true},
                              std::pair{XKB_KEY_v, false}, std::pair{XKB_KEY_Control_L, false}})
      if (auto sent = device("NotifyKeyboardKeysym", g_variant_new("(ub)", std::uint32_t(sym), press)); !sent)
        return sent;
    bool taken = false;
    {
      // Transfers are served one after another in the order they were asked.
      std::unique_lock clip(clip_mutex_);
      taken = clip_cv_.wait_for(clip, kTaken, [&] { return served_ > keys_at; });
    }
    // The text reaches the entry in the application's own time after it read it.
    std::this_thread::sleep_for(kInserted);
    // What was there before is offered again; an empty clipboard becomes an empty text, so the
    // typed text does not stay behind (Mutter's keeper would hold on to it).
    if (saved.empty())
      for (const char* mime : kTextMimes) saved.emplace_back(mime, std::string());
    offer_selection(std::move(saved));
    if (!taken) return Error("The application did not take the pasted text, so it may not have been typed.");
    return ok();
  }

  bool layout_types(char32_t c) override {
    std::lock_guard lock(mutex_);
    if (!layout_) layout_ = layout_keysyms();
    const xkb_keysym_t sym = xkb_utf32_to_keysym(c);
    return sym != XKB_KEY_NoSymbol && layout_->count(sym) > 0;
  }

 private:
  bool connect_bus() {
    if (bus_ && !g_dbus_connection_is_closed(bus_)) return true;
    if (bus_) {
      g_dbus_connection_remove_filter(bus_, filter_);
      for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
      subscriptions_.clear();
      g_object_unref(bus_);
      bus_ = nullptr;
      rd_path_.clear();
    }
    bus_ = open_session_bus();
    if (!bus_) return false;
    filter_ = g_dbus_connection_add_filter(bus_, &Session::count_transfers, this, nullptr);
    subscribe_all();
    return true;
  }

  // On the connection's worker thread, for every message in the order it arrived: the
  // clipboard's reads asked of this session are counted here, so a read asked before the reply to
  // a call is counted when the call returns (the signal thread serves them later).
  static GDBusMessage* count_transfers(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL ||
        g_strcmp0(g_dbus_message_get_member(message), "SelectionTransfer") != 0 ||
        g_strcmp0(g_dbus_message_get_interface(message), kRdSession) != 0)
      return message;
    auto* self = static_cast<Session*>(data);
    const char* path = g_dbus_message_get_path(message);
    std::lock_guard clip(self->clip_mutex_);
    if (!self->signal_path_.empty() && path && self->signal_path_ == path) {
      ++self->asked_;
      self->clip_cv_.notify_all();
    }
    return message;
  }

  // Signals are delivered on the context that was the thread's default when subscribing: the
  // subscriptions are made on the signal thread, for every session's object (ours are picked out
  // by their path).
  void subscribe_all() {
    bus_thread_.run([this] {
      for (auto [iface, signal] : {std::pair{kRdSession, "Closed"}, std::pair{kRdSession, "SelectionOwnerChanged"},
                                   std::pair{kRdSession, "SelectionTransfer"},
                                   std::pair{"org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded"}})
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, nullptr, iface, signal, nullptr, nullptr,
                                                                    G_DBUS_SIGNAL_FLAGS_NONE, &Session::on_signal, this,
                                                                    nullptr));
    });
  }

  Result<ShellState> read_state() {
    if (!connect_bus()) return Error(kNoShell);
    GVariant* out = bus_call(bus_, "org.gnome.Shell", kHelperPath, kHelperInterface, "GetState", nullptr, "(s)");
    if (!out) return Error(kNoShell);
    const gchar* text = nullptr;
    g_variant_get(out, "(&s)", &text);
    auto parsed = parse_json_limited(text ? text : "");
    g_variant_unref(out);
    Json json = parsed.ok() ? std::move(parsed).value() : Json();
    auto state = read_shell_state(json);
    if (!state) return Error(kNoShell);
    return std::move(*state);
  }

  Result<void> device(const char* method, GVariant* args) {
    std::string why;
    GVariant* out = bus_call(bus_, kRd, rd_path_.c_str(), kRdSession, method, args, nullptr, &why);
    if (!out) {
      // A session Mutter closed is made again on the next call.
      if (closed_) close_session();
      return Error(kNoInput);
    }
    g_variant_unref(out);
    return ok();
  }

  Stream* stream_at(int x, int y) {
    for (auto& s : streams_)
      if (x >= s->rect.x && y >= s->rect.y && x < s->rect.x + s->rect.width && y < s->rect.y + s->rect.height)
        return s.get();
    return nullptr;
  }

  // Logical monitors' connectors, by their top-left corner.
  std::map<std::pair<int, int>, std::string> connectors() {
    std::map<std::pair<int, int>, std::string> out;
    GVariant* state = bus_call(bus_, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                               "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr, nullptr);
    if (!state) return out;
    GVariant* logical = g_variant_get_child_value(state, 2);
    GVariantIter it;
    g_variant_iter_init(&it, logical);
    while (GVariant* lm = g_variant_iter_next_value(&it)) {
      gint32 x = 0, y = 0;
      g_variant_get_child(lm, 0, "i", &x);
      g_variant_get_child(lm, 1, "i", &y);
      GVariant* monitors = g_variant_get_child_value(lm, 5);
      if (g_variant_n_children(monitors) > 0) {
        const gchar* connector = nullptr;
        GVariant* first = g_variant_get_child_value(monitors, 0);
        g_variant_get_child(first, 0, "&s", &connector);
        if (connector) out[{x, y}] = connector;
        g_variant_unref(first);
      }
      g_variant_unref(monitors);
      g_variant_unref(lm);
    }
    g_variant_unref(logical);
    g_variant_unref(state);
    return out;
  }

  // The remote-desktop session with a stream of every monitor, started and consumed; made again
  // when Mutter closed it or the monitors changed.
  Result<void> ensure_session() {
    if (!connect_bus()) return Error(kNoShell);
    if (closed_) close_session();
    // A session in use is checked against the monitors now and then, not on every key.
    const auto checking = std::chrono::steady_clock::now();
    if (!rd_path_.empty() && checked_ && checking - *checked_ < kMonitorsFresh) return ok();
    auto state = read_state();
    if (!state) return Error(state.error());
    checked_ = checking;
    std::vector<PixelRect> now;
    for (const auto& m : state->monitors) now.push_back(m.rect);
    std::vector<PixelRect> have;
    for (const auto& s : streams_) have.push_back(s->rect);
    if (!rd_path_.empty() && now == have) return ok();
    close_session();
    if (!ensure_pipewire()) return Error(kNoCast);

    GVariant* out = bus_call(bus_, kRd, "/org/gnome/Mutter/RemoteDesktop", kRd, "CreateSession", nullptr, "(o)");
    if (!out) return Error(kNoInput);
    const gchar* path = nullptr;
    g_variant_get(out, "(&o)", &path);
    rd_path_ = path;
    g_variant_unref(out);
    closed_ = false;
    {
      std::lock_guard clip(clip_mutex_);
      signal_path_ = rd_path_;
    }

    std::string session_id;
    if (GVariant* id = bus_call(bus_, kRd, rd_path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", kRdSession, "SessionId"), "(v)")) {
      GVariant* v = nullptr;
      g_variant_get(id, "(v)", &v);
      if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) session_id = g_variant_get_string(v, nullptr);
      if (v) g_variant_unref(v);
      g_variant_unref(id);
    }
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "remote-desktop-session-id", g_variant_new_string(session_id.c_str()));
    out = bus_call(bus_, kSc, "/org/gnome/Mutter/ScreenCast", kSc, "CreateSession", g_variant_new("(a{sv})", &props),
                   "(o)");
    if (!out) {
      close_session();
      return Error(kNoCast);
    }
    g_variant_get(out, "(&o)", &path);
    sc_path_ = path;
    g_variant_unref(out);

    const auto named = connectors();
    for (const auto& m : state->monitors) {
      auto it = named.find({m.rect.x, m.rect.y});
      auto s = std::make_unique<Stream>();
      s->connector = it != named.end() ? it->second : std::string();
      s->rect = m.rect;
      GVariantBuilder opts;
      g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
      // The pointer is not part of the picture, as on X11.
      g_variant_builder_add(&opts, "{sv}", "cursor-mode", g_variant_new_uint32(0));
      out = bus_call(bus_, kSc, sc_path_.c_str(), kScSession, "RecordMonitor",
                     g_variant_new("(sa{sv})", s->connector.c_str(), &opts), "(o)");
      if (!out) {
        close_session();
        return Error(kNoCast);
      }
      g_variant_get(out, "(&o)", &path);
      s->path = path;
      g_variant_unref(out);
      streams_.push_back(std::move(s));
    }
    enable_clipboard();
    if (!bus_call_ok(bus_, kRd, rd_path_.c_str(), kRdSession, "Start", nullptr)) {
      close_session();
      return Error(kNoCast);
    }
    // Every stream's PipeWire node, then a consumer of each.
    {
      std::unique_lock clip(clip_mutex_);
      const bool all = clip_cv_.wait_for(clip, kFirstFrame, [&] {
        return std::all_of(streams_.begin(), streams_.end(), [&](const auto& s) { return nodes_.count(s->path) > 0; });
      });
      if (!all) {
        clip.unlock();
        close_session();
        return Error(kNoCast);
      }
      for (auto& s : streams_) s->node = nodes_[s->path];
    }
    pw_thread_loop_lock(pw_loop_);
    for (auto& s : streams_) connect_stream(*s);
    pw_thread_loop_unlock(pw_loop_);
    // A new session's devices are new to the seat: their first events are lost while clients
    // take up the seat's new pointer and keyboard. A modifier and a motion of nothing take that
    // place.
    (void)device("NotifyKeyboardKeysym", g_variant_new("(ub)", std::uint32_t(XKB_KEY_Shift_L), TRUE));
    (void)device("NotifyKeyboardKeysym", g_variant_new("(ub)", std::uint32_t(XKB_KEY_Shift_L), FALSE));
    (void)device("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0));
    std::this_thread::sleep_for(kSeatSettles);
    return ok();
  }

  bool ensure_pipewire() {
    if (core_) return true;
    if (!pw_loop_) {
      pw_loop_ = pw_thread_loop_new("corvu-capture", nullptr);
      if (!pw_loop_) return false;
      if (pw_thread_loop_start(pw_loop_) != 0) return false;
    }
    pw_thread_loop_lock(pw_loop_);
    if (!pw_context_) pw_context_ = pw_context_new(pw_thread_loop_get_loop(pw_loop_), nullptr, 0);
    if (pw_context_) core_ = pw_context_connect(pw_context_, nullptr, 0);
    pw_thread_loop_unlock(pw_loop_);
    return core_ != nullptr;
  }

  void connect_stream(Stream& s) {
    s.pw = pw_stream_new(core_, "corvu-capture",
                         pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s.pw) return;
    pw_stream_add_listener(s.pw, &s.listener, &kStreamEvents, &s);
    std::uint8_t buffer[1024];
    spa_pod_builder b = pod_builder(buffer, sizeof(buffer));
    const spa_pod* params[1];
    params[0] = format_param(b, static_cast<std::uint32_t>(s.rect.width), static_cast<std::uint32_t>(s.rect.height));
    pw_stream_connect(s.pw, PW_DIRECTION_INPUT, s.node,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  }

  void close_session() {
    if (pw_loop_) {
      pw_thread_loop_lock(pw_loop_);
      for (auto& s : streams_)
        if (s->pw) pw_stream_destroy(s->pw);
      pw_thread_loop_unlock(pw_loop_);
    }
    streams_.clear();
    if (!rd_path_.empty() && bus_ && !closed_) bus_call_ok(bus_, kRd, rd_path_.c_str(), kRdSession, "Stop", nullptr);
    rd_path_.clear();
    sc_path_.clear();
    std::lock_guard clip(clip_mutex_);
    signal_path_.clear();
    nodes_.clear();
    owner_mimes_.clear();
    session_owns_ = false;
    offered_.clear();
  }

  void enable_clipboard() {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    bus_call_ok(bus_, kRd, rd_path_.c_str(), kRdSession, "EnableClipboard", g_variant_new("(a{sv})", &opts));
  }

  // Makes the session the clipboard's owner with these contents; answers the count of transfers
  // served so far (UINT64_MAX: refused).
  std::uint64_t offer_selection(std::vector<std::pair<std::string, std::string>> contents) {
    GVariantBuilder mimes;
    g_variant_builder_init(&mimes, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& [mime, data] : contents) g_variant_builder_add(&mimes, "s", mime.c_str());
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&opts, "{sv}", "mime-types", g_variant_builder_end(&mimes));
    std::uint64_t served = 0;
    {
      std::lock_guard clip(clip_mutex_);
      offered_ = std::move(contents);
      served = served_;
    }
    if (!bus_call_ok(bus_, kRd, rd_path_.c_str(), kRdSession, "SetSelection", g_variant_new("(a{sv})", &opts)))
      return UINT64_MAX;
    return served;
  }

  std::optional<std::string> read_selection(const std::string& mime) {
    GUnixFDList* fds = nullptr;
    GError* err = nullptr;
    GVariant* out = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, kRd, rd_path_.c_str(), kRdSession, "SelectionRead", g_variant_new("(s)", mime.c_str()),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr, &fds, nullptr, &err);
    if (err) g_error_free(err);
    if (!out) return std::nullopt;
    gint32 handle = -1;
    g_variant_get(out, "(h)", &handle);
    g_variant_unref(out);
    const int fd = fds ? g_unix_fd_list_get(fds, handle, nullptr) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return std::nullopt;
    auto data = read_until_closed<std::string>(fd, kTransfer, kClipboardCap);
    ::close(fd);
    return data;
  }

  // On the session's signal thread.
  static void on_signal(GDBusConnection* bus, const gchar*, const gchar* path, const gchar*, const gchar* signal,
                        GVariant* args, gpointer data) {
    auto* self = static_cast<Session*>(data);
    const std::string_view name(signal);
    {
      // Another program's session, or one of ours that was replaced.
      std::lock_guard clip(self->clip_mutex_);
      if (self->signal_path_.empty()) return;
      if (name != "PipeWireStreamAdded" && self->signal_path_ != path) return;
    }
    if (name == "PipeWireStreamAdded") {
      guint32 node = 0;
      g_variant_get(args, "(u)", &node);
      std::lock_guard clip(self->clip_mutex_);
      self->nodes_[path] = node;
      self->clip_cv_.notify_all();
    } else if (name == "Closed") {
      self->closed_ = true;
    } else if (name == "SelectionOwnerChanged") {
      GVariant* opts = nullptr;
      g_variant_get(args, "(@a{sv})", &opts);
      std::vector<std::string> mimes;
      gboolean ours = FALSE;
      // Mutter sends the list inside a tuple; an unwrapped one is read too.
      if (GVariant* list = g_variant_lookup_value(opts, "mime-types", nullptr)) {
        GVariant* strings = g_variant_is_of_type(list, G_VARIANT_TYPE("(as)")) ? g_variant_get_child_value(list, 0)
                                                                               : g_variant_ref(list);
        if (g_variant_is_of_type(strings, G_VARIANT_TYPE_STRING_ARRAY)) {
          GVariantIter it;
          g_variant_iter_init(&it, strings);
          const gchar* m = nullptr;
          while (g_variant_iter_next(&it, "&s", &m)) mimes.emplace_back(m);
        }
        g_variant_unref(strings);
        g_variant_unref(list);
      }
      g_variant_lookup(opts, "session-is-owner", "b", &ours);
      g_variant_unref(opts);
      std::lock_guard clip(self->clip_mutex_);
      // Only text is kept and given back: the rest would be read in full for nothing.
      self->owner_mimes_.clear();
      for (const auto& m : mimes)
        if ((std::find(std::begin(kTextMimes), std::end(kTextMimes), m) != std::end(kTextMimes) ||
             m.starts_with("text/")) &&
            std::find(self->owner_mimes_.begin(), self->owner_mimes_.end(), m) == self->owner_mimes_.end())
          self->owner_mimes_.push_back(m);
      self->session_owns_ = ours != FALSE;
    } else if (name == "SelectionTransfer") {
      const gchar* mime = nullptr;
      guint32 serial = 0;
      g_variant_get(args, "(&su)", &mime, &serial);
      std::optional<std::string> contents;
      {
        std::lock_guard clip(self->clip_mutex_);
        for (const auto& [m, d] : self->offered_)
          if (m == mime) contents = d;
      }
      GUnixFDList* fds = nullptr;
      GError* err = nullptr;
      GVariant* out = g_dbus_connection_call_with_unix_fd_list_sync(
          bus, kRd, path, kRdSession, "SelectionWrite", g_variant_new("(u)", serial), G_VARIANT_TYPE("(h)"),
          G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallMs, nullptr, &fds, nullptr, &err);
      if (err) g_error_free(err);
      bool written = false;
      if (out) {
        gint32 handle = -1;
        g_variant_get(out, "(h)", &handle);
        g_variant_unref(out);
        const int fd = fds ? g_unix_fd_list_get(fds, handle, nullptr) : -1;
        if (fd >= 0) {
          written = contents && write_all(fd, *contents);
          ::close(fd);
        }
      }
      if (fds) g_object_unref(fds);
      bus_call_ok(bus, kRd, path, kRdSession, "SelectionWriteDone", g_variant_new("(ub)", serial, written));
      std::lock_guard clip(self->clip_mutex_);
      ++self->served_;
      self->clip_cv_.notify_all();
    }
  }

  std::mutex mutex_;  // every call; the members below except those under clip_mutex_
  GDBusConnection* bus_ = nullptr;
  std::string rd_path_, sc_path_;
  std::vector<guint> subscriptions_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::atomic<bool> closed_ = false;
  pw_thread_loop* pw_loop_ = nullptr;
  pw_context* pw_context_ = nullptr;
  pw_core* core_ = nullptr;
  std::optional<std::set<xkb_keysym_t>> layout_;
  std::optional<std::chrono::steady_clock::time_point> checked_;  // the monitors last compared

  std::mutex clip_mutex_;  // what the signal thread writes
  std::condition_variable clip_cv_;
  std::string signal_path_;                     // the remote-desktop session whose signals count
  std::map<std::string, std::uint32_t> nodes_;  // stream object to PipeWire node
  std::vector<std::string> owner_mimes_;
  bool session_owns_ = false;
  std::vector<std::pair<std::string, std::string>> offered_;
  std::uint64_t asked_ = 0;   // transfers asked of this session (count_transfers)
  std::uint64_t served_ = 0;  // and served (on_signal), in the same order
  guint filter_ = 0;
  BusThread bus_thread_;  // last: ended first
};

}  // namespace

std::shared_ptr<MutterSession> MutterSession::shared() {
  static std::mutex mutex;
  static std::weak_ptr<MutterSession> kept;
  std::lock_guard lock(mutex);
  if (auto s = kept.lock()) return s;
  auto s = std::make_shared<Session>();
  kept = s;
  return s;
}

bool MutterSession::services_answer() {
  GDBusConnection* bus = open_session_bus();
  if (!bus) return false;
  bool both = true;
  for (const char* name : {kSc, kRd}) {
    GVariant* out = bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", g_variant_new("(s)", name), "(b)");
    gboolean has = FALSE;
    if (out) {
      g_variant_get(out, "(b)", &has);
      g_variant_unref(out);
    }
    both = both && has;
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return both;
}

bool MutterSession::helper_answers() {
  GDBusConnection* bus = open_session_bus();
  if (!bus) return false;
  GVariant* out = bus_call(bus, "org.gnome.Shell", kHelperPath, kHelperInterface, "GetState", nullptr, "(s)");
  const bool answers = out != nullptr;
  if (out) g_variant_unref(out);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return answers;
}

}  // namespace corvu::windowing::wayland
