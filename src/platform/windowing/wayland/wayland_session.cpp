// The choice of a road into a Wayland session, and the screen of a session without one.
// Implements: the probe of the compositor's registry, of sway's IPC socket and of GNOME's bus; the road table;
// the unreachable screen, which has no monitors, no windows and no pixels and says why.

#include "platform/windowing/wayland/wayland_session.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>

#include "platform/windowing/identity.h"
#include "platform/windowing/wayland/kwin_session.h"
#include "platform/windowing/wayland/mutter_session.h"
#include "platform/windowing/wayland/sway_ipc.h"
#include "platform/windowing/wayland/wayland_wait.h"

namespace corvu::windowing::wayland {
namespace {

using namespace std::chrono_literals;

// Compares the whole interface name; the probe does not record versions, so none can be asked for
// here.
bool offers(const SessionOffer& offer, std::string_view global) {
  return std::find(offer.globals.begin(), offer.globals.end(), global) != offer.globals.end();
}

bool offers_prefix(const SessionOffer& offer, std::string_view prefix) {
  return std::any_of(offer.globals.begin(), offer.globals.end(),
                     [&](const std::string& g) { return g.starts_with(prefix); });
}

// What the people who use it call the desktop, from what it offers; its own word for itself
// where the globals do not tell.
std::string desktop_name(const SessionOffer& offer) {
  // The first match wins, so the more telling signs come first: a zwlr_ global names the desktop
  // only when nothing above did. choose_road compares the returned words literally, so a changed
  // spelling here must be changed there too.
  if (offer.sway_ipc) return "sway";
  if (offers(offer, "gtk_shell1")) return "GNOME";
  // Plasma's own shell: other compositors offer KDE's decoration protocol too.
  if (offers(offer, "org_kde_plasma_shell")) return "KDE Plasma";
  if (offers_prefix(offer, "weston_")) return "Weston";
  if (!offer.current_desktop.empty()) return offer.current_desktop;
  if (offers_prefix(offer, "zwlr_")) return "wlroots";
  return "Wayland";
}

// Carries no full stop; each sentence that ends with it adds its own.
constexpr std::string_view kUseInstead =
    "to let companions see and use the screen, sign in to a sway or an X11 session";

}  // namespace

// Decides from the offer alone and asks the system nothing. Working roads are tried first and
// return with an empty sentence; whatever falls through keeps RoadKind::none and gets the sentence
// of the first branch that fits.
Road choose_road(const SessionOffer& offer) {
  Road road;
  // Must precede every look at the globals: after a round trip that ran out of time the list may
  // be incomplete.
  if (!offer.connected) {
    road.desktop = offer.current_desktop.empty() ? "Wayland" : offer.current_desktop;
    road.sentence = "Corvu OS could not reach this session's Wayland desktop (" + offer.socket +
                    "), so it can neither see nor drive the screen \u2014 start Corvu OS from inside the desktop "
                    "session.";
    return road;
  }
  road.desktop = desktop_name(offer);
  // All three are needed together: one for pixels, one for the pointer, one for keys.
  const bool wlr_devices = offers(offer, "zwlr_screencopy_manager_v1") &&
                           offers(offer, "zwlr_virtual_pointer_manager_v1") &&
                           offers(offer, "zwp_virtual_keyboard_manager_v1");
  // The IPC socket supplies the window list, which these globals do not. sway that answers on it
  // but lacks one of the three managers falls through to its own sentence below.
  if (offer.sway_ipc && wlr_devices) {
    road.kind = RoadKind::sway;
    return road;
  }
  // KWin's input device is announced only to a program its desktop entry allows it to.
  const bool kwin_allowed = offer.kwin_screenshots && offers(offer, "org_kde_kwin_fake_input");
  if (offer.kwin_scripting && kwin_allowed) {
    road.kind = RoadKind::kde;
    return road;
  }
  if (road.desktop == "GNOME" && offer.mutter_remote && offer.gnome_helper) {
    road.kind = RoadKind::gnome;
    return road;
  }
  // Mutter answers here but the helper does not, since the pair would have returned above. That is
  // why this sentence is about the extension and the next about the services.
  if (road.desktop == "GNOME" && offer.mutter_remote) {
    road.sentence =
        "Corvu OS cannot see or drive this GNOME desktop while its helper extension is off \u2014 turn on \"Corvu OS "
        "helper\" in GNOME's Extensions app (or run `gnome-extensions enable corvu-helper@corvu-os`), then start "
        "Corvu OS again.";
  } else if (road.desktop == "GNOME") {
    road.sentence =
        "Corvu OS cannot see or drive this GNOME desktop \u2014 its screen sharing and remote control services do "
        "not answer; start Corvu OS from inside the GNOME session.";
  } else if (offer.kwin_scripting) {
    // Scripting answers, but the screenshots or the input device are withheld. Testing this before
    // the desktop's name leaves the next branch to a Plasma whose scripting is silent.
    road.sentence = "Corvu OS is not allowed to see or drive this " + road.desktop +
                    " desktop \u2014 allow the program on KDE: install Corvu OS from its package, whose desktop "
                    "entry asks KWin for screen capture and input, then sign out and in again.";
  } else if (road.desktop == "KDE Plasma") {
    road.sentence =
        "Corvu OS cannot see or drive this KDE Plasma desktop \u2014 KWin's scripting does not answer on the "
        "session bus; start Corvu OS from inside the Plasma session.";
  } else if (road.desktop == "Weston") {
    road.sentence =
        "Corvu OS cannot see or drive a Weston desktop \u2014 Weston lets no program capture the screen or send "
        "input; " +
        std::string(kUseInstead) + ".";
  } else if (road.desktop == "sway") {
    road.sentence =
        "Corvu OS cannot see or drive this sway desktop \u2014 it lacks the screen-copy or virtual-input "
        "protocols; update sway to 1.7 or later, or sign in to an X11 session.";
  } else if (wlr_devices || offers_prefix(offer, "zwlr_")) {
    // Capture or input may well exist here; what is missing is a window list to check them
    // against.
    road.sentence = "Corvu OS cannot see or drive this " + road.desktop +
                    " desktop \u2014 it gives no window list the program can read, so nothing could be checked "
                    "before a capture or a click; " +
                    std::string(kUseInstead) + ".";
  } else {
    road.sentence = "Corvu OS cannot see or drive this " + road.desktop +
                    " desktop \u2014 it offers no screen capture, window list or input the program can use; " +
                    std::string(kUseInstead) + ".";
  }
  return road;
}

SessionOffer probe_session() {
  SessionOffer offer;
  const char* socket = std::getenv("WAYLAND_DISPLAY");
  // Kept for the sentence shown to the person; the connection below reads the environment for
  // itself.
  offer.socket = socket && *socket ? socket : "wayland-0";
  if (const char* current = std::getenv("XDG_CURRENT_DESKTOP"); current && *current) {
    std::string_view all(current);
    // Without a colon, find gives npos and the whole value is kept; "A:B" gives "A".
    offer.current_desktop = std::string(all.substr(0, all.find(':')));
  }
  if (wl_display* display = wl_display_connect(nullptr)) {
    wl_registry* registry = wl_display_get_registry(display);
    // Static because libwayland keeps the pointer to the listener and does not copy it. The
    // interface name is valid only during the callback, so it is copied into the list. Removals
    // are ignored, as the connection lives only for this probe.
    static const wl_registry_listener listener = {
        [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
          static_cast<SessionOffer*>(data)->globals.emplace_back(interface);
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry, &listener, &offer);
    // The globals arrive while this waits. The compositor handles requests in order, so the reply
    // to the sync follows the initial announcements, and true means the list is complete.
    offer.connected = roundtrip(display, 2000ms);
    // The registry belongs to the display and has to go before it.
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
  }
  if (!SwayIpc::default_path().empty()) offer.sway_ipc = SwayIpc().answers();
  // Each desktop's bus is asked only when its own globals were announced, and the helper only once
  // Mutter's services answered, which spares other sessions the wait.
  if (offers(offer, "gtk_shell1")) {
    offer.mutter_remote = MutterSession::services_answer();
    offer.gnome_helper = offer.mutter_remote && MutterSession::helper_answers();
  } else if (offers_prefix(offer, "org_kde_")) {
    // KWin announces its own globals: only then is its bus asked.
    const auto kwin = KWinSession::probe();
    // Absent leaves both flags false and allowed sets both. Any other answer sets scripting alone,
    // which choose_road reports as a missing permission.
    offer.kwin_scripting = kwin != KWinAccess::absent;
    offer.kwin_screenshots = kwin == KWinAccess::allowed;
  }
  return offer;
}

namespace {

// Answers queries with empty values, and capture() and unavailable() with the sentence. Its only
// member is const, so calls from several threads need no lock.
class UnreachableScreen final : public Screen {
 public:
  explicit UnreachableScreen(std::string sentence) : sentence_(std::move(sentence)) {}
  std::vector<Monitor> monitors() override { return {}; }
  std::vector<WindowFacts> windows() override { return {}; }
  // None, not a root window: the interface reserves none for a window system that cannot be read.
  std::optional<std::uint64_t> active_window() override { return std::nullopt; }
  std::uint32_t window_pid(std::uint64_t) override { return 0; }
  bool screen_locked() override { return false; }
  Result<Pixels> capture(const PixelRect&) override { return Error(sentence_); }
  // Still a real lookup, because a process can be identified without any access to the compositor.
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    return windowing::running_program_path(pid);
  }
  std::optional<std::string> unavailable() override { return sentence_; }

 private:
  const std::string sentence_;
};

}  // namespace

// unavailable() reports even an empty sentence as a reason, so pass only the sentence of a Road
// whose kind is none.
std::shared_ptr<Screen> make_unreachable_screen(std::string sentence) {
  return std::make_shared<UnreachableScreen>(std::move(sentence));
}

}  // namespace corvu::windowing::wayland
