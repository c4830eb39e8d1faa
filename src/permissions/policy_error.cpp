/*
 * Maps a refusal kind to its wording, which PolicyError::of copies into the message; the views
 * point at string literals, so they stay valid for the whole run.
 */
#include "permissions/policy_error.h"

namespace corvu::permissions {

std::string_view policy_message(PolicyKind kind) {
  switch (kind) {
    case PolicyKind::outside_grants:
      return "That path is outside the folders you granted access to.";
    case PolicyKind::blocklisted:
      return "That application is on the safety block-list and can never be driven.";
    case PolicyKind::not_granted:
      return "You haven't allowed Skiv to control this app yet. A card on screen asks for it; nothing runs until it "
             "is allowed there.";
    case PolicyKind::signature_changed:
      return "That application's code signature has changed since you allowed it.";
    case PolicyKind::sensitive_path:
      return "That path contains sensitive credentials and is blocked.";
    case PolicyKind::own_configuration:
      return "The companion cannot modify its own permissions or configuration.";
    case PolicyKind::runs_code:
      // The escapes spell a UTF-8 em dash; the space after them matters, since a hex digit there
      // would be read into the last escape.
      return "That file is a program, script or app launcher \xE2\x80\x94 companions open documents and folders, "
             "never something that runs.";
  }
  // Reached only when kind holds a value outside the enumerators; it then reads like
  // outside_grants.
  return "That path is outside the folders you granted access to.";
}

}  // namespace corvu::permissions
