/*
 * Plugs this layer's installed-program and desktop-entry lookups into the permission and
 * perception layers as callbacks, then sets the caption service's hosts and CA file from the
 * environment.
 */
#include "actions/services.h"

#include <cstdlib>

#include "actions/captions.h"
#include "actions/installed_apps.h"
#include "actions/system_view.h"
#include "perception/running_apps.h"
#include "permissions/app_grants.h"

namespace corvu::actions {

void install_action_services() {
  // Copies the three fields into the permission layer's own type; an unknown id passes through as
  // nullopt.
  permissions::set_installed_app_lookup([](std::string_view lower_id) -> std::optional<permissions::InstalledApp> {
    auto found = installed_app_by_id(lower_id);
    if (!found) return std::nullopt;
    return permissions::InstalledApp{found->name, found->bundle_id, found->path};
  });
  perception::set_app_name_source(&desktop_entry_name);
  perception::set_app_class_name_source(&desktop_entry_name_for_classes);
  perception::set_app_launcher_name_source(&desktop_entry_name_for_launcher);
  CaptionSettings settings;
  // An unset or empty variable keeps the default that CaptionSettings starts with.
  if (const char* v = std::getenv("CORVU_VIDEO_WEB_HOST"); v && *v) settings.web_host = v;
  if (const char* v = std::getenv("CORVU_VIDEO_CONSENT_HOST"); v && *v) settings.consent_host = v;
  if (const char* v = std::getenv("CORVU_VIDEO_CA_FILE"); v && *v) settings.ca_file = v;
  set_caption_settings(std::move(settings));
}

}  // namespace corvu::actions
