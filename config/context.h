#pragma once
// Everything the shell takes over when the application is assembled: the configuration, the
// package information, the window icon, the asset table and the capability. Built once, on the
// assembling thread, and read-only afterwards.

#include <span>
#include <string_view>

#include "common/result.h"
#include "config/app_config.h"
#include "config/asset_table.h"

namespace corvu::config {

struct AppContext {
  const AppConfig* config = nullptr;
  OrderedJson plugin_settings;
  SemVer version;
  std::span<const std::uint8_t> window_icon;  // 32 x 32 RGBA
  const AssetTable* assets = nullptr;
  std::span<const std::string_view> capability;  // granted built-in commands; see check_access
};

// Fails only if a compiled-in constant does not parse (the development address or the version).
Result<AppContext> build_context(const AssetTable& assets);

}  // namespace corvu::config
