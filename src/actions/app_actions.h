#pragma once
// Commands on applications: open (bring forward or launch), grant directly, connect (browser
// pairing or the driving grant), icon, and the accessibility press of a control by its locator.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "actions/action_context.h"
#include "common/json.h"

namespace corvu::actions {

Result<std::string> open_app(const ActionContext& ctx, const std::string& app, const std::optional<std::string>& actor);
Result<OrderedJson> grant_running_app(const ActionContext& ctx, const std::string& app);
Result<std::string> press_element_blocking(const ActionContext& ctx, const std::string& app, const std::string& locator,
                                           const std::optional<std::string>& actor);

// The display name of the browser whose extension is connected now, none when no session is open;
// installed by the browser bridge.
using BridgeConnected = std::function<std::optional<std::string>()>;
void set_bridge_connected_probe(BridgeConnected probe);
// `actor`: the companion the consent card names.
Result<std::string> connect_app(const ActionContext& ctx, const std::string& app, const std::string& action,
                                const std::optional<std::string>& actor = std::nullopt);

// Icons are not read on this system: every name answers null, cached per lower-cased name.
OrderedJson app_icon(const std::string& app);

}  // namespace corvu::actions
