/*
 * Gathers the compiled-in settings, version, icon and granted commands into one AppContext, and
 * returns an error when the development address lacks an http or https prefix or the version does
 * not parse.
 */
#include "config/context.h"

#include "config/capability.h"

namespace corvu::config {

Result<AppContext> build_context(const AssetTable& assets) {
  const AppConfig& config = app_config();
  // The two parsed constants: the development address and the version text.
  if (!config.dev_url.starts_with("http://") && !config.dev_url.starts_with("https://"))
    return Error{"invalid development address \"" + config.dev_url + "\""};
  CORVU_TRY(SemVer version, parse_semver(config.identity.version));
  AppContext context;
  context.config = &config;
  context.plugin_settings = config.plugin_settings();
  context.version = std::move(version);
  context.window_icon = default_window_icon();
  // Kept as a pointer, so the caller's table must outlive the context.
  context.assets = &assets;
  context.capability = granted_commands();
  return context;
}

}  // namespace corvu::config
