// The environment the web processes start with, set before the toolkit and they start: how they
// paint, chosen from the machine, and how their allocator keeps what they free.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/shell/gtk/gtk_shell.h"

namespace corvu::shell::gtk {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::string_view(name).starts_with("renderD")) return true;
  }
  return false;
}

bool choose_web_painting(const std::filesystem::path& dri_folder) {
  // Mesa's software rasteriser (no GPU) splits every draw over a thread per core, and on the page's
  // small frames its threads mostly wait on each other. The window at rest (Xvfb, 1440x875), in
  // frames a second on cores: the world view 8.1 on 3.2 with 4 threads, 6.7 on 1.9 with 2, 4.5 on
  // 1.1 with 1; the sign-in page 9.4 on 1.7, 8.5 on 1.5, 7.3 on 1.0 (15 threads: twice the cost
  // of 4 for no more frames). One thread draws a frame for the least processor time, and with the
  // page's renderer probe kept small the first paint comes as soon as a bare window's. Only
  // that rasteriser reads this; a value already set wins.
  ::setenv("LP_NUM_THREADS", "1", 0);
  // Without a GPU, WebKit's painting "on the GPU" runs on that same software GL: there its painting
  // threads crash now and then (in the rasteriser), and the web process holds a third more memory
  // for the same page. Its CPU painting draws the page without either; the compositor and WebGL
  // still use GL. A value already set wins.
  if (!has_render_node(dri_folder)) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  const char* set = std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  return set && std::string_view(set) == "1";
}

void keep_web_mmap_threshold() {
  // glibc's malloc maps each block over its threshold (128 KB) on its own and unmaps it when it is
  // freed, but raises the threshold to the size of every such block freed, up to 32 MB. The web
  // process frees painted tiles and layer buffers of that size on every view switch, so after the
  // first ones they came from the heaps of its threads other than the main one, which keep what
  // was freed in them: over 12 minutes of view switches those heaps held 107-113 MB, 28-41 MB
  // with the threshold kept, and the window's PSS was 33-40 MB lower. A value already set wins.
  ::setenv("MALLOC_MMAP_THRESHOLD_", "131072", 0);
}

}  // namespace corvu::shell::gtk
