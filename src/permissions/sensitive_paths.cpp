#include "permissions/sensitive_paths.h"

#include "common/utf8.h"
#include "permissions/path_patterns.h"

#include <array>
#include <initializer_list>

namespace corvu::permissions {
namespace {

constexpr std::array<std::string_view, 17> kSensitiveFragments = {
    ".ssh", ".aws", ".gnupg", ".credentials", ".env", ".secret", "credentials.json", ".kube/config",
    ".docker/config.json", "id_rsa", "id_ed25519",
    // The same kinds where this system keeps them: the desktop keyrings and wallet, the password
    // store, and the files that hold login passwords and tokens for hosts and git remotes.
    ".local/share/keyrings", ".local/share/kwalletd", ".password-store", ".netrc", ".git-credentials", ".pgpass"};

using namespace std::string_view_literals;

// The stores of the browsers, mail clients and developer tools, matched on whole names so a
// document named "cookies.md" stays a document. A browser's profile is a credential store
// through and through (saved logins, cookies, site storage, keys), so the whole folder counts.
// Chromium-family profiles: the browser's folder right below the configuration folder (the
// user's, a flatpak's "config", a snap's "common").
constexpr auto kChromiumFamily = std::to_array<std::string_view>({
    "google-chrome*"sv,
    "chromium*"sv,
    "bravesoftware"sv,
    "microsoft-edge*"sv,
    "vivaldi*"sv,
    "opera*"sv,
    "yandex-browser*"sv,
    "thorium*"sv,
    "ungoogled-chromium*"sv,
    "iridium*"sv,
});
constexpr auto kChromiumParents = std::to_array<std::string_view>({".config"sv, "config"sv, "common"sv});

// Firefox-family and Thunderbird profiles wherever they lie (a flatpak's or a snap's home too),
// the NSS store Chromium keeps its certificates and keys in, and the folders of tools that keep
// tokens and passwords.
constexpr auto kStoreFolders = std::to_array<std::string_view>({
    ".mozilla"sv,
    ".thunderbird"sv,
    ".icedove"sv,
    ".mozilla-thunderbird"sv,
    ".librewolf"sv,
    ".waterfox"sv,
    ".floorp"sv,
    ".zen"sv,
    ".moonchild productions"sv,
    ".pki"sv,
    ".azure"sv,
    ".oci"sv,
    ".vault-token"sv,
    ".dockercfg"sv,
    ".boto"sv,
    ".s3cfg"sv,
    ".npmrc"sv,
    ".pypirc"sv,
    "_netrc"sv,
    ".yarnrc.yml"sv,
});
struct StoreRun {
  std::initializer_list<std::string_view> names;
};
const StoreRun kStoreRuns[] = {
    {{".config"sv, "gh"sv, "hosts.yml"sv}},
    {{".config"sv, "hub"sv}},
    {{".config"sv, "rclone"sv}},
    {{".config"sv, "gcloud"sv}},
    {{".config"sv, "op"sv}},
    {{".config"sv, "filezilla"sv}},
    {{".config"sv, "evolution"sv, "sources"sv}},
    {{".config"sv, "git"sv, "credentials"sv}},
    {{".config"sv, "composer"sv, "auth.json"sv}},
    {{".composer"sv, "auth.json"sv}},
    {{".config"sv, "sops"sv}},
    {{".local"sv, "share"sv, "remmina"sv}},
    {{".purple"sv, "accounts.xml"sv}},
    {{".gem"sv, "credentials"sv}},
    {{".cargo"sv, "credentials*"sv}},
    {{".m2"sv, "settings.xml"sv}},
    {{".m2"sv, "settings-security.xml"sv}},
    {{".gradle"sv, "gradle.properties"sv}},
    {{".terraform.d"sv, "credentials.tfrc.json"sv}},
    {{".kde"sv, "share"sv, "apps"sv, "kwallet"sv}},
    {{".kde4"sv, "share"sv, "apps"sv, "kwallet"sv}},
};
// Key files by their usual names and endings.
constexpr auto kKeyNames = std::to_array<std::string_view>({"id_ecdsa*"sv, "id_dsa*"sv, "id_xmss*"sv});
constexpr auto kKeyEndings = std::to_array<std::string_view>({".kdbx"sv, ".kdb"sv, ".keychain"sv, ".keystore"sv});

bool credential_store(const std::string& lower) {
  const auto comps = lower_components(std::filesystem::path(lower));
  for (std::size_t i = 0; i < comps.size(); ++i) {
    const std::string& c = comps[i];
    for (auto f : kStoreFolders)
      if (c == f) return true;
    for (auto k : kKeyNames)
      if (name_matches(c, k)) return true;
    if (i == 0) continue;
    for (auto parent : kChromiumParents) {
      if (comps[i - 1] != parent) continue;
      for (auto b : kChromiumFamily)
        if (name_matches(c, b)) return true;
    }
  }
  for (const auto& run : kStoreRuns)
    if (has_run(comps, run.names)) return true;
  if (!comps.empty())
    for (auto e : kKeyEndings)
      if (comps.back().size() > e.size() && comps.back().ends_with(e)) return true;
  return false;
}

}  // namespace

bool is_sensitive_path(std::string_view path_text) {
  std::string lower = utf8::unicode_lower(path_text);
  for (auto fragment : kSensitiveFragments)
    if (lower.find(fragment) != std::string::npos) return true;
  return credential_store(lower);
}

}  // namespace corvu::permissions
