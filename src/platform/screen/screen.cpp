/*
 * Keeps the process-wide choice of Screen and the ownership rules of PixelBuffer. current()
 * prefers the installed screen, then the system one, and puts an AbsentScreen in the system slot
 * when both are empty; g_mutex guards both pointers. A PixelBuffer shows either its own vector or
 * lent memory that keep_ holds alive, and its copies own their bytes.
 */
#include "platform/screen/screen.h"

#include <cstring>
#include <mutex>

namespace corvu::screen {
namespace {
std::mutex g_mutex;
std::shared_ptr<Screen> g_installed;
std::shared_ptr<Screen> g_system;

// No backend chosen: nothing on screen, nothing to capture.
class AbsentScreen final : public Screen {
 public:
  std::vector<Monitor> monitors() override { return {}; }
  std::vector<WindowFacts> windows() override { return {}; }
  std::optional<std::uint64_t> active_window() override { return std::nullopt; }
  std::uint32_t window_pid(std::uint64_t) override { return 0; }
  bool screen_locked() override { return false; }
  Result<Pixels> capture(const PixelRect&) override {
    return Error("Windows would not hand over the screen for capture.");
  }
  std::optional<std::string> process_image_path(std::uint32_t) override { return std::nullopt; }
};
}  // namespace

PixelBuffer::PixelBuffer(std::vector<std::uint8_t> owned)
    : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}

// owned_ stays empty here, so data_ is valid only as long as keep_ holds the memory.
PixelBuffer PixelBuffer::lent(std::uint8_t* data, std::size_t size, std::shared_ptr<void> keep) {
  PixelBuffer b;
  b.data_ = data;
  b.size_ = size;
  b.keep_ = std::move(keep);
  return b;
}

// Copying a lent buffer gives an owned one with no keep_. owned_ must be initialized before data_
// and size_, which read it.
PixelBuffer::PixelBuffer(const PixelBuffer& other)
    : owned_(other.begin(), other.end()), data_(owned_.data()), size_(owned_.size()) {}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
  if (this != &other) *this = PixelBuffer(other);
  return *this;
}

// Moving a vector keeps its heap block, so the copied data_ still points at the right bytes.
PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : owned_(std::move(other.owned_)), data_(other.data_), size_(other.size_), keep_(std::move(other.keep_)) {
  other.owned_.clear();
  other.data_ = nullptr;
  other.size_ = 0;
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  // Without this check a self-move would empty the buffer.
  if (this == &other) return *this;
  owned_ = std::move(other.owned_);
  data_ = other.data_;
  size_ = other.size_;
  keep_ = std::move(other.keep_);
  other.owned_.clear();
  other.data_ = nullptr;
  other.size_ = 0;
  return *this;
}

bool PixelBuffer::operator==(const PixelBuffer& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

bool PixelBuffer::operator==(const std::vector<std::uint8_t>& other) const {
  return size_ == other.size() && (size_ == 0 || std::memcmp(data_, other.data(), size_) == 0);
}

std::shared_ptr<Screen> current() {
  std::lock_guard lock(g_mutex);
  if (g_installed) return g_installed;
  if (!g_system) g_system = std::make_shared<AbsentScreen>();
  return g_system;
}

// A null screen makes current() fall back to the system one; callers keep the screen they already
// hold.
void install(std::shared_ptr<Screen> screen) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(screen);
}

}  // namespace corvu::screen

namespace corvu::screen {
void set_system_screen(std::shared_ptr<Screen> screen) {
  std::lock_guard lock(g_mutex);
  g_system = std::move(screen);
}
}  // namespace corvu::screen
