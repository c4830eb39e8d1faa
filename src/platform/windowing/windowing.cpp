/*
 * Holds what the backends share: the default code identities, the test for application windows and
 * the ownership rules of PixelBuffer. A buffer's data_ points either into its own vector or into
 * lent memory that keep_ holds alive, and every copy, move and assignment has to preserve that
 * pairing.
 */
#include "platform/windowing/windowing.h"

#include <algorithm>
#include <cstring>

#include "platform/windowing/identity.h"

namespace corvu::windowing {
namespace {
// Window classes that are never application windows; compared ignoring ASCII case.
constexpr std::string_view kShellClasses[] = {"IME",
                                              "WorkerW",
                                              "Progman",
                                              "MSCTFIME UI",
                                              "Shell_TrayWnd",
                                              "Shell_SecondaryTrayWnd",
                                              "Windows.UI.Core.CoreWindow",
                                              "ApplicationFrameWindow_Hidden"};

// Folds A to Z only and ignores the locale; other bytes must match exactly. "PROGMAN" equals
// "Progman".
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<std::string> Screen::code_identity(const std::filesystem::path& executable) {
  return file_sha256_identity(executable);
}

Result<std::string> Screen::running_code_identity(std::uint32_t pid, const std::filesystem::path& image) {
  return running_file_identity(pid, image);
}

bool is_application_window(const WindowFacts& f) {
  // A minimised window is still a window of its application; other workspaces are not shown.
  if ((!f.viewable && !f.minimized) || f.tool || f.other_desktop) return false;
  // A window without a class passes, as native Wayland clients have none to give.
  return f.wm_class.empty() || std::none_of(std::begin(kShellClasses), std::end(kShellClasses),
                                            [&](std::string_view c) { return ascii_iequal(c, f.wm_class); });
}

// Relies on owned_ being declared before data_ and size_: members are initialised in declaration
// order, so the vector is already filled when its pointer is taken.
PixelBuffer::PixelBuffer(std::vector<std::uint8_t> owned)
    : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}

// owned_ stays empty and nothing is copied, so `data` must stay valid for as long as `keep` is
// held.
PixelBuffer PixelBuffer::lent(std::uint8_t* data, std::size_t size, std::shared_ptr<void> keep) {
  PixelBuffer b;
  b.data_ = data;
  b.size_ = size;
  b.keep_ = std::move(keep);
  return b;
}

// keep_ stays null, so copying a lent buffer duplicates its bytes and does not prolong the loan.
PixelBuffer::PixelBuffer(const PixelBuffer& other)
    : owned_(other.begin(), other.end()), data_(owned_.data()), size_(owned_.size()) {}

// The copy is built first and then moved in, so a failed allocation leaves this buffer unchanged.
PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
  if (this != &other) *this = PixelBuffer(other);
  return *this;
}

// Moving a vector hands over its storage, so other.data_ stays valid for the new owner. The source
// is then emptied, or it would still point at bytes it no longer holds.
PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : owned_(std::move(other.owned_)), data_(other.data_), size_(other.size_), keep_(std::move(other.keep_)) {
  other.owned_.clear();
  other.data_ = nullptr;
  other.size_ = 0;
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this == &other) return *this;
  owned_ = std::move(other.owned_);
  data_ = other.data_;
  size_ = other.size_;
  // Lets go of any memory this buffer had on loan, after data_ has already been pointed elsewhere.
  keep_ = std::move(other.keep_);
  other.owned_.clear();
  other.data_ = nullptr;
  other.size_ = 0;
  return *this;
}

bool PixelBuffer::operator==(const PixelBuffer& other) const {
  // Compares bytes, not ownership: a lent buffer equals its owned copy. The size check keeps null
  // pointers of empty buffers away from memcmp.
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

bool PixelBuffer::operator==(const std::vector<std::uint8_t>& other) const {
  return size_ == other.size() && (size_ == 0 || std::memcmp(data_, other.data(), size_) == 0);
}

}  // namespace corvu::windowing
