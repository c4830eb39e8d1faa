#include "actions/companion_files.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <openssl/evp.h>

#include "actions/action_gate.h"
#include "actions/text_units.h"
#include "common/atomic_file.h"
#include "common/os_error.h"
#include "common/paths.h"
#include "permissions/grant_requests.h"
#include "permissions/granted_folders.h"
#include "permissions/workspace_file.h"
#include "permissions/write_policy.h"
#include "platform/shell/app_handle.h"

namespace corvu::actions {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kOutside = "Access denied: that path is outside the folders you granted.";

Result<void> check_read_size(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec) return Error("Could not read file: " + os_error_text(ec));
  if (size > kMaxReadBytes) {
    char mb[32];
    std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(size) / 1048576.0);
    return Error(std::string("File is too large to read (") + mb + " MB; limit is 50 MB).");
  }
  return ok();
}

}  // namespace

Result<fs::path> check_granted_path(const std::string& path) {
  if (!permissions::is_path_allowed(path)) return Error(std::string(kOutside));
  auto canonical = paths::canonical(path);
  if (!canonical) return Error("Access denied: that path could not be resolved.");
  const fs::path root = permissions::workspace_root();
  for (const char* name : {".config", ".access"}) {
    fs::path folder = root / name;
    if (auto c = paths::canonical(folder)) folder = *c;
    if (paths::lies_under(*canonical, folder)) return Error(std::string(kOutside));
  }
  return *canonical;
}

Result<OrderedJson> read_dir(const std::string& path) {
  CORVU_TRY(fs::path dir, check_granted_path(path));
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error("Could not read folder: " + os_error_text(ec));
  OrderedJson entries = OrderedJson::array();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    const auto status = it->symlink_status(sec);
    if (sec) continue;
    const bool link = fs::is_symlink(status);
    const bool folder = !link && fs::is_directory(status);
    OrderedJson e = OrderedJson::object();
    e["name"] = paths::display_text(it->path().filename());
    e["isDirectory"] = folder;
    e["isFile"] = !folder && !link;
    e["isSymlink"] = link;
    // Size and last change of a file let a folder sweep see files changed in place.
    if (!folder && !link) {
      std::error_code fec;
      const auto bytes = it->file_size(fec);
      if (!fec) e["size"] = bytes;
      const auto changed = it->last_write_time(fec);
      if (!fec)
        e["modifiedMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::file_clock::to_sys(changed).time_since_epoch())
                              .count();
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

Result<std::string> read_text_file(const std::string& path) {
  CORVU_TRY(fs::path file, check_granted_path(path));
  CORVU_TRY_VOID(check_read_size(file));
  auto bytes = read_file(file, kMaxReadBytes);
  if (!bytes) return Error("Could not read file: " + bytes.error().message);
  if (!paths::valid_utf8(*bytes)) return Error("Could not read file: stream did not contain valid UTF-8");
  return std::move(bytes).value();
}

Result<std::string> read_file_base64(const std::string& path) {
  CORVU_TRY(fs::path file, check_granted_path(path));
  CORVU_TRY_VOID(check_read_size(file));
  auto bytes = read_file(file, kMaxReadBytes);
  if (!bytes) return Error("Could not read file: " + bytes.error().message);
  return base64_encode(*bytes);
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::string> write_file(shell::AppHandle* app, const std::string& path, const std::string& content,
                               const std::optional<std::string>& actor) {
  CORVU_TRY_VOID(gate_machine_action());
  CORVU_TRY_VOID(permissions::check_folder_grant(path, "write a file there", permissions::kFolderConsentTimeout, actor));
  DrivingScope indicator(app, "Writing a file", actor);
  if (content.size() > kMaxWriteBytes) return Error("That is more than Skiv will write in one go (50 MB limit).");
  auto checked = permissions::check_write_path(path, true);
  if (!checked) return Error(checked.error().message);
  const fs::path* target = &checked.value();
  std::error_code ec;
  if (fs::is_directory(*target, ec)) return Error("That path is a folder, not a file.");
  auto written = write_file_atomic(*target, content);
  if (!written) return Error("Could not write the file: " + written.error().message);
  auto name = paths::final_name(*target);
  if (!name || !paths::valid_utf8(*name)) return std::string("Wrote the file.");
  return "Wrote " + *name + ".";
}

Result<void> refuse_runnable(const fs::path& canonical) {
  constexpr std::string_view kRefusal =
      "That file is a program, script or app launcher \xE2\x80\x94 companions open documents and folders, never "
      "something that runs.";
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0) return ok();  // the opener reports the failure
  if (S_ISDIR(st.st_mode)) return ok();
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return Error(std::string(kRefusal));
  if (ascii_lower(canonical.extension().string()) == ".desktop") return Error(std::string(kRefusal));
  std::ifstream in(canonical, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  const std::string_view start(head, static_cast<std::size_t>(in.gcount()));
  if (start.starts_with("#!") ||
      start.starts_with("\x7f"
                        "ELF") ||
      start.starts_with("[Desktop Entry]"))
    return Error(std::string(kRefusal));
  return ok();
}

std::string file_uri(const fs::path& absolute) { return paths::file_uri(absolute.native()); }

Result<std::string> open_path(shell::AppHandle* app, const std::string& path, const std::optional<std::string>& actor) {
  CORVU_TRY_VOID(gate_machine_action());
  if (path.find("://") != std::string::npos) return Error("URLs and custom schemes are not allowed.");
  if (path.size() >= 2 && ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/')))
    return Error("UNC paths are not allowed.");
  CORVU_TRY_VOID(permissions::check_folder_grant(path, "open a file there", permissions::kFolderConsentTimeout, actor));
  DrivingScope indicator(app, "Opening a file", actor);
  auto canonical = paths::canonical(path);
  if (!canonical) return Error("Failed to open file: " + canonical.error().message);
  CORVU_TRY_VOID(refuse_runnable(*canonical));
  shell::AppHandle* handle = app ? app : shell::stored_app_handle();
  if (!handle) return Error("Failed to open file: the app is still starting.");
  auto opened = handle->open_with_default(file_uri(*canonical));
  if (!opened) return Error("Failed to open file: " + opened.error().message);
  return std::string("Opened it in its default app.");
}

}  // namespace corvu::actions
