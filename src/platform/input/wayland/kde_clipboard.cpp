// The KDE Plasma road's clipboard hand-over (see kde_clipboard.h).
// Implements: the seat's clipboard through zwlr_data_control_v1 on a connection of its own,
// served by one thread: the current selection's text read before a paste, the text offered, the
// applications' reads answered, and the earlier text offered again. Only text is kept and given
// back: the rest would be read in full for nothing.

#include "platform/input/wayland/kde_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <wayland-client.h>

#include "platform/windowing/wayland/pipe_read.h"
#include "platform/windowing/wayland/wayland_wait.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace corvu::input::wayland {
// Apart from the other roads' names: a unity build compiles them together.
namespace kde_clip {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 2000ms;
constexpr auto kTransfer = 1500ms;
constexpr auto kQuiet = 250ms;
constexpr auto kInserted = 60ms;
constexpr std::size_t kCap = 16u << 20;
const char* const kTextMimes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

bool is_text(const std::string& mime) {
  return mime.starts_with("text/") ||
         std::find(std::begin(kTextMimes), std::end(kTextMimes), mime) != std::end(kTextMimes);
}

using Contents = std::vector<std::pair<std::string, std::string>>;

struct Offer {
  zwlr_data_control_offer_v1* offer = nullptr;
  std::vector<std::string> mimes;
};

struct Source {
  zwlr_data_control_source_v1* source = nullptr;
  Contents contents;
  bool cancelled = false;
  int served = 0;
};

class Clipboard final : public KdeClipboard {
 public:
  ~Clipboard() override {
    stop_ = true;
    wake();
    if (thread_.joinable()) thread_.join();
    for (auto& s : sources_) zwlr_data_control_source_v1_destroy(s->source);
    for (auto& o : offers_) zwlr_data_control_offer_v1_destroy(o->offer);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  bool start() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return false;
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener registry = {on_global, [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry_, &registry, this);
    if (!windowing::wayland::roundtrip(display_, kWait) || !seat_ || !manager_) return false;
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    static const zwlr_data_control_device_v1_listener device = {on_data_offer, on_selection, on_finished, on_primary};
    zwlr_data_control_device_v1_add_listener(device_, &device, this);
    if (!windowing::wayland::roundtrip(display_, kWait)) return false;
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return false;
    thread_ = std::thread([this] { loop(); });
    return true;
  }

  Result<void> paste(const std::string& text, const std::function<bool()>& press) override {
    std::lock_guard call(call_mutex_);
    // What the clipboard holds now, or what this program offers again from the last paste.
    Contents saved;
    bool offered = false;
    run([&] {
      saved = earlier();
      Contents contents;
      for (const char* mime : kTextMimes) contents.emplace_back(mime, text);
      pasting_ = offer(std::move(contents));
      offered = pasting_ && windowing::wayland::roundtrip(display_, kWait);
    });
    if (!offered) return Error("The clipboard did not take the text, so it was not typed.");
    if (!press()) return Error("KDE Plasma did not take the input just now. Try again in a moment.");
    // The application reads the clipboard when the keys reach it; a clipboard manager may read it
    // as well. Taken: a read, and then no other for a moment.
    bool taken = false;
    const auto deadline = std::chrono::steady_clock::now() + kTransfer;
    int seen = 0;
    for (;;) {
      int now = 0;
      run([&] { now = pasting_ ? pasting_->served : 0; });
      if (now > 0 && now == seen) {
        taken = true;
        break;
      }
      seen = now;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(now > 0 ? kQuiet : 20ms);
    }
    std::this_thread::sleep_for(kInserted);
    run([&] {
      if (saved.empty())
        for (const char* mime : kTextMimes) saved.emplace_back(mime, std::string());
      restored_ = offer(std::move(saved));
      pasting_ = nullptr;
      (void)wl_display_flush(display_);
    });
    if (!taken) return Error("The application did not take the pasted text, so it may not have been typed.");
    return ok();
  }

 private:
  // Runs `job` on the clipboard's thread and waits for it.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(jobs_mutex_);
    bool done = false;
    jobs_.emplace_back([&] {
      job();
      std::lock_guard l(jobs_mutex_);
      done = true;
      jobs_cv_.notify_all();
    });
    wake();
    jobs_cv_.wait(lock, [&] { return done || dead_; });
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof(one));
  }

  void loop() {
    while (!stop_) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(jobs_mutex_);
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      if (wl_display_dispatch_pending(display_) < 0) break;
      while (wl_display_prepare_read(display_) != 0)
        if (wl_display_dispatch_pending(display_) < 0) break;
      if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        break;
      }
      pollfd p[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int ready = ::poll(p, 2, 1000);
      if (ready > 0 && (p[0].revents & POLLIN)) {
        if (wl_display_read_events(display_) < 0) break;
      } else {
        wl_display_cancel_read(display_);
      }
      if (p[1].revents & POLLIN) {
        std::uint64_t n = 0;
        (void)!::read(wake_fd_, &n, sizeof(n));
      }
      if (wl_display_dispatch_pending(display_) < 0) break;
    }
    // A lost connection: every waiting call returns.
    std::lock_guard lock(jobs_mutex_);
    dead_ = true;
    jobs_.clear();
    jobs_cv_.notify_all();
  }

  // On the thread: the text the clipboard holds, as its owner offers it.
  Contents earlier() {
    if (restored_ && !restored_->cancelled) return restored_->contents;
    Contents out;
    if (!selection_) return out;
    for (const auto& mime : selection_->mimes) {
      if (!is_text(mime)) continue;
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) continue;
      zwlr_data_control_offer_v1_receive(selection_->offer, mime.c_str(), fds[1]);
      ::close(fds[1]);
      (void)wl_display_flush(display_);
      if (auto data = windowing::wayland::read_until_closed<std::string>(fds[0], kTransfer, kCap))
        out.emplace_back(mime, std::move(*data));
      ::close(fds[0]);
    }
    return out;
  }

  // On the thread: a new source with these contents made the selection.
  Source* offer(Contents contents) {
    std::erase_if(sources_, [&](const std::unique_ptr<Source>& old) {
      if (!old->cancelled || old.get() == pasting_ || old.get() == restored_) return false;
      zwlr_data_control_source_v1_destroy(old->source);
      return true;
    });
    auto s = std::make_unique<Source>();
    s->source = zwlr_data_control_manager_v1_create_data_source(manager_);
    if (!s->source) return nullptr;
    s->contents = std::move(contents);
    static const zwlr_data_control_source_v1_listener listener = {on_send, on_cancelled};
    zwlr_data_control_source_v1_add_listener(s->source, &listener, s.get());
    for (const auto& [mime, data] : s->contents) zwlr_data_control_source_v1_offer(s->source, mime.c_str());
    zwlr_data_control_device_v1_set_selection(device_, s->source);
    sources_.push_back(std::move(s));
    return sources_.back().get();
  }

  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
    auto* self = static_cast<Clipboard*>(data);
    const std::string_view iface(interface);
    if (iface == wl_seat_interface.name && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (iface == zwlr_data_control_manager_v1_interface.name && !self->manager_) {
      self->manager_ = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
          registry, name, &zwlr_data_control_manager_v1_interface, std::min<std::uint32_t>(version, 1)));
    }
  }

  static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
    auto* self = static_cast<Clipboard*>(data);
    auto o = std::make_unique<Offer>();
    o->offer = id;
    static const zwlr_data_control_offer_v1_listener listener = {
        [](void* d, zwlr_data_control_offer_v1*, const char* mime) {
          static_cast<Offer*>(d)->mimes.emplace_back(mime);
        }};
    zwlr_data_control_offer_v1_add_listener(id, &listener, o.get());
    self->offers_.push_back(std::move(o));
  }

  // The offers other than the new selection are done with.
  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
    auto* self = static_cast<Clipboard*>(data);
    self->selection_ = nullptr;
    std::vector<std::unique_ptr<Offer>> kept;
    for (auto& o : self->offers_) {
      if (o->offer == id) {
        self->selection_ = o.get();
        kept.push_back(std::move(o));
      } else {
        zwlr_data_control_offer_v1_destroy(o->offer);
      }
    }
    self->offers_ = std::move(kept);
  }

  static void on_finished(void* data, zwlr_data_control_device_v1*) { static_cast<Clipboard*>(data)->stop_ = true; }
  static void on_primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

  static void on_send(void* data, zwlr_data_control_source_v1*, const char* mime, int fd) {
    auto* s = static_cast<Source*>(data);
    for (const auto& [m, text] : s->contents) {
      if (m != mime) continue;
      // The reader may be slow: the fd blocks, and a broken pipe is its leaving.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      std::size_t at = 0;
      while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      break;
    }
    ::close(fd);
    ++s->served;
  }

  static void on_cancelled(void* data, zwlr_data_control_source_v1*) { static_cast<Source*>(data)->cancelled = true; }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::vector<std::unique_ptr<Offer>> offers_;
  Offer* selection_ = nullptr;
  // Sources made so far; a cancelled one is no longer the selection (kept: its listener's data).
  std::vector<std::unique_ptr<Source>> sources_;
  Source* pasting_ = nullptr;
  Source* restored_ = nullptr;

  std::mutex call_mutex_;
  std::mutex jobs_mutex_;
  std::condition_variable jobs_cv_;
  std::deque<std::function<void()>> jobs_;
  bool dead_ = false;
  std::atomic<bool> stop_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace
}  // namespace kde_clip

std::unique_ptr<KdeClipboard> KdeClipboard::open() {
  auto c = std::make_unique<kde_clip::Clipboard>();
  if (!c->start()) return nullptr;
  return c;
}

}  // namespace corvu::input::wayland
