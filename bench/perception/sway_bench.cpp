// The sway road against the bare protocol calls it is made of, on a private headless sway
// (tests/platform/wayland_compositor.h) showing a GTK window: capture of the 1280 x 720 output
// beside a bare screen-copy of it into a reused wl_shm buffer; the screenshot action from request
// to reply through corvu-host beside `grim` (its process start included); typing 100 characters
// and a click through the input device beside the bare virtual keyboard (one keymap for the text)
// and virtual pointer calls. Contenders alternate round by round; medians are printed with the
// goals.

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "bench/alternate.h"
#include "bench/percentile.h"
#include "host/host_client.h"
#include "platform/input/wayland/wayland_input.h"
#include "platform/wayland_compositor.h"
#include "platform/windowing/wayland/sway_screen.h"
#include "platform/windowing/wayland/wayland_wait.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

using namespace corvu;
using namespace std::chrono_literals;

using bench::alternate;
using bench::Contender;

// The first contender is taken as ours, so callers must push it first. The ratio is our median
// divided by the row's: 6 ms against a bare 5 ms prints 1.20x, and a figure below 1 means ours was
// faster.
void print(const char* title, const std::vector<Contender>& cs, const char* goal) {
  std::printf("\n%s (medians of %zu alternating rounds)\n", title, cs.empty() ? 0 : cs[0].ms.size());
  const double ours = cs[0].ms.empty() ? 0 : bench::percentile(cs[0].ms, 0.5);
  for (const auto& c : cs) {
    // A row without a usable median is reported in words, which also keeps percentile from being
    // asked about an empty list.
    if (c.failed || c.ms.empty()) {
      std::printf("  %-48s   not measured\n", c.name.c_str());
      continue;
    }
    const double m = bench::percentile(c.ms, 0.5);
    // Comparing addresses works because c is a reference into cs; with a copy the first row would
    // never be recognised.
    if (&c == &cs[0])
      std::printf("  %-48s %9.3f ms\n", c.name.c_str(), m);
    else
      std::printf("  %-48s %9.3f ms   ours / this %6.2fx\n", c.name.c_str(), m, ours / m);
  }
  std::printf("  goal: %s\n", goal);
}

// The bare clients: every global bound once, one shm buffer, one virtual pointer and keyboard.
struct Bare {
  // The globals stay null until the registry announces them, and open gives up if one of them is
  // still missing.
  wl_display* display = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  wl_output* output = nullptr;
  zwlr_screencopy_manager_v1* copier = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  wl_buffer* buffer = nullptr;
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);

  // Must return true before capture, type or click is called. The null name makes libwayland take
  // the socket from the environment, so main sets WAYLAND_DISPLAY first.
  bool open() {
    display = wl_display_connect(nullptr);
    if (!display) return false;
    wl_registry* registry = wl_display_get_registry(display);
    // Libwayland keeps a pointer to the listener rather than a copy, hence static storage. The
    // lambdas capture nothing so that they convert to plain function pointers; the object arrives
    // through data.
    static const wl_registry_listener listener = {
        [](void* data, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t) {
          auto* b = static_cast<Bare*>(data);
          const std::string_view i(iface);
          if (i == "wl_shm") b->shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
          // The first seat and output announced win; later ones are ignored.
          if (i == "wl_seat" && !b->seat)
            b->seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
          if (i == "wl_output" && !b->output)
            b->output = static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, 1));
          // Version 3 is required, as that version introduced the buffer_done event that capture
          // waits for.
          if (i == "zwlr_screencopy_manager_v1")
            b->copier = static_cast<zwlr_screencopy_manager_v1*>(
                wl_registry_bind(r, name, &zwlr_screencopy_manager_v1_interface, 3));
          if (i == "zwlr_virtual_pointer_manager_v1")
            b->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
          if (i == "zwp_virtual_keyboard_manager_v1")
            b->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry, &listener, this);
    // The announcements arrive as events, so the globals can be checked only after this round trip
    // has dispatched them.
    if (!windowing::wayland::roundtrip(display, 2s) || !shm || !seat || !output || !copier || !pointers || !keyboards)
      return false;
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointers, seat);
    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards, seat);
    // Four bytes per XRGB8888 pixel: 1280 * 720 * 4 = 3,686,400 bytes, with a stride of 5120.
    // These dimensions must match the output resolution in main's sway config.
    const std::size_t size = 1280 * 720 * 4;
    const int fd = ::memfd_create("bare", MFD_CLOEXEC);
    if (::ftruncate(fd, size) != 0) return false;
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    buffer = wl_shm_pool_create_buffer(pool, 0, 1280, 720, 1280 * 4, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive on the compositor side, and libwayland duplicated
    // the descriptor when the request was queued, so both handles can go now.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    // Lets the compositor work through the creation requests before anything is timed.
    return windowing::wayland::roundtrip(display, 2s);
  }

  // Takes one frame in two waits: first for the list of accepted buffer kinds, then for the copy
  // to finish. The frame's listener holds the address of the local state, so the frame has to be
  // destroyed before this returns, on failure as well.
  bool capture() {
    struct State {
      bool listed = false, ready = false, failed = false;
    } s;
    // The entries follow the protocol's event order: buffer, flags, ready, failed, damage,
    // linux_dmabuf, buffer_done. Events of no interest still need a handler, because libwayland
    // aborts on a null entry.
    static const zwlr_screencopy_frame_v1_listener listener = {
        [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, zwlr_screencopy_frame_v1*, std::uint32_t) {},
        [](void* d, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
          static_cast<State*>(d)->ready = true;
        },
        [](void* d, zwlr_screencopy_frame_v1*) { static_cast<State*>(d)->failed = true; },
        [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {},
        [](void* d, zwlr_screencopy_frame_v1*) { static_cast<State*>(d)->listed = true; }};
    // The 0 leaves the cursor out of the picture.
    auto* frame = zwlr_screencopy_manager_v1_capture_output(copier, 0, output);
    zwlr_screencopy_frame_v1_add_listener(frame, &listener, &s);
    // The copy may be requested only after buffer_done. Waiting for failed too ends the wait at
    // once when the compositor refuses, instead of after two seconds.
    bool ok = windowing::wayland::dispatch_until(
        display, [&] { return s.listed || s.failed; }, 2s);
    if (ok && !s.failed) {
      zwlr_screencopy_frame_v1_copy(frame, buffer);
      ok = windowing::wayland::dispatch_until(
          display, [&] { return s.ready || s.failed; }, 2s);
    }
    zwlr_screencopy_frame_v1_destroy(frame);
    // The second wait also ends on failed, so its success alone does not prove that pixels
    // arrived.
    return ok && s.ready;
  }

  // One keymap holding the text's characters, then a press and a release of each.
  bool type(const std::u32string& text) {
    // Keycodes start at 9, one per distinct character, so up to 247 distinct characters fit below
    // the maximum of 255. For "aba" the symbols are a and b on <K9> and <K10>, and the codes sent
    // are 1, 2, 1.
    std::string keymap = "xkb_keymap { xkb_keycodes \"b\" { minimum = 8; maximum = 255;";
    std::vector<xkb_keysym_t> syms;
    // Symbols are kept in order of first appearance and repeats share a key. The index in this
    // list decides both the keycode here and the code sent later, so the list must not be
    // reordered in between.
    for (char32_t c : text) {
      const xkb_keysym_t s = xkb_utf32_to_keysym(c);
      if (std::find(syms.begin(), syms.end(), s) == syms.end()) syms.push_back(s);
    }
    for (std::size_t i = 0; i < syms.size(); ++i)
      keymap += " <K" + std::to_string(i + 9) + "> = " + std::to_string(i + 9) + ";";
    keymap +=
        " }; xkb_types \"b\" { include \"complete\" }; xkb_compatibility \"b\" { include \"complete\" }; xkb_symbols "
        "\"b\" {";
    char name[64];
    for (std::size_t i = 0; i < syms.size(); ++i) {
      // Keymap text takes symbol names, not characters: é becomes eacute, for instance.
      xkb_keysym_get_name(syms[i], name, sizeof name);
      // Each key has a single level, so a capital gets a key of its own and no Shift press is
      // needed.
      keymap += " key <K" + std::to_string(i + 9) + "> { [ " + name + " ] };";
    }
    keymap += " }; };";
    // Compiling and then serialising resolves the include statements, so the compositor receives a
    // self-contained keymap, and text that does not compile is caught here.
    xkb_keymap* k =
        xkb_keymap_new_from_string(xkb, keymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!k) return false;
    char* full = xkb_keymap_get_as_string(k, XKB_KEYMAP_FORMAT_TEXT_V1);
    xkb_keymap_unref(k);
    // The size counts the terminating zero, since the compositor reads the keymap as a
    // zero-terminated string.
    const std::size_t size = std::strlen(full) + 1;
    const int fd = ::memfd_create("bare-keymap", MFD_CLOEXEC);
    const bool written = ::write(fd, full, size) == static_cast<ssize_t>(size);
    // The string from xkb_keymap_get_as_string belongs to the caller and outlives the keymap
    // released above.
    std::free(full);
    if (!written) return false;
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
    ::close(fd);
    for (char32_t c : text) {
      // The wire carries evdev codes, which are xkb keycodes minus 8: index 0 sits on <K9> and is
      // sent as 1. The search cannot miss, because syms was filled from the same text.
      const auto at = std::find(syms.begin(), syms.end(), xkb_utf32_to_keysym(c)) - syms.begin();
      zwp_virtual_keyboard_v1_key(keyboard, 0, static_cast<std::uint32_t>(at + 1), WL_KEYBOARD_KEY_STATE_PRESSED);
      zwp_virtual_keyboard_v1_key(keyboard, 0, static_cast<std::uint32_t>(at + 1), WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    // Key requests have no reply, so this round trip makes the measured time cover the
    // compositor's handling of them and not just their queueing.
    return windowing::wayland::roundtrip(display, 2s);
  }

  // Coordinates are given against an extent of 1280 x 720, which makes them output pixels. Move,
  // press and release each end in their own frame, so the compositor sees three separate steps in
  // order.
  bool click(std::uint32_t x, std::uint32_t y) {
    zwlr_virtual_pointer_v1_motion_absolute(pointer, 0, x, y, 1280, 720);
    zwlr_virtual_pointer_v1_frame(pointer);
    zwlr_virtual_pointer_v1_button(pointer, 0, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer);
    zwlr_virtual_pointer_v1_button(pointer, 0, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
    return windowing::wayland::roundtrip(display, 2s);
  }
};

}  // namespace

int main() {
  // One borderless output at a fixed size, so that both capture contenders copy the same number of
  // pixels.
  const std::string config =
      "output HEADLESS-1 resolution 1280x720 position 0 0\ndefault_border none\nxwayland disable\n";
  testing::WaylandCompositor sway(testing::WaylandCompositor::Kind::sway, config);
  if (!sway.ready()) {
    std::fprintf(stderr, "no sway: %s\n", sway.error().c_str());
    return 1;
  }
  // A writable array, because mkdtemp replaces the X characters in place.
  char runtime[] = "/tmp/corvu-sway-bench-XXXXXX";
  if (!::mkdtemp(runtime)) return 1;
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  ::setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);
  ::setenv("SWAYSOCK", sway.swaysock().c_str(), 1);
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  ::setenv("GDK_BACKEND", "wayland", 1);
  ::unsetenv("DISPLAY");
  // Prepared after the environment changes above, which point clients at the private compositor.
  process::SpawnOptions o;
  o.program = "/usr/bin/python3";
  o.args = {std::string(CORVU_FIXTURE_DIR) + "/perception-fixture-app.py", "form", "--title", "Bench"};
  o.pipe_stderr = false;
  auto form = process::spawn(o);
  if (!form) return 1;
  testing::Spawned app(std::move(*form));
  // Waits up to 15 seconds for the form's own ready line; otherwise the measurements could begin
  // before the window exists.
  if (testing::read_line(app.out(), 15s) != std::optional<std::string>("ready")) {
    std::fprintf(stderr, "the GTK form did not start\n");
    return 1;
  }
  Bare bare;
  if (!bare.open()) {
    std::fprintf(stderr, "the bare client could not bind the wlroots globals\n");
    return 1;
  }
  {
    auto ours = windowing::wayland::make_sway_screen();
    std::vector<Contender> cs;
    cs.push_back({"capture 1280x720 through the sway road", [&] { return ours->capture({0, 0, 1280, 720}).ok(); }});
    cs.push_back({"bare screen-copy into a reused wl_shm buffer", [&] { return bare.capture(); }});
    alternate(cs, 200);
    print("Capture alone", cs, "<= 1.2x the bare screen-copy");
  }
  {
    std::string why;
    testing::HostOptions ho;
    ho.env = {{"DISPLAY", ""}};
    auto host = testing::HostClient::start(ho, &why);
    if (!host) {
      std::fprintf(stderr, "corvu-host did not start: %s\n", why.c_str());
      return 1;
    }
    const std::string png = std::string(runtime) + "/grim.png";
    std::vector<Contender> cs;
    cs.push_back({"local_capture_screen through corvu-host", [&] { return host->call("local_capture_screen").ok; }});
    // std::system goes through a shell, so the figure holds the shell's start as well as grim's,
    // plus the writing of the PNG file.
    cs.push_back({"grim -o HEADLESS-1, its start included",
                  [&] { return std::system(("/usr/bin/grim -o HEADLESS-1 '" + png + "'").c_str()) == 0; }});
    alternate(cs, 15);
    print("The screenshot action, request to reply", cs, "<= 0.5x grim");
  }
  {
    auto device = input::wayland::make_sway_input();
    std::this_thread::sleep_for(200ms);  // the compositor has taken the new devices in
    const std::u32string text =
        U"The quick brown fox jumps over the lazy dog 0123456789 \u00e9\u00e8\u00ea \u03a9\u03a3 "
        U"\u2713 The quick brown fox jumps over the";
    std::vector<input::InputEvent> keys;
    for (char32_t c : text.substr(0, 100)) {
      // The event field is 16 bits wide. The characters of this text all lie below U+10000 and
      // fit; one beyond that would be cut by the cast.
      keys.push_back(input::KeyEvent{0, static_cast<std::uint16_t>(c), input::kKeyUnicode});
      keys.push_back(input::KeyEvent{0, static_cast<std::uint16_t>(c), input::kKeyUnicode | input::kKeyUp});
    }
    std::vector<Contender> cs;
    // A round counts only if the device reports every press and release as sent.
    cs.push_back({"100 characters through the input device", [&] { return device->send(keys) == keys.size(); }});
    cs.push_back({"bare virtual keyboard, one keymap for the text", [&] { return bare.type(text.substr(0, 100)); }});
    alternate(cs, 30);
    print("Typing 100 characters", cs, "<= 1.2x the bare virtual keyboard");

    // One batch of three events, hence the 3 compared with below. The bare contender clicks at
    // 640, 360, the middle of the output.
    const input::InputEvent click[] = {
        input::PointerEvent{32768, 32768, 0, input::kMouseMove | input::kMouseAbsolute | input::kMouseVirtualDesk},
        input::PointerEvent{0, 0, 0, input::kMouseLeftDown}, input::PointerEvent{0, 0, 0, input::kMouseLeftUp}};
    std::vector<Contender> clicks;
    clicks.push_back({"a click through the input device", [&] { return device->send(click) == 3; }});
    clicks.push_back({"bare virtual pointer", [&] { return bare.click(640, 360); }});
    alternate(clicks, 100);
    print("A click", clicks, "<= 1.2x the bare virtual pointer");
  }
  return 0;
}
