#include "workspace/ke_index.h"

#include <unistd.h>

#include <vector>

#include "workspace/beneath.h"
#include "workspace/folders.h"
#include "workspace/ke_files.h"
#include "workspace/watcher.h"

namespace corvu::workspace {

namespace fs = std::filesystem;

namespace {

// `path` names an entry strictly inside the canonical folder `base`: its parent, links followed
// (missing trailing folders appended by name), lies under `base`. The final name is not followed,
// so what a deletion removes is exactly the directory entry checked here.
bool lies_in_canonical_folder(const fs::path& path, const fs::path& base) {
  if (!path.is_absolute()) return false;
  for (const auto& part : path)
    if (part == "." || part == "..") return false;
  if (!paths::final_name(path)) return false;
  fs::path existing = path.parent_path();
  std::vector<fs::path> missing;
  while (!paths::exists(existing)) {
    if (!existing.has_relative_path()) return false;
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  auto folder = paths::canonical(existing);
  if (!folder) return false;
  fs::path full = *folder;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) full /= *it;
  return paths::lies_under(full, base);
}

}  // namespace

bool lies_in_knowledge_folder(const fs::path& path, const fs::path& knowledge_dir) {
  auto base = paths::canonical(knowledge_dir);
  return base.ok() && lies_in_canonical_folder(path, *base);
}

KeIndex& KeIndex::instance() {
  static KeIndex index;
  return index;
}

KeIndex::Locked::Locked(KeIndex& index, fs::path knowledge_dir)
    : lock_(index.mutex_), index_(index), knowledge_dir_(std::move(knowledge_dir)) {}

std::optional<std::string> KeIndex::Locked::path_of(std::string_view id) const {
  auto it = index_.paths_.find(id);
  if (it == index_.paths_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> KeIndex::Locked::id_of_path(std::string_view path) const {
  for (const auto& [id, held] : index_.paths_)
    if (held == path) return id;
  return std::nullopt;
}

bool KeIndex::Locked::admits(const std::string& path) const {
  if (!canonical_knowledge_) {
    auto base = paths::canonical(knowledge_dir_);
    canonical_knowledge_ = base.ok() ? std::optional<fs::path>(*base) : std::optional<fs::path>(fs::path());
  }
  return !canonical_knowledge_->empty() && lies_in_canonical_folder(fs::path(path), *canonical_knowledge_);
}

bool KeIndex::Locked::put(const std::string& id, const std::string& path) {
  if (!admits(path)) return false;
  index_.paths_.insert_or_assign(id, path);
  return true;
}

void KeIndex::Locked::put_scanned(const std::string& id, const std::string& path) {
  index_.paths_.insert_or_assign(id, path);
}

std::optional<std::string> KeIndex::Locked::take(std::string_view id) {
  auto it = index_.paths_.find(id);
  if (it == index_.paths_.end()) return std::nullopt;
  std::string path = std::move(it->second);
  index_.paths_.erase(it);
  return path;
}

bool KeIndex::Locked::delete_file(const std::string& path) const {
  // Checked again now, and removed through the folder's descriptor: the tree may have changed (a
  // folder swapped for a link) since the path entered the index, or since this check.
  if (!admits(path)) return false;
  auto target = beneath::resolve_target(knowledge_dir_, fs::path(path));
  if (!target) return false;
  auto split = beneath::split(target->rel);
  if (!split) return false;
  auto folder = target->base.sub(split->folder);
  if (!folder) return false;
  record_app_write(fs::path(path));
  return beneath::remove_file(*folder, split->name).ok();
}

std::size_t KeIndex::Locked::size() const { return index_.paths_.size(); }

KeIndex::Locked KeIndex::lock() { return Locked(*this, knowledge_dir()); }
KeIndex::Locked KeIndex::lock(fs::path knowledge_dir) { return Locked(*this, std::move(knowledge_dir)); }

bool KeIndex::put(const std::string& id, const std::string& path) { return lock().put(id, path); }
std::optional<std::string> KeIndex::path_of(std::string_view id) { return lock().path_of(id); }
std::optional<std::string> KeIndex::id_of_path(std::string_view path) { return lock().id_of_path(path); }

bool KeIndex::delete_entry(std::string_view id) {
  auto index = lock();
  auto path = index.take(id);
  if (!path) return false;
  return index.delete_file(*path);
}

int KeIndex::keep_only(const std::string& id, const std::string& keep_path) {
  auto index = lock();
  // The kept file must be there: a name that cannot be resolved would otherwise cost the entry
  // its only file.
  auto kept = paths::canonical(fs::path(keep_path));
  std::error_code kec;
  if (!kept || !fs::is_regular_file(*kept, kec) || !index.admits(keep_path)) return 0;
  int removed = 0;
  if (auto held = index.path_of(id); held && *held != keep_path) {
    std::error_code ec;
    const bool same_file = fs::equivalent(fs::path(*held), fs::path(keep_path), ec);
    if (!same_file && index.delete_file(*held)) removed = 1;
  }
  index.put(id, keep_path);
  return removed;
}

void KeIndex::clear() {
  std::lock_guard guard(mutex_);
  paths_.clear();
}

}  // namespace corvu::workspace
