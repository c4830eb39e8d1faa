#include "permissions/granted_folders.h"

#include <algorithm>

#include "common/atomic_file.h"
#include "common/paths.h"
#include "permissions/app_grants.h"
#include "permissions/stall_guard.h"
#include "permissions/workspace_file.h"

namespace corvu::permissions {
namespace fs = std::filesystem;

namespace {

// Bound on "-2", "-3", ... suffixes tried for a free link name.
constexpr int kMaxLinkSuffix = 1000;

template <class J>
void read_entry(const J& j, GrantedFolder& v) {
  if (!j.is_object()) throw Json::type_error::create(302, "granted folder is not an object", nullptr);
  v.path = j.at("path").template get<std::string>();
  v.label = j.at("label").template get<std::string>();
  v.granted_at = j.at("granted_at").template get<std::string>();
}

std::string file_sentence(const fs::path& file) {
  return "The workspace file " + paths::display_text(file) +
         " is not in the expected form, so it was left unchanged. Fix or remove it, then try again.";
}

// The parsed document; an empty optional with no error means the file does not exist.
Result<std::optional<Json>> read_document(const fs::path& file) {
  std::error_code ec;
  auto st = fs::symlink_status(file, ec);
  if (ec || st.type() == fs::file_type::not_found) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return std::optional<Json>{};
    return Error("The workspace file " + paths::display_text(file) + " could not be read: " + paths::os_error_text(ec));
  }
  auto text = read_file(file);
  if (!text)
    return Error("The workspace file " + paths::display_text(file) + " could not be read: " + text.error().message);
  auto doc = parse_json_strict(text.value());
  if (!doc) return Error(file_sentence(file));
  return std::optional<Json>(std::move(*doc));
}

Result<std::vector<GrantedFolder>> folders_of(const Json& doc, const fs::path& file) {
  std::vector<GrantedFolder> out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return Error(file_sentence(file));
  auto it = doc.find("granted_folders");
  if (it == doc.end()) return out;
  if (!it->is_array()) return Error(file_sentence(file));
  try {
    for (const auto& entry : *it) {
      GrantedFolder f;
      read_entry(entry, f);
      out.push_back(std::move(f));
    }
  } catch (const Json::exception&) {
    return Error(file_sentence(file));
  }
  return out;
}

Result<std::vector<GrantedFolder>> read_locked(const fs::path& file) {
  CORVU_TRY(auto doc, read_document(file));
  if (!doc) return std::vector<GrantedFolder>{};
  return folders_of(*doc, file);
}

Result<void> save_locked(const fs::path& file, const std::vector<GrantedFolder>& folders) {
  CORVU_TRY(auto existing, read_document(file));
  Json doc;
  if (!existing) {
    // A missing file starts from the default document, so the change is kept.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    doc = default_workspace_document(unix_seconds());
  } else if (existing->is_object()) {
    // A stored list that cannot be read is not replaced: the caller's list was never based on it.
    CORVU_TRY_VOID(folders_of(*existing, file));
    doc = std::move(*existing);
  } else {
    // null, an array, a number: not the workspace document, and not ours to replace.
    return Error(file_sentence(file));
  }
  Json list = Json::array();
  for (const auto& f : folders) {
    Json entry = Json::object();
    entry["granted_at"] = f.granted_at;
    entry["label"] = f.label;
    entry["path"] = f.path;
    list.push_back(std::move(entry));
  }
  doc["granted_folders"] = std::move(list);
  auto written = write_file_atomic(file, format_workspace_document(doc));
  if (!written)
    return Error("The workspace file " + paths::display_text(file) +
                 " could not be written: " + written.error().message);
  return ok();
}

// <root>/.access/<name>: the grant's own link, named after the folder and made unique with a
// numeric suffix, so that two folders with the same name never share (or remove) one link.
void make_access_link(const std::string& path) {
  fs::path dir = workspace_root() / ".access";
  std::string base = paths::final_name(path).value_or("folder");
  for (int i = 1; i <= kMaxLinkSuffix; ++i) {
    fs::path link = dir / (i == 1 ? base : base + "-" + std::to_string(i));
    std::error_code ec;
    auto st = fs::symlink_status(link, ec);
    if (!ec && st.type() != fs::file_type::not_found) {
      if (st.type() == fs::file_type::symlink && fs::read_symlink(link, ec).native() == path && !ec) return;
      continue;
    }
    fs::create_directory_symlink(path, link, ec);
    return;  // failures (no .access folder, no rights) are ignored
  }
}

// Removes only the links in .access whose target is exactly `path`; never what they point to.
void remove_access_links(const std::string& path) {
  fs::path dir = workspace_root() / ".access";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_symlink(entry_ec) || entry_ec) continue;
    auto target = fs::read_symlink(it->path(), entry_ec);
    if (!entry_ec && target.native() == path) doomed.push_back(it->path());
  }
  for (const auto& link : doomed) fs::remove(link, ec);
}

bool touches_any(const fs::path& folder, const std::vector<fs::path>& own) {
  for (const auto& c : own)
    if (paths::lies_under(folder, c) || paths::lies_under(c, folder)) return true;
  return false;
}

// A stored grant counts only when it is not one of the program's own folders, judged both on
// the text as stored and on where it leads.
bool grant_counts(const GrantedFolder& f, const std::vector<fs::path>& own) {
  if (touches_any(fs::path(f.path), own)) return false;
  auto c = canonical_grant(f.path);
  return !c || !touches_any(*c, own);
}

}  // namespace

std::vector<fs::path> own_configuration_folders() {
  std::vector<fs::path> out;
  for (const fs::path& p : {config_dir(), workspace_root() / ".config"}) {
    out.push_back(p);
    if (auto c = paths::canonical(p); c && c.value() != p) out.push_back(std::move(c).value());
  }
  return out;
}

bool touches_own_configuration(const fs::path& folder) {
  const auto own = own_configuration_folders();
  if (touches_any(folder, own)) return true;
  auto c = canonical_grant(folder.string());
  return c && touches_any(*c, own);
}

void to_json(OrderedJson& j, const GrantedFolder& v) {
  j = OrderedJson::object();
  j["path"] = v.path;
  j["label"] = v.label;
  j["granted_at"] = v.granted_at;
}

void from_json(const OrderedJson& j, GrantedFolder& v) { read_entry(j, v); }
void from_json(const Json& j, GrantedFolder& v) { read_entry(j, v); }

Result<std::vector<GrantedFolder>> read_granted_folders() {
  std::lock_guard lock(workspace_file_mutex());
  return read_locked(workspace_file());
}

std::vector<GrantedFolder> load_granted_folders() { return read_granted_folders().value_or({}); }

Result<void> save_granted_folders(const std::vector<GrantedFolder>& folders) {
  std::lock_guard lock(workspace_file_mutex());
  return save_locked(workspace_file(), folders);
}

void remove_granted_folder(std::vector<GrantedFolder>& folders, std::string_view path) {
  std::erase_if(folders, [&](const GrantedFolder& f) { return f.path == path; });
}

Result<std::vector<GrantedFolder>> grant_folder_checked(const std::string& path, const std::string& label) {
  if (is_sensitive_path(path)) return read_granted_folders();
  if (paths::lies_under(path, workspace_root())) return read_granted_folders();
  if (touches_own_configuration(fs::path(path))) return read_granted_folders();
  std::vector<GrantedFolder> folders;
  {
    std::lock_guard lock(workspace_file_mutex());
    fs::path file = workspace_file();
    CORVU_TRY(folders, read_locked(file));
    for (const auto& f : folders)
      if (f.path == path) return folders;
    folders.push_back(GrantedFolder{path, label, unix_seconds_text()});
    CORVU_TRY_VOID(save_locked(file, folders));
  }
  make_access_link(path);
  return folders;
}

std::vector<GrantedFolder> grant_folder(const std::string& path, const std::string& label) {
  auto granted = grant_folder_checked(path, label);
  if (granted) return std::move(granted).value();
  return load_granted_folders();
}

Result<std::vector<GrantedFolder>> revoke_folder(const std::string& path) {
  std::vector<GrantedFolder> folders;
  {
    std::lock_guard lock(workspace_file_mutex());
    fs::path file = workspace_file();
    CORVU_TRY(folders, read_locked(file));
    remove_granted_folder(folders, path);
    CORVU_TRY_VOID(save_locked(file, folders));
  }
  remove_access_links(path);
  return folders;
}

bool is_path_allowed(const std::string& path) {
  auto canonical = paths::canonical(path);
  if (!canonical) return false;
  const fs::path& p = canonical.value();
  if (is_sensitive_path(p.native())) return false;
  if (auto root = paths::canonical(workspace_root()); root && paths::lies_under(p, root.value())) return true;
  const auto own = own_configuration_folders();
  // The grants whose text already holds the path first: the answer usually comes from one of
  // them, and the other folders (one of them perhaps stalled) are not asked at all.
  auto folders = load_granted_folders();
  std::stable_partition(folders.begin(), folders.end(),
                        [&](const GrantedFolder& f) { return paths::lies_under(p, fs::path(f.path)); });
  for (const auto& f : folders) {
    if (touches_any(fs::path(f.path), own)) continue;
    auto folder = canonical_grant(f.path);
    if (!folder || touches_any(*folder, own)) continue;
    if (paths::lies_under(p, *folder)) return true;
  }
  return false;
}

bool is_path_accessible(const std::string& path) {
  if (is_sensitive_path(path)) return false;
  if (paths::lies_under(path, workspace_root())) return true;
  const auto own = own_configuration_folders();
  for (const auto& f : load_granted_folders())
    if (grant_counts(f, own) && paths::lies_under(path, f.path)) return true;
  return false;
}

}  // namespace corvu::permissions
