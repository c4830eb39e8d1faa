#pragma once
// Paths that hold credentials are never granted, read or written, wherever they lie.

#include <string>
#include <string_view>

namespace corvu::permissions {

// Full Unicode lower-casing of UTF-8 text (CAPITAL I WITH DOT ABOVE becomes "i" + COMBINING DOT
// ABOVE, as full case mapping has it). Bytes that are not valid UTF-8 are kept unchanged.
std::string unicode_lower(std::string_view text);

// The path text, lower-cased, contains one of the sensitive fragments (".ssh", ".aws", ".gnupg",
// ".credentials", ".env", ".secret", "credentials.json", ".kube/config", ".docker/config.json",
// "id_rsa", "id_ed25519", and this system's keyrings, wallet, password store and host password
// files) anywhere as a plain substring; or it names, by whole names, a credential store of a
// browser (Chromium-family and Firefox-family profiles), a mail client or a developer tool
// (".npmrc", ".pypirc", gh and hub hosts, rclone, cloud CLIs, ...), or a key file.
bool is_sensitive_path(std::string_view path_text);

}  // namespace corvu::permissions
