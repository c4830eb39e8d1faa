#pragma once
// Paths that hold credentials are never granted, read or written, wherever they lie.

#include <string>
#include <string_view>

namespace corvu::permissions {

// The path text, lower-cased, contains one of the sensitive fragments (".ssh", ".aws", ".gnupg",
// ".credentials", ".env", ".secret", "credentials.json", ".kube/config", ".docker/config.json",
// "id_rsa", "id_ed25519", and this system's keyrings, wallet, password store and host password
// files) anywhere as a plain substring; or it names, by whole names, a credential store of a
// browser (Chromium-family and Firefox-family profiles), a mail client or a developer tool
// (".npmrc", ".pypirc", gh and hub hosts, rclone, cloud CLIs, ...), or a key file.
bool is_sensitive_path(std::string_view path_text);

}  // namespace corvu::permissions
