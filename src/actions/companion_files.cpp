#include "actions/companion_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>

#include <openssl/evp.h>

#include "actions/action_gate.h"
#include "actions/text_units.h"
#include "common/atomic_file.h"
#include "common/os_error.h"
#include "common/paths.h"
#include "common/unique_fd.h"
#include "permissions/code_places.h"
#include "permissions/grant_requests.h"
#include "permissions/granted_folders.h"
#include "permissions/stall_guard.h"
#include "permissions/workspace_file.h"
#include "permissions/write_policy.h"
#include "platform/shell/app_handle.h"
#include "workspace/beneath.h"

namespace corvu::actions {
namespace fs = std::filesystem;
namespace beneath = workspace::beneath;
namespace {

constexpr std::string_view kOutside = "Access denied: that path is outside the folders you granted.";
constexpr std::string_view kHardLink =
    "That file has more than one name on this disk (a hard link), and the others may lie outside what you granted, "
    "so a companion does not read or open it.";

// Runs the file-system part of a command on a thread of its own, waited for with the bound: a
// folder that never answers costs this command a sentence, never its caller's thread.
template <class T>
Result<T> bounded(std::function<Result<T>()> fn) {
  auto r = permissions::run_bounded<Result<T>>(permissions::file_call_bound(), std::move(fn));
  if (!r) return Error(std::string(permissions::kStalledFolder));
  return std::move(*r);
}

Result<OrderedJson> read_dir_now(const std::string& path);
Result<std::string> read_checked(const std::string& path);
Result<std::string> read_checked_now(const std::string& path);
Result<std::string> write_checked(const std::string& path, const std::string& content);

std::string too_large_sentence(std::uintmax_t size) {
  char mb[32];
  std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(size) / 1048576.0);
  return std::string("File is too large to read (") + mb + " MB; limit is 50 MB).";
}

// The folders a companion's paths are resolved beneath: the workspace root and every granted
// folder that counts, canonical. The program's own configuration never counts (the policy
// leaves those grants out).
std::vector<fs::path> allowed_bases(const permissions::PathPolicy& policy) {
  std::vector<fs::path> out;
  if (policy.root_resolved) out.push_back(policy.root);
  out.insert(out.end(), policy.granted.begin(), policy.granted.end());
  return out;
}

// A checked path opened relative to the allowed folder it lies in: every later step acts on that
// folder's descriptor with RESOLVE_BENEATH, so a folder swapped for a link to elsewhere after the
// check is refused instead of followed.
struct Anchored {
  beneath::Dir base;
  fs::path rel;
};

Result<Anchored> anchor(const permissions::PathPolicy& policy, const fs::path& canonical) {
  for (const auto& base : allowed_bases(policy)) {
    auto rel = beneath::relative_below(canonical, base);
    if (!rel) continue;
    auto dir = beneath::Dir::open(base);
    if (!dir) continue;
    return Anchored{std::move(dir).value(), std::move(*rel)};
  }
  return Error(std::string(kOutside));
}

// Where an opened descriptor really is, judged again: a link inside the allowed folder may lead
// to its protected or credential folders, which the path text did not show.
Result<void> judge_opened(const permissions::PathPolicy& policy, int fd) {
  std::error_code ec;
  const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return Error(std::string(kOutside));
  auto judged = permissions::check_path_policy(policy, real, permissions::Access::read);
  if (!judged) return Error(std::string(kOutside));
  return ok();
}

// A hard link shows one file under several names, and only this one lies in the granted folder:
// the file may be a key or a token kept elsewhere. Every name of a file counts, so a file with
// more than one is not read (which also covers a link made to a credential file after the check).
Result<void> refuse_hard_link(const struct stat& st) {
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) return Error(std::string(kHardLink));
  return ok();
}

// Whether the file `name` in the folder `dirfd` is a program: any execute bit, an ELF image, or
// the running program itself. A companion's write never replaces one (the new content would keep
// the mode and run).
Result<void> refuse_program_target(int dirfd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return ok();
  struct stat self {};
  if (::stat("/proc/self/exe", &self) == 0 && self.st_dev == st.st_dev && self.st_ino == st.st_ino)
    return Error(permissions::PolicyError::of(permissions::PolicyKind::own_configuration).message);
  const auto program = [] { return Error(permissions::PolicyError::of(permissions::PolicyKind::runs_code).message); };
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return program();
  UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  char head[4] = {};
  if (fd.get() >= 0 && ::read(fd.get(), head, sizeof head) == sizeof head &&
      std::string_view(head, 4) ==
          "\x7f"
          "ELF")
    return program();
  return ok();
}

// A write the policy refuses whatever the user allows, judged on the text before any card is
// shown: nothing is asked for that would not be written.
Result<void> refuse_code_target(const std::string& path) {
  const fs::path given = fs::path(path).lexically_normal();
  if (permissions::is_agent_configuration(given) || permissions::is_program_data(given))
    return Error(permissions::PolicyError::of(permissions::PolicyKind::own_configuration).message);
  if (auto kind = permissions::code_place_kind(given)) return Error(permissions::code_place_refusal(*kind));
  return ok();
}

// Opens a readable file checked by check_granted_path, beneath its allowed folder.
Result<UniqueFd> open_checked_file(const std::string& path) {
  CORVU_TRY(fs::path file, check_granted_path(path));
  const auto policy = permissions::build_path_policy();
  CORVU_TRY(Anchored at, anchor(policy, file));
  auto fd = beneath::open_file(at.base, at.rel);
  if (!fd) {
    if (fd.error().kind == beneath::kEscapes) return Error(std::string(kOutside));
    return Error("Could not read file: " + beneath::describe(fd.error(), file));
  }
  UniqueFd owned(*fd);
  CORVU_TRY_VOID(judge_opened(policy, owned.get()));
  struct stat st {};
  if (::fstat(owned.get(), &st) != 0) return Error("Could not read file: " + os_error_message(errno));
  CORVU_TRY_VOID(refuse_hard_link(st));
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > kMaxReadBytes)
    return Error(too_large_sentence(static_cast<std::uintmax_t>(st.st_size)));
  return owned;
}

Result<std::string> read_checked(const std::string& path) {
  return bounded<std::string>([path] { return read_checked_now(path); });
}

Result<std::string> read_checked_now(const std::string& path) {
  CORVU_TRY(UniqueFd fd, open_checked_file(path));
  auto bytes = read_regular_fd(fd.get(), kMaxReadBytes);
  if (!bytes) return Error("Could not read file: " + bytes.error().message);
  return std::move(bytes).value();
}

}  // namespace

Result<fs::path> check_granted_path(const std::string& path) {
  if (!permissions::is_path_allowed(path)) return Error(std::string(kOutside));
  auto canonical = paths::canonical(path);
  if (!canonical) return Error("Access denied: that path could not be resolved.");
  const fs::path root = permissions::workspace_root();
  // The configuration folder too: outside the workspace it holds the pairing code and the grants.
  for (const fs::path& given : {root / ".config", root / ".access", permissions::config_dir()}) {
    fs::path folder = given;
    if (auto c = paths::canonical(folder)) folder = *c;
    if (paths::lies_under(*canonical, folder)) return Error(std::string(kOutside));
  }
  // The program's logs and the web view's storage (which holds the page's session).
  if (permissions::is_program_data(*canonical)) return Error(std::string(kOutside));
  return *canonical;
}

Result<OrderedJson> read_dir(const std::string& path) {
  return bounded<OrderedJson>([path] { return read_dir_now(path); });
}

namespace {

Result<OrderedJson> read_dir_now(const std::string& path) {
  CORVU_TRY(fs::path dir, check_granted_path(path));
  const auto policy = permissions::build_path_policy();
  CORVU_TRY(Anchored at, anchor(policy, dir));
  auto opened = at.base.sub(at.rel);
  if (!opened) {
    if (opened.error().kind == beneath::kEscapes) return Error(std::string(kOutside));
    return Error("Could not read folder: " + beneath::describe(opened.error(), dir));
  }
  CORVU_TRY_VOID(judge_opened(policy, opened->fd()));
  // The listing owns a descriptor of its own; the folder's stays for the entries' types.
  int list_fd = ::fcntl(opened->fd(), F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0) return Error("Could not read folder: " + os_error_message(errno));
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    const int e = errno;
    ::close(list_fd);
    return Error("Could not read folder: " + os_error_message(e));
  }
  OrderedJson entries = OrderedJson::array();
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(opened->fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    const bool link = type == DT_LNK;
    const bool folder = type == DT_DIR;
    OrderedJson entry = OrderedJson::object();
    entry["name"] = paths::display_text(fs::path(std::string(name)));
    entry["isDirectory"] = folder;
    entry["isFile"] = !folder && !link;
    entry["isSymlink"] = link;
    entries.push_back(std::move(entry));
  }
  ::closedir(d);
  return entries;
}

}  // namespace

Result<std::string> read_text_file(const std::string& path) {
  CORVU_TRY(std::string bytes, read_checked(path));
  if (!paths::valid_utf8(bytes)) return Error("Could not read file: stream did not contain valid UTF-8");
  return bytes;
}

Result<std::string> read_file_base64(const std::string& path) {
  CORVU_TRY(std::string bytes, read_checked(path));
  return base64_encode(bytes);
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
  CORVU_TRY_VOID(refuse_code_target(path));
  CORVU_TRY_VOID(
      permissions::check_folder_grant(path, "write a file there", permissions::kFolderConsentTimeout, actor));
  DrivingScope indicator(app, "Writing a file", actor);
  if (content.size() > kMaxWriteBytes) return Error("That is more than Skiv will write in one go (50 MB limit).");
  // The thread that writes may outlive a stalled wait, so it owns its copy of the content.
  auto owned = std::make_shared<const std::string>(content);
  return bounded<std::string>([path, owned] { return write_checked(path, *owned); });
}

namespace {

Result<std::string> write_checked(const std::string& path, const std::string& content) {
  auto checked = permissions::check_write_path(path, true);
  if (!checked) return Error(checked.error().message);
  const fs::path* target = &checked.value();
  // Written through the descriptor of the folder that holds the file, opened beneath the allowed
  // folder: a folder on the way swapped for a link after the check cannot carry the write out.
  const auto policy = permissions::build_path_policy();
  auto at = anchor(policy, *target);
  if (!at) return Error(permissions::outside_grants_error().message);
  auto parts = beneath::split(at->rel);
  if (!parts) return Error("That path is a folder, not a file.");
  auto folder = at->base.sub(parts->folder);
  if (!folder) {
    if (folder.error().kind == beneath::kEscapes) return Error(permissions::outside_grants_error().message);
    return Error("Could not write the file: " + beneath::describe(folder.error(), *target));
  }
  {
    std::error_code ec;
    const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(folder->fd()), ec);
    if (ec) return Error("Could not write the file: " + os_error_text(ec));
    auto judged = permissions::check_path_policy(policy, real / parts->name);
    if (!judged) return Error(judged.error().message);
  }
  struct stat st {};
  if (::fstatat(folder->fd(), parts->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return Error("That path is a folder, not a file.");
  CORVU_TRY_VOID(refuse_program_target(folder->fd(), parts->name));
  if (auto failure = replace_file_at(folder->fd(), parts->name, content))
    return Error("Could not write the file: " + os_error_message(failure->os_error));
  auto name = paths::final_name(*target);
  if (!name || !paths::valid_utf8(*name)) return std::string("Wrote the file.");
  return "Wrote " + *name + ".";
}

}  // namespace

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
  if (path.find("://") != std::string::npos) return Error("URLs and custom schemes are not allowed.");
  if (path.size() >= 2 && ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/')))
    return Error("UNC paths are not allowed.");
  CORVU_TRY_VOID(permissions::check_folder_grant(path, "open a file there", permissions::kFolderConsentTimeout, actor));
  DrivingScope indicator(app, "Opening a file", actor);
  shell::AppHandle* handle = app ? app : shell::stored_app_handle();
  if (!handle) return Error("Failed to open file: the app is still starting.");
  // The opener asks the file system too (the file's type), so it runs inside the bound as well.
  return bounded<std::string>([path, handle]() -> Result<std::string> {
    auto canonical = paths::canonical(path);
    if (!canonical) return Error("Failed to open file: " + canonical.error().message);
    CORVU_TRY_VOID(refuse_runnable(*canonical));
    if (struct stat st{}; ::stat(canonical->c_str(), &st) == 0) CORVU_TRY_VOID(refuse_hard_link(st));
    auto opened = handle->open_with_default(file_uri(*canonical));
    if (!opened) return Error("Failed to open file: " + opened.error().message);
    return std::string("Opened it in its default app.");
  });
}

}  // namespace corvu::actions
