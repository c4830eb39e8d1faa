/*
 * Binds command names to replies fixed when the program is built: two JSON records describing the
 * host, true or false permission answers, and errors that carry a sentence. Two small factories
 * make the handlers that only repeat a value or a refusal; the rest are lambdas that build a
 * record or log first. The handlers share no mutable state.
 */
#include "app/platform_commands.h"

#include <string>

#include "diagnostics/log.h"

namespace corvu::app {
namespace {

constexpr std::string_view kAccessibilityPane =
    "This OS has no Accessibility permission pane — machine access is controlled in Corvu OS › Settings › "
    "Permissions.";
constexpr std::string_view kScreenRecordingPane =
    "This OS has no Screen Recording permission pane — machine access is controlled in Corvu OS › Settings › "
    "Permissions.";
constexpr std::string_view kMicrophonePane =
    "This OS has no Microphone permission pane — the browser prompt is the grant.";
constexpr std::string_view kCalendarPane = "This OS has no Calendar permission pane.";

// The value moves into the closure once, and each call returns a copy of it, so the handler can be
// called repeatedly with the same result.
cmd::Handler constant(OrderedJson value) {
  return [value = std::move(value)](const cmd::Call&) -> cmd::CommandResult { return value; };
}
// The closure keeps only the view, so the text must outlive the handler. The string literals above
// do; a temporary std::string would leave it dangling.
cmd::Handler refusal(std::string_view sentence) {
  return [sentence](const cmd::Call&) -> cmd::CommandResult { return Error(std::string(sentence)); };
}

}  // namespace

std::string_view host_os() {
#if defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "unknown";
#endif
}

// Each branch pairs the GCC/Clang macro with the MSVC one where both are listed. A 32-bit RISC-V
// build fails the __riscv_xlen test and reports "unknown".
std::string_view host_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

OrderedJson host_platform_record() {
  OrderedJson j = OrderedJson::object();
  j["os"] = host_os();
  j["arch"] = host_arch();
  return j;
}

// Only "os" varies between builds. The flags are literals, not probes, so a change in what the
// program can do must be entered here by hand.
OrderedJson platform_capabilities_record() {
  OrderedJson j = OrderedJson::object();
  j["os"] = host_os();
  j["os_permissions"] = false;
  j["see"] = true;
  j["act"] = true;
  j["vision"] = true;
  j["watch"] = true;
  j["browser_safari"] = false;
  j["browser_chromium"] = true;
  return j;
}

void bind_platform_commands(cmd::CommandBinder& binder) {
  binder.bind("host_platform", [](const cmd::Call&) -> cmd::CommandResult { return host_platform_record(); });
  binder.bind("local_platform_capabilities",
              [](const cmd::Call&) -> cmd::CommandResult { return platform_capabilities_record(); });
  binder.bind("local_accessibility_status", constant(true));
  // No prompt is shown: the request is logged and gets the same true as the status command.
  binder.bind("local_accessibility_request", [](const cmd::Call&) -> cmd::CommandResult {
    constexpr bool trusted = true;
    log::info("corvu_os::local::screen", "[machine] Accessibility requested — trusted={}", trusted);
    return OrderedJson(trusted);
  });
  binder.bind("local_screen_recording_status", constant(true));
  binder.bind("local_screen_recording_request", [](const cmd::Call&) -> cmd::CommandResult {
    constexpr bool granted = true;
    log::info("corvu_os::local::vision", "[machine] Screen Recording requested — granted={}", granted);
    return OrderedJson(granted);
  });
  binder.bind("local_microphone_status", constant(true));
  binder.bind("local_microphone_request", constant(true));
  // One handler serves both calendar rows.
  auto calendar = constant(false);
  binder.bind("local_calendar_status", calendar);
  binder.bind("local_calendar_request", calendar);
  // These four reply with an error, not a value, so the caller receives the sentence as a failure.
  binder.bind("local_open_accessibility_settings", refusal(kAccessibilityPane));
  binder.bind("local_open_screen_recording_settings", refusal(kScreenRecordingPane));
  binder.bind("local_open_microphone_settings", refusal(kMicrophonePane));
  binder.bind("local_open_calendar_settings", refusal(kCalendarPane));
}

}  // namespace corvu::app
