#pragma once
// The browser commands whose answers are fixed on this platform: the Mac-only engine's commands
// and the default-browser record.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/shell/app_handle.h"

namespace corvu::browser_bridge {

inline constexpr std::string_view kSafariNotice =
    "Safari only exists on the Mac. On this computer, drive the browser through the Corvu OS extension (engine "
    "\"chromium\") — install it in Edge, Chrome, Brave, Arc or Opera and pair it with the code in Settings › "
    "Permissions.";

// Runs a program (argv[0] looked up on PATH) without a shell and answers its standard output;
// an error when it cannot start or exits with another status than 0.
using OutputRunner = std::function<Result<std::string>(const std::vector<std::string>& argv)>;
OutputRunner default_output_runner();

struct DefaultBrowserOptions {
  OutputRunner runner;                     // empty = default_output_runner()
  std::function<bool()> bridge_connected;  // empty = no extension session (the relay has not landed)
};

// {bundle_id, name, engine, paired} of the desktop's default web browser, from
// `xdg-settings get default-web-browser`. Never fails: every failure is the "Default browser" record.
OrderedJson default_browser_record(const DefaultBrowserOptions& options = {});
// The record for one desktop entry id as read ("" = none found).
OrderedJson classify_default_browser(std::string_view desktop_id, bool bridge_connected);

// The nineteen Safari-engine refusals, browser_list_tabs, browser_media_playing, browser_default.
void bind_fixed_browser_commands(cmd::CommandBinder& binder, DefaultBrowserOptions options = {});

}  // namespace corvu::browser_bridge
