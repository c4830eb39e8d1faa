// The sway road of the screen facility.
// Implements: monitors and the window tree (owners, titles, frames, focus, workspaces, the
// scratchpad) from sway's IPC; capture through the wlroots screen-copy protocol into shared
// memory (wl_shm), lent to the caller without a copy when its rows are tight; executables from
// /proc/<pid>/exe.
// Lacks: a screen saver or locker state (sway's IPC tells neither), capture of a rectangle that
// spans two outputs (perception captures one display at a time).
//
// One Wayland connection, opened on first use and again after the compositor went away; every
// call holds the lock, and every wait on the compositor has a deadline.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <wayland-client.h>

#include "platform/windowing/identity.h"
#include "platform/windowing/session/session_lock.h"
#include "platform/windowing/wayland/sway_ipc.h"
#include "platform/windowing/wayland/sway_screen.h"
#include "platform/windowing/wayland/sway_tree.h"
#include "platform/windowing/wayland/wayland_wait.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace corvu::windowing::wayland {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 2000ms;
constexpr const char* kNoCopy = "sway would not hand over the screen for capture.";
constexpr const char* kCopyFailed = "sway could not copy that part of the screen just now. Try again in a moment.";

struct Output {
  std::uint32_t global = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::string name;
  PixelRect logical;
};

// The connection and the globals bound on it. Shared with the buffers lent out of it, so a
// buffer released after the connection was replaced still has its display to be destroyed on.
struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_shm* shm = nullptr;
  zwlr_screencopy_manager_v1* copier = nullptr;
  std::uint32_t copier_version = 0;
  zxdg_output_manager_v1* xdg_manager = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;

  ~Connection() {
    for (auto& o : outputs) {
      if (o->xdg) zxdg_output_v1_destroy(o->xdg);
      if (o->output) wl_output_destroy(o->output);
    }
    if (xdg_manager) zxdg_output_manager_v1_destroy(xdg_manager);
    if (copier) zwlr_screencopy_manager_v1_destroy(copier);
    if (shm) wl_shm_destroy(shm);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  void watch_output(Output& o) {
    if (!xdg_manager || o.xdg) return;
    o.xdg = zxdg_output_manager_v1_get_xdg_output(xdg_manager, o.output);
    static const zxdg_output_v1_listener listener = {
        [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
          auto* out = static_cast<Output*>(data);
          out->logical.x = x;
          out->logical.y = y;
        },
        [](void* data, zxdg_output_v1*, std::int32_t w, std::int32_t h) {
          auto* out = static_cast<Output*>(data);
          out->logical.width = w;
          out->logical.height = h;
        },
        [](void*, zxdg_output_v1*) {},
        [](void* data, zxdg_output_v1*, const char* name) { static_cast<Output*>(data)->name = name; },
        [](void*, zxdg_output_v1*, const char*) {}};
    zxdg_output_v1_add_listener(o.xdg, &listener, &o);
  }
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* c = static_cast<Connection*>(data);
  const std::string_view iface(interface);
  if (iface == wl_shm_interface.name && !c->shm) {
    c->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (iface == zwlr_screencopy_manager_v1_interface.name && !c->copier) {
    c->copier_version = std::min<std::uint32_t>(version, 3);
    c->copier = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, c->copier_version));
  } else if (iface == zxdg_output_manager_v1_interface.name && !c->xdg_manager) {
    c->xdg_manager = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
    for (auto& o : c->outputs) c->watch_output(*o);
  } else if (iface == wl_output_interface.name) {
    auto o = std::make_unique<Output>();
    o->global = name;
    o->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    c->watch_output(*o);
    c->outputs.push_back(std::move(o));
  }
}

void on_global_remove(void* data, wl_registry*, std::uint32_t name) {
  auto* c = static_cast<Connection*>(data);
  auto it = std::find_if(c->outputs.begin(), c->outputs.end(), [&](const auto& o) { return o->global == name; });
  if (it == c->outputs.end()) return;
  if ((*it)->xdg) zxdg_output_v1_destroy((*it)->xdg);
  wl_output_destroy((*it)->output);
  c->outputs.erase(it);
}

constexpr wl_registry_listener kRegistry = {on_global, on_global_remove};

// One shared-memory buffer the compositor copies into.
struct ShmBuffer {
  std::shared_ptr<Connection> connection;
  wl_buffer* buffer = nullptr;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::uint32_t width = 0, height = 0, stride = 0, format = 0;

  ~ShmBuffer() {
    if (buffer) wl_buffer_destroy(buffer);
    if (data) ::munmap(data, size);
  }

  static std::shared_ptr<ShmBuffer> make(std::shared_ptr<Connection> c, std::uint32_t format, std::uint32_t w,
                                         std::uint32_t h, std::uint32_t stride) {
    auto b = std::make_shared<ShmBuffer>();
    b->size = std::size_t(stride) * h;
    const int fd = ::memfd_create("corvu-capture", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, static_cast<off_t>(b->size)) != 0) {
      ::close(fd);
      return nullptr;
    }
    void* mem = ::mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
    b->data = static_cast<std::uint8_t*>(mem);
    wl_shm_pool* pool = wl_shm_create_pool(c->shm, fd, static_cast<std::int32_t>(b->size));
    b->buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                                          static_cast<std::int32_t>(stride), format);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    b->width = w;
    b->height = h;
    b->stride = stride;
    b->format = format;
    b->connection = std::move(c);
    return b;
  }
};

// What the compositor said about one frame.
struct FrameState {
  bool described = false;  // a wl_shm buffer kind was offered
  bool listed = false;     // every buffer kind was offered (buffer_done; implied before version 3)
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
  std::uint32_t flags = 0;
  bool ready = false;
  bool failed = false;
};

const zwlr_screencopy_frame_v1_listener kFrame = {
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t w, std::uint32_t h,
       std::uint32_t stride) {
      auto* s = static_cast<FrameState*>(data);
      // Four bytes a pixel in B, G, R, X order is what the consumers take as it is.
      if (format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888) return;
      if (s->described && s->format == WL_SHM_FORMAT_XRGB8888) return;
      s->described = true;
      s->format = format;
      s->width = w;
      s->height = h;
      s->stride = stride;
    },
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) { static_cast<FrameState*>(data)->flags = flags; },
    [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
      static_cast<FrameState*>(data)->ready = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->failed = true; },
    [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {},
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<FrameState*>(data)->listed = true; },
};

class SwayScreen final : public Screen {
 public:
  std::vector<Monitor> monitors() override {
    std::lock_guard lock(mutex_);
    auto outputs = ipc_.request(SwayIpc::kGetOutputs);
    return outputs ? read_sway_outputs(*outputs) : std::vector<Monitor>{};
  }

  std::vector<WindowFacts> windows() override {
    std::lock_guard lock(mutex_);
    auto tree = read_tree();
    return tree ? std::move(tree->windows) : std::vector<WindowFacts>{};
  }

  std::optional<std::uint64_t> active_window() override {
    std::lock_guard lock(mutex_);
    auto tree = read_tree();
    if (!tree) return std::nullopt;
    return tree->focused ? tree->focused : std::optional<std::uint64_t>(tree->root);
  }

  std::uint64_t root_window() override {
    std::lock_guard lock(mutex_);
    auto tree = read_tree();
    return tree ? tree->root : 0;
  }

  std::uint32_t window_pid(std::uint64_t window) override {
    std::lock_guard lock(mutex_);
    auto tree = read_tree();
    if (!tree) return 0;
    for (const auto& w : tree->windows)
      if (w.id == window) return w.pid;
    return 0;
  }

  // The compositor shows no lock to its clients; the session says whether it is locked.
  bool screen_locked() override { return session_says_locked(); }

  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    return windowing::running_program_path(pid);
  }

  Result<Pixels> capture(const PixelRect& rect) override {
    std::lock_guard lock(mutex_);
    if (rect.width <= 0 || rect.height <= 0) return Error(kCopyFailed);
    auto c = connection();
    if (!c || !c->copier || !c->shm) return Error(kNoCopy);
    const Output* out = nullptr;
    for (const auto& o : c->outputs) {
      const auto& r = o->logical;
      if (rect.x >= r.x && rect.y >= r.y && rect.x + rect.width <= r.x + r.width &&
          rect.y + rect.height <= r.y + r.height) {
        out = o.get();
        break;
      }
    }
    if (!out) return Error(kCopyFailed);

    FrameState state;
    zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output_region(
        c->copier, 0, out->output, rect.x - out->logical.x, rect.y - out->logical.y, rect.width, rect.height);
    zwlr_screencopy_frame_v1_add_listener(frame, &kFrame, &state);
    const bool v3 = c->copier_version >= 3;
    const bool offered = dispatch_until(
        c->display, [&] { return state.failed || (state.described && (!v3 || state.listed)); }, kWait);
    if (!offered || state.failed || !state.described) {
      zwlr_screencopy_frame_v1_destroy(frame);
      drop_if_broken();
      return Error(kCopyFailed);
    }
    auto buffer = buffer_for(c, state);
    if (!buffer) {
      zwlr_screencopy_frame_v1_destroy(frame);
      return Error(kCopyFailed);
    }
    zwlr_screencopy_frame_v1_copy(frame, buffer->buffer);
    const bool done = dispatch_until(
        c->display, [&] { return state.ready || state.failed; }, kWait);
    zwlr_screencopy_frame_v1_destroy(frame);
    if (!done || !state.ready) {
      drop_if_broken();
      return Error(kCopyFailed);
    }
    return pixels_of(std::move(buffer), (state.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0);
  }

 private:
  std::optional<SwayWindows> read_tree() {
    auto tree = ipc_.request(SwayIpc::kGetTree);
    if (!tree) return std::nullopt;
    return read_sway_tree(*tree);
  }

  // The connection, opened when there is none; the outputs' names and places are known on return.
  std::shared_ptr<Connection> connection() {
    if (connection_ && wl_display_get_error(connection_->display) != 0) drop();
    if (connection_) {
      // Outputs that came or went since the last call.
      if (!roundtrip(connection_->display, kWait)) drop();
      return connection_;
    }
    auto c = std::make_shared<Connection>();
    c->display = wl_display_connect(nullptr);
    if (!c->display) return nullptr;
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &kRegistry, c.get());
    if (!roundtrip(c->display, kWait) || !roundtrip(c->display, kWait)) return nullptr;
    connection_ = std::move(c);
    return connection_;
  }

  void drop_if_broken() {
    if (connection_ && wl_display_get_error(connection_->display) != 0) drop();
  }

  void drop() {
    cached_.reset();
    connection_.reset();
  }

  // The buffer of the last capture when nobody still holds its pixels and it has the size and
  // format asked for; else a new one, which becomes the one kept.
  std::shared_ptr<ShmBuffer> buffer_for(const std::shared_ptr<Connection>& c, const FrameState& s) {
    if (cached_ && cached_.use_count() == 1 && cached_->connection == c && cached_->width == s.width &&
        cached_->height == s.height && cached_->stride == s.stride && cached_->format == s.format)
      return cached_;
    auto fresh = ShmBuffer::make(c, s.format, s.width, s.height, s.stride);
    if (fresh) cached_ = fresh;
    return fresh;
  }

  static Pixels pixels_of(std::shared_ptr<ShmBuffer> b, bool y_invert) {
    Pixels p;
    p.width = b->width;
    p.height = b->height;
    p.bgrx = true;
    const std::size_t row = std::size_t(b->width) * 4;
    if (b->stride == row && !y_invert) {
      std::uint8_t* data = b->data;
      const std::size_t size = row * b->height;
      p.rgba = PixelBuffer::lent(data, size, std::move(b));
      return p;
    }
    std::vector<std::uint8_t> out(row * b->height);
    for (std::uint32_t y = 0; y < b->height; ++y) {
      const std::uint32_t from = y_invert ? b->height - 1 - y : y;
      std::memcpy(out.data() + y * row, b->data + std::size_t(from) * b->stride, row);
    }
    p.rgba = std::move(out);
    return p;
  }

  std::mutex mutex_;
  SwayIpc ipc_;
  std::shared_ptr<Connection> connection_;
  std::shared_ptr<ShmBuffer> cached_;
};

}  // namespace

std::shared_ptr<Screen> make_sway_screen() { return std::make_shared<SwayScreen>(); }

}  // namespace corvu::windowing::wayland
