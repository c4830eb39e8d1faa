/*
 * Connects named commands to the functions that work on knowledge entries, skill folders, the
 * watcher and exports. A bound handler takes its arguments from the Call, runs the matching
 * function and turns the outcome into a reply: JSON on success, an Error otherwise. The handlers
 * keep no entry state of their own; the entry index is process-wide and lives in KeIndex. The
 * larger job done here is the full skill sync, which first writes the given skills and then
 * removes folders whose names are not in the list.
 */
#include "workspace/knowledge_commands.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/json_limits.h"
#include "common/utf8.h"
#include "platform/shell/app_handle.h"
#include "workspace/beneath.h"
#include "workspace/export_tokens.h"
#include "workspace/folders.h"
#include "workspace/ke_commands.h"
#include "workspace/ke_files.h"
#include "workspace/ke_index.h"
#include "workspace/skills.h"
#include "workspace/watcher.h"

namespace corvu::workspace {
namespace fs = std::filesystem;

namespace {

using cmd::Call;
using cmd::CommandResult;

// For commands that have nothing to report but success or failure: success is answered as JSON
// null.
CommandResult null_or_error(const Result<void>& r) {
  if (!r) return r.error();
  return OrderedJson(nullptr);
}

// The Result comes in by value and is moved out of, so a handler can pass a call's result straight
// in without copying its text or JSON.
template <class T>
CommandResult value_or_error(Result<T> r) {
  if (!r) return std::move(r).error();
  return OrderedJson(std::move(r).value());
}

// The call's own app wins over the stored handle. The result can be null, so the dialog handlers
// test it before use.
shell::AppHandle* app_of(const Call& call) { return call.app ? call.app : shell::stored_app_handle(); }

// Brings the skills folder in line with the list in `skillsJson` and answers the number of files
// written. An empty array is a valid list: nothing is written, and the skill folders already there
// count as stale.
cmd::CommandResult sync_all_skills_to_disk(const cmd::Call& call) {
  auto parsed = parse_json_limited(call.args.text("skillsJson"));
  if (!parsed) return Error("Invalid JSON: " + parsed.error().message);
  const Json& skills = parsed.value();
  if (!skills.is_array())
    return Error(std::string("Invalid JSON: invalid type: ") + skills.type_name() + ", expected a sequence");

  const fs::path folder = skills_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);

  std::uint32_t total = 0;
  std::optional<Error> not_saved;  // the first skill that could not be saved (its old files stay)
  std::set<std::string, std::less<>> slugs;
  for (const auto& skill : skills) {
    // This fallback must match the one in write_skill_files: a skill without a string slug is
    // written to "unknown", and the sweep below would delete that folder if the set held another
    // name for it.
    auto slug = skill.is_object() && skill.contains("slug") && skill["slug"].is_string()
                    ? skill["slug"].get<std::string>()
                    : std::string("unknown");
    // Entered before the write and whatever its outcome, so a skill that fails to save keeps its
    // old folder in the sweep.
    slugs.insert(slug);
    // Invalid UTF-8 is replaced during the dump; the strict handler would throw. Of the errors,
    // the first of kind kSkillNotSaved is remembered, and the loop goes on with the next skill
    // either way.
    auto written = write_skill_files(skill.dump(-1, ' ', false, Json::error_handler_t::replace), folder);
    if (written.ok())
      total += written.value();
    else if (written.error().kind == kSkillNotSaved && !not_saved)
      not_saved = written.error();
  }

  // Remove the folders of skills that are no longer in the list. A link is removed as a link;
  // what it points at is never touched.
  fs::directory_iterator it(folder, ec);
  // Without a listing there is nothing to sweep, but the outcome of the writes still has to be
  // answered.
  if (ec) {
    if (not_saved) return *not_saved;
    return OrderedJson(total);
  }
  // Collected first and removed after the loop, so the folder is not changed while it is being
  // iterated.
  std::vector<fs::path> stale;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!it->is_directory(sec)) continue;  // follows links: a link to a folder counts
    std::string name = it->path().filename().string();
    // Slugs are compared as exact bytes; a name that is not valid UTF-8 is left alone. With slugs
    // a and b in the list and folders a, b and c on disk, only c becomes stale.
    if (!utf8::is_valid(name) || slugs.contains(name)) continue;
    stale.push_back(it->path());
  }
  // Removed through the folder's descriptor, so a folder swapped for a link meanwhile loses the
  // link, never what it points at.
  if (auto dir = beneath::Dir::open(folder)) {
    for (const auto& p : stale) (void)beneath::remove_tree(*dir, p.filename().native());
  }
  // Reported only now, so one failed skill stops neither the others from being written nor the
  // sweep.
  if (not_saved) return *not_saved;
  return OrderedJson(total);
}

constexpr const char* kNoShell = "Dialogs are not available yet — the app is still starting.";

}  // namespace

void bind_knowledge_commands(cmd::CommandBinder& binder) { bind_knowledge_commands(binder, KnowledgeCommandOptions{}); }

void bind_knowledge_commands(cmd::CommandBinder& binder, const KnowledgeCommandOptions& options) {
  binder.bind("cleanup_ke_duplicates", [](const Call& c) -> CommandResult {
    // keep_only does the look-up, the deletion and the new mapping under one index lock, so no
    // other index user can step in between. The reply is 1 when another file of the entry was
    // deleted, else 0.
    int removed = KeIndex::instance().keep_only(c.args.text("keId"), c.args.text("keepPath"));
    return OrderedJson(static_cast<std::uint32_t>(removed > 0 ? 1 : 0));
  });
  binder.bind("sync_all_skills_to_disk", sync_all_skills_to_disk);

  // Entry files.
  binder.bind("write_ke_to_disk", [](const Call& c) -> CommandResult {
    return value_or_error(write_note_file(c.args.text("title"), c.args.text("content"), c.args.text("folderPath"),
                                          c.args.text("frontmatterJson")));
  });
  binder.bind("read_ke_from_disk",
              [](const Call& c) -> CommandResult { return value_or_error(read_ke_from_disk(c.args.text("absPath"))); });
  binder.bind("get_ke_disk_state", [](const Call&) -> CommandResult { return get_ke_disk_state(); });

  // Entry commands.
  binder.bind("get_ke_id_by_path", [](const Call& c) -> CommandResult {
    // An unknown path is an ordinary answer here, null, not an error.
    auto id = get_ke_id_by_path(c.args.text("absPath"));
    return id ? OrderedJson(*id) : OrderedJson(nullptr);
  });
  binder.bind("delete_ke_by_id",
              [](const Call& c) -> CommandResult { return OrderedJson(delete_ke_by_id(c.args.text("keId"))); });
  binder.bind("delete_ke_from_disk", [](const Call& c) -> CommandResult {
    return value_or_error(delete_ke_from_disk(c.args.text("relPath")));
  });
  binder.bind("move_ke_on_disk", [](const Call& c) -> CommandResult {
    return null_or_error(move_ke_on_disk(c.args.text("fromPath"), c.args.text("toPath")));
  });
  binder.bind("ensure_ke_folder", [](const Call& c) -> CommandResult {
    return null_or_error(ensure_ke_folder(c.args.text("folderPath")));
  });
  binder.bind("rename_ke_folder", [](const Call& c) -> CommandResult {
    return null_or_error(rename_ke_folder(c.args.text("oldPath"), c.args.text("newPath")));
  });
  binder.bind("delete_ke_folder", [](const Call& c) -> CommandResult {
    return null_or_error(delete_ke_folder(c.args.text("folderPath")));
  });
  // Copied into the handler by value: `options` may be a temporary, as in the overload above, and
  // is gone by the time the command runs.
  const auto settle = options.bulk_write_settle;
  binder.bind("sync_all_kes_to_disk", [settle](const Call& c) -> CommandResult {
    return value_or_error(sync_all_kes_to_disk(c.args.text("entriesJson"), settle));
  });

  // Skills.
  binder.bind("sync_skill_to_disk", [](const Call& c) -> CommandResult {
    return value_or_error(write_skill_files(c.args.text("skillJson")));
  });
  binder.bind("delete_skill_from_disk",
              [](const Call& c) -> CommandResult { return value_or_error(delete_skill_folder(c.args.text("slug"))); });

  // Watcher.
  binder.bind("set_watcher_paused", [](const Call& c) -> CommandResult {
    set_watcher_paused(c.args.boolean("paused"));
    return OrderedJson(nullptr);
  });

  // Export.
  binder.bind("pick_save_path", [](const Call& c) -> CommandResult {
    shell::AppHandle* app = app_of(c);
    if (!app) return Error(kNoShell);
    return pick_save_path(*app, c.args.text("defaultName"));
  });
  binder.bind("pick_folder_path", [](const Call& c) -> CommandResult {
    shell::AppHandle* app = app_of(c);
    if (!app) return Error(kNoShell);
    return pick_folder_path(*app);
  });
  binder.bind("export_to_path", [](const Call& c) -> CommandResult {
    (void)c.args.text("filename");  // required by the table; the file is written at targetPath exactly
    return null_or_error(write_export_file(c.args.text("content"), c.args.text("targetPath"), c.args.text("token")));
  });
  binder.bind("export_bytes_to_path", [](const Call& c) -> CommandResult {
    // The view borrows from `bytes`, which stays in scope until the write returns. The length is
    // passed along, so zero bytes within the data do not cut it short.
    const auto bytes = c.args.bytes("bytes");
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return null_or_error(write_export_file(view, c.args.text("targetPath"), c.args.text("token")));
  });
  binder.bind("ensure_folder_at_path", [](const Call& c) -> CommandResult {
    return null_or_error(ensure_export_folder(c.args.text("path"), c.args.text("token")));
  });
}

}  // namespace corvu::workspace
