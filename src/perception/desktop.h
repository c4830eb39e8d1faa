#pragma once
// The desktop perception reads: the platform record's windowing facility (displays, windows, the
// foreground, pixels, process executables) and its accessibility backend (element trees). Filled
// once where the commands are bound and handed to every perception path; work that outlives the
// call (the blocking pool, the screen watch's loop) keeps a copy, so the backends stay alive for
// it. Both members are set.

#include <memory>

namespace corvu::windowing {
class Screen;
}
namespace corvu::accessibility {
class Accessibility;
}

namespace corvu::perception {

struct Desktop {
  std::shared_ptr<windowing::Screen> screen;
  std::shared_ptr<accessibility::Accessibility> accessibility;
};

}  // namespace corvu::perception
