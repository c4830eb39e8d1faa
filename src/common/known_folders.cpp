#include "common/known_folders.h"

#include <cstdlib>
#include <string>

namespace corvu::known_folders {
namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  std::filesystem::path p(v);
  // XDG says relative values are invalid and must be ignored.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}
}  // namespace

std::optional<std::filesystem::path> profile() {
  const char* v = std::getenv("HOME");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> roaming_app_data() {
  if (auto p = absolute_env("XDG_CONFIG_HOME")) return p;
  if (auto h = profile()) return *h / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data() {
  if (auto p = absolute_env("XDG_DATA_HOME")) return p;
  if (auto h = profile()) return *h / ".local" / "share";
  return std::nullopt;
}

std::filesystem::path runtime_dir() {
  if (auto p = absolute_env("XDG_RUNTIME_DIR")) return *p;
  return "/tmp";
}

}  // namespace corvu::known_folders
