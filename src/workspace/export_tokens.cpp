/*
 * Ties export writes to paths the user picked in a dialog. The pick functions store the dialog's
 * answer in the token table and hand back path and token; the write and folder functions redeem
 * that token through verify_pick before they touch the disk. The entry's reusable flag then
 * chooses the route: a folder pick is served through descriptors below the picked folder, a save
 * pick by plain path. The table is the shared state, and one mutex guards it.
 */
#include "workspace/export_tokens.h"
#include "common/atomic_file.h"
#include "common/ids.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <random>

#include "platform/shell/app_handle.h"
#include "workspace/beneath.h"
#include "workspace/ke_files.h"

namespace corvu::workspace {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidToken = "Invalid or expired export token";
constexpr const char* kMismatch = "Export token expired or path mismatch";

// The parts are views into the text given to split_components, so that text must outlive them.
struct Components {
  std::vector<std::string_view> parts;
  bool has_parent_ref = false;
};

// Cuts a path into comparable names: "/a//b/./c/" gives "/", "a", "b", "c". The root is a part of
// its own, so "/a" and "a" differ at the first part.
Components split_components(std::string_view path) {
  Components out;
  if (!path.empty() && path.front() == '/') out.parts.emplace_back("/");
  std::size_t pos = 0;
  bool first = true;
  // After a trailing separator pos equals the size; substr accepts that and gives an empty part,
  // which is skipped, and the missing next slash ends the loop.
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    std::string_view part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty()) {
      if (part == "..") out.has_parent_ref = true;
      // "./a" keeps its dot and so does not match "a"; in "/./a" the root is already a part, so
      // the dot is dropped.
      const bool leading_dot = part == "." && first && out.parts.empty();
      if (part != "." || leading_dot) out.parts.push_back(part);
      first = false;
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

// A dialog answer that is a usable local path.
std::optional<std::string> local_path(const std::string& chosen) {
  if (chosen.empty() || chosen.front() != '/') return std::nullopt;
  return chosen;
}

OrderedJson picked(std::string path, std::string token) {
  OrderedJson reply = OrderedJson::object();
  reply["path"] = std::move(path);
  reply["token"] = std::move(token);
  return reply;
}

}  // namespace

// Comparing whole parts keeps a pick of "/a/b" from matching "/a/bc", while "/a/b/c" matches. A
// ".." is refused even where it would lead back inside, because nothing here resolves it.
bool export_target_matches(std::string_view target, std::string_view picked_path) {
  const Components t = split_components(target);
  if (t.has_parent_ref) return false;
  const Components p = split_components(picked_path);
  // Without the empty test, a pick with no parts would be a prefix of any target.
  if (p.parts.empty() || t.parts.size() < p.parts.size()) return false;
  for (std::size_t i = 0; i < p.parts.size(); ++i)
    if (t.parts[i] != p.parts[i]) return false;
  return true;
}

ExportTokens::ExportTokens(Clock now) : now_(std::move(now)) {}

ExportTokens& ExportTokens::instance() {
  static ExportTokens tokens;
  return tokens;
}

// Whole seconds, cut off: 299.9 s counts as 299 and is still valid, 300 is expired. The clock can
// be supplied by the caller, so a reading before the issue time counts as age 0.
std::int64_t ExportTokens::age_seconds(const Entry& e, std::chrono::steady_clock::time_point now) const {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - e.issued).count();
  return secs < 0 ? 0 : secs;
}

// An expired token that is presented again goes in verify_pick; one that never comes back stays in
// the table until the pruning here. The clock runs under the mutex, so it must not call back into
// this object.
std::string ExportTokens::issue(std::string path, bool reusable) {
  std::string token = new_uuid_v4();
  std::lock_guard lock(mutex_);
  const auto now = now_();
  std::erase_if(entries_, [&](const auto& kv) { return age_seconds(kv.second, now) >= kLifetimeSeconds; });
  entries_.insert_or_assign(token, Entry{std::move(path), now, reusable});
  return token;
}

// This is not a dry run: it spends a single-use token just as verify_pick does, so a write with
// the same token afterwards fails.
Result<void> ExportTokens::verify(std::string_view token, std::string_view target) {
  CORVU_TRY_VOID(verify_pick(token, target));
  return {};
}

// Lookup, check and removal happen under one lock, so of two threads presenting the same
// single-use token only one succeeds.
Result<ExportTokens::Pick> ExportTokens::verify_pick(std::string_view token, std::string_view target) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(token));
  if (it == entries_.end()) return Error(kInvalidToken);
  const bool expired = age_seconds(it->second, now_()) >= kLifetimeSeconds;
  // A wrong target costs the token even when it is a reusable one with time left; the user then
  // has to pick again.
  if (expired || !export_target_matches(target, it->second.path)) {
    entries_.erase(it);
    return Error(kMismatch);
  }
  // Copied before the erase, which destroys the entry that the iterator points to. A single-use
  // token is spent here, ahead of the write, so a write that fails later needs a new pick.
  Pick pick{it->second.path, it->second.reusable};
  if (!it->second.reusable) entries_.erase(it);
  return pick;
}

std::size_t ExportTokens::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

Result<OrderedJson> pick_save_path(shell::AppHandle& app, std::string_view default_name, ExportTokens& tokens) {
  auto chosen = app.pick_save_path(default_name);
  if (!chosen) return OrderedJson(nullptr);
  auto path = local_path(*chosen);
  if (!path) return Error("URL is not a valid path");
  std::string token = tokens.issue(*path, /*reusable=*/false);
  return picked(std::move(*path), std::move(token));
}

Result<OrderedJson> pick_folder_path(shell::AppHandle& app, ExportTokens& tokens) {
  auto chosen = app.pick_folder();
  if (!chosen) return OrderedJson(nullptr);
  auto path = local_path(*chosen);
  if (!path) return Error("URL is not a valid path");
  std::string token = tokens.issue(*path, /*reusable=*/true);
  return picked(std::move(*path), std::move(token));
}

namespace {

std::string leads_out_sentence(std::string_view target) {
  return "Failed to export: " + std::string(target) +
         " leads through a link out of the folder you picked, so nothing was written.";
}

// A folder-token export: written below the picked folder through descriptors, so that no link
// inside the folder (or a folder swapped for one meanwhile) carries the write out of it. A final
// link that stays inside is written through.
Result<void> write_export_below(const fs::path& picked, std::string_view target, std::string_view bytes) {
  const fs::path wanted{std::string(target)};
  auto rel = beneath::relative_below(wanted, picked);
  auto split = rel ? beneath::split(*rel) : std::nullopt;
  // For a pick of "/out" and the target "/out/a/b.txt", rel is "a/b.txt", cut into folder "a" and
  // name "b.txt". A target equal to the picked folder leaves no final name and is reported as
  // being a directory.
  if (!split) return Error("Failed to export: " + os_error_text(std::error_code(EISDIR, std::system_category())));
  auto base = beneath::Dir::open(picked);
  if (!base) return Error("Failed to export: " + beneath::describe(base.error(), wanted));
  // Opens but never creates: a missing folder fails here, so it has to be made first, for instance
  // with ensure_export_folder. An empty folder part opens the picked folder again.
  auto folder = base->sub(split->folder);
  if (!folder) {
    if (folder.error().kind == beneath::kEscapes) return Error(leads_out_sentence(target));
    return Error("Failed to export: " + beneath::describe(folder.error(), wanted));
  }
  struct stat st {};
  // The entry itself is examined, not what a link leads to. A name that does not exist yet fails
  // fstatat and goes on to the plain replacement below.
  if (::fstatat(folder->fd(), split->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    // A link: where it leads must lie inside the picked folder.
    auto real = beneath::open_path(*base, *rel);
    // A dangling link also ends here, since open_path needs something that exists to open.
    if (!real) {
      if (real.error().kind == beneath::kEscapes) return Error(leads_out_sentence(target));
      return Error("Failed to export: " + beneath::describe(real.error(), wanted));
    }
    // Writing to the resolved path rather than to the link's name leaves the link in place.
    if (auto failure = replace_file(*real, bytes)) return Error("Failed to export: " + failure->description);
    return {};
  }
  if (auto failure = replace_file_at(folder->fd(), split->name, bytes))
    return Error("Failed to export: " + os_error_text(std::error_code(failure->os_error, std::system_category())));
  return {};
}

}  // namespace

Result<void> write_export_file(std::string_view bytes, std::string_view target, std::string_view token,
                               ExportTokens& tokens) {
  CORVU_TRY(ExportTokens::Pick pick, tokens.verify_pick(token, target));
  if (pick.reusable) return write_export_below(fs::path(pick.path), target, bytes);
  fs::path file{std::string(target)};
  {
    // The save dialog named this file; when it is a link, the user picked what it leads to, and
    // the link stays.
    std::error_code ec;
    if (fs::is_symlink(file, ec)) {
      fs::path real = fs::weakly_canonical(file, ec);
      // When resolving fails, the path stays as the user picked it.
      if (!ec) file = real;
    }
  }
  if (auto failure = replace_file(file, bytes)) return Error("Failed to export: " + failure->description);
  return {};
}

// Spends a single-use token like any other check, so a save token cannot make a folder and then
// write the file. Asking for the picked file's parent does not match either and removes the token.
Result<void> ensure_export_folder(std::string_view path, std::string_view token, ExportTokens& tokens) {
  CORVU_TRY(ExportTokens::Pick pick, tokens.verify_pick(token, path));
  const fs::path wanted{std::string(path)};
  if (auto rel = beneath::relative_below(wanted, fs::path(pick.path)); pick.reusable && rel) {
    // Created through descriptors below the picked folder: a link inside cannot lead it out.
    auto base = beneath::Dir::open(fs::path(pick.path));
    if (!base) return Error("Failed to create folder: " + beneath::describe(base.error(), wanted));
    // When the path is the picked folder itself, rel is empty and there is nothing to create,
    // which counts as success.
    auto made = base->make_subs(*rel);
    if (!made && made.error().kind == beneath::kEscapes)
      return Error("Failed to create folder: " + std::string(path) +
                   " leads through a link out of the folder you picked, so nothing was created.");
    if (!made) return Error("Failed to create folder: " + beneath::describe(made.error(), wanted));
    return {};
  }
  std::error_code ec;
  // A folder that already exists is no error here, nor in make_subs above, so the call can be
  // repeated on both routes.
  fs::create_directories(fs::path(std::string(path)), ec);
  if (ec) return Error("Failed to create folder: " + os_error_text(ec));
  return {};
}

}  // namespace corvu::workspace
