#pragma once
// The KDE Plasma road's hand-over of text through the clipboard, for characters the user's
// keyboard layout has no key for: a connection of its own to the compositor, whose clipboard
// device (wlr data control) reads what the clipboard held, offers the text, and afterwards offers
// the earlier text again for as long as the program runs. A thread of its own serves the offers.

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace corvu::input::wayland {

class KdeClipboard {
 public:
  // None when the compositor offers no clipboard device.
  static std::unique_ptr<KdeClipboard> open();
  virtual ~KdeClipboard() = default;

  // Offers `text`, calls `press` (which sends the paste keys), waits until an application read
  // the text, then offers again what the clipboard held before (an empty text when nothing).
  virtual Result<void> paste(const std::string& text, const std::function<bool()>& press) = 0;
};

}  // namespace corvu::input::wayland
