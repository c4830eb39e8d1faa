/*
 * Writes a skill, given as JSON, as a folder of markdown files and deletes such folders again. A
 * write validates the slug, builds the complete folder under a temporary name inside the skills
 * folder, syncs it, and then renames it into place, so the old skill stays until the new one is
 * ready. Work on the entries goes through an open descriptor of the skills folder, with plain
 * names relative to it. The error kind kSkillNotSaved lets a caller that syncs many skills
 * recognise one that was not saved.
 */
#include "workspace/skills.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "common/atomic_file.h"
#include "common/json.h"
#include "common/json_limits.h"
#include "workspace/beneath.h"
#include "workspace/folders.h"
#include "workspace/ke_files.h"

namespace corvu::workspace {

namespace fs = std::filesystem;

namespace {

// The fallback stands in for a missing key, a value that is not a string and a `doc` that is not
// an object. An empty string that is present is kept: {"name": 5} gives the fallback, {"name": ""}
// gives "".
std::string text_or(const Json& doc, const char* key, std::string fallback) {
  if (doc.is_object()) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// The pointer leads into `doc` and is good only while `doc` lives unchanged. An empty array is
// still returned, so callers that care test for it.
const Json* array_member(const Json& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  return it != doc.end() && it->is_array() ? &*it : nullptr;
}

std::string readme_text(const std::string& name, const std::string& description, const std::string& instructions) {
  return "# " + name + "\n\n" + description + "\n\n---\n\n## Instructions\n\n" + instructions + "\n";
}

// One block per array item. An item that is not an object still gets its block, filled from the
// fallbacks: the heading "unnamed", the method GET and empty texts.
std::string tools_text(const std::string& name, const Json& tools) {
  std::string out = "# HTTP Tools \u2014 " + name + "\n\n";
  for (const auto& tool : tools) {
    out += "## " + text_or(tool, "name", "unnamed") + "\n" + text_or(tool, "description", "") + "\n\n- **Method:** " +
           text_or(tool, "http_method", "GET") + "\n- **URL:** " + text_or(tool, "url_template", "") + "\n\n---\n\n";
  }
  return out;
}

// The skill folder, checked: inside the skills folder, never the skills folder itself.
Result<fs::path> checked_skill_folder(std::string_view slug, const fs::path& skills_folder) {
  CORVU_TRY_VOID(validate_skill_slug(slug));
  CORVU_TRY(fs::path folder, check_workspace_path(skills_folder, skills_folder / fs::path(std::string(slug))));
  // Compared in canonical form. A skills folder that cannot be resolved is refused too, since the
  // comparison would then mean nothing.
  auto base = paths::canonical(skills_folder);
  if (!base || folder == *base) return Error("Path escapes workspace: " + path_text(skills_folder / std::string(slug)));
  return folder;
}

}  // namespace

fs::path skills_dir() { return workspace_root() / "workspace/skills"; }

// The slug is appended to the skills folder and used as a single entry name, so separators, colons
// and the two dot names are refused. "my.skill" passes; "a/b" and ".." do not.
Result<void> validate_skill_slug(std::string_view slug) {
  if (slug.empty() || slug == "." || slug == ".." || slug.find_first_of("/\\:") != std::string_view::npos)
    return Error("Invalid skill slug: \"" + std::string(slug) + "\" is not a plain folder name.");
  return {};
}

Result<std::uint32_t> write_skill_files(std::string_view skill_json) {
  return write_skill_files(skill_json, skills_dir());
}

// Answers how many files were written: the README, one per document, and _tools.md when there are
// tools, so two documents and one tool give 4. Writes are counted, not distinct names: two
// documents with the same title share one file name and still count as 2.
Result<std::uint32_t> write_skill_files(std::string_view skill_json, const fs::path& skills_folder) {
  auto parsed = parse_json_limited(skill_json);
  if (!parsed) return Error("Invalid JSON: " + parsed.error().message);
  const Json& skill = parsed.value();
  const std::string slug = text_or(skill, "slug", "unknown");
  CORVU_TRY_VOID(validate_skill_slug(slug));

  std::error_code ec;
  // Created before the check, which resolves the folder, and before it is opened below. An error
  // here is not read; a folder that is still absent shows up in those steps.
  fs::create_directories(skills_folder, ec);
  CORVU_TRY(fs::path folder, checked_skill_folder(slug, skills_folder));

  // The new files go into a folder beside the old one, which is then swapped in by one rename:
  // a crash or a full disk at any moment leaves the old skill whole or the new one complete.
  auto skills = beneath::Dir::open(skills_folder);
  if (!skills) return Error("Failed to create skill dir: " + beneath::describe(skills.error(), folder));
  const std::string staging_name = atomic_temp_name(slug);
  if (::mkdirat(skills->fd(), staging_name.c_str(), 0755) != 0)
    return Error("Failed to create skill dir: " + os_error_text(std::error_code(errno, std::system_category())),
                 kSkillNotSaved);
  // Has to run on each failure path from here on, or the half-built folder stays among the skills.
  // Its own failure is ignored, so the first error is the one reported.
  auto discard = [&] { (void)beneath::remove_tree(*skills, staging_name); };
  auto staging = skills->sub(staging_name);
  if (!staging) {
    discard();
    return Error("Failed to create skill dir: " + beneath::describe(staging.error(), folder));
  }

  const std::string name = text_or(skill, "name", slug);
  std::uint32_t count = 0;
  std::optional<std::string> failed;
  // After the first failure the later calls do nothing, so the steps below need no checks of their
  // own and the message names the file that failed first.
  auto write = [&](const std::string& file_name, std::string_view text) {
    if (failed) return;
    if (auto failure = replace_file_at(staging->fd(), file_name, text))
      failed = "Failed to write skill file " + file_name + ": " +
               os_error_text(std::error_code(failure->os_error, std::system_category()));
    else
      ++count;
  };

  write("README.md", readme_text(name, text_or(skill, "description", ""), text_or(skill, "instructions", "")));
  if (const Json* documents = array_member(skill, "documents")) {
    for (const auto& doc : *documents) {
      // Only a JSON true marks the endpoint document; the string "true" or the number 1 does not.
      const Json* endpoint = doc.is_object() && doc.contains("is_endpoint_doc") ? &doc["is_endpoint_doc"] : nullptr;
      const bool is_endpoint = endpoint && endpoint->is_boolean() && endpoint->get<bool>();
      // A title is made fit for a file name: "API: v1/v2" becomes "API- v1-v2.md". A title that is
      // empty after trimming, such as " / ", becomes "Untitled.md".
      const std::string file_name =
          is_endpoint ? std::string("_endpoints.md") : note_file_name(text_or(doc, "title", "Untitled")) + ".md";
      write(file_name, text_or(doc, "content", ""));
    }
  }
  // No tools, no file. As the whole folder is replaced, a _tools.md from an earlier save
  // disappears with the old one.
  if (const Json* tools = array_member(skill, "tools"); tools && !tools->empty())
    write("_tools.md", tools_text(name, *tools));
  if (failed) {
    discard();
    return Error(*failed + ". The skill on disk was kept as it was.", kSkillNotSaved);
  }
  // The new folder's entries are synced before the swap; otherwise a power loss could leave the
  // final name on a folder whose files never reached the disk.
  if (const int e = sync_folder(staging->fd()); e != 0) {
    discard();
    return Error("Failed to write skill files: " + os_error_text(std::error_code(e, std::system_category())) +
                     ". The skill on disk was kept as it was.",
                 kSkillNotSaved);
  }

  const std::string& slug_name = slug;
  std::string old_name = staging_name;  // after an exchange the staging name holds the old folder
  Result<void> swapped;
  // The exchange needs both names to exist, so the first save of a skill takes the other branch.
  // It swaps the two in one step, leaving no moment without a skill under the slug.
  if (beneath::has_entry(*skills, slug_name)) {
    swapped = beneath::rename(*skills, staging_name, *skills, slug_name, RENAME_EXCHANGE);
    if (!swapped && swapped.error().kind == EINVAL) {
      // A file system without the exchange (FUSE, NFS): the old folder aside, the new one in.
      // A crash between the two leaves the old folder whole under its aside name, which the
      // start-up sweep puts back; after the second the new one is in place.
      old_name = atomic_aside_name(slug_name);
      // The aside name must lead back to the slug, or the old folder could not be restored after a
      // crash. Tested before anything is moved.
      if (aside_original_name(old_name) != slug_name) {
        discard();
        return Error("Failed to replace skill dir: the skill's name is too long to swap on this file system. The "
                     "skill on disk was kept as it was.",
                     kSkillNotSaved);
      }
      swapped = beneath::rename(*skills, slug_name, *skills, old_name);
      if (swapped) {
        swapped = beneath::rename(*skills, staging_name, *skills, slug_name);
        // The new folder could not go in, so the old one returns to its name. `swapped` keeps the
        // error of the failed rename, which is reported below.
        if (!swapped) (void)beneath::rename(*skills, old_name, *skills, slug_name);
      }
    }
  } else {
    // Refuses to replace an entry that appeared under the slug since the check above.
    swapped = beneath::rename(*skills, staging_name, *skills, slug_name, RENAME_NOREPLACE);
    // Without RENAME_NOREPLACE: a plain rename, the name checked free just before.
    if (!swapped && swapped.error().kind == EINVAL && !beneath::has_entry(*skills, slug_name))
      swapped = beneath::rename(*skills, staging_name, *skills, slug_name);
  }
  if (!swapped) {
    discard();
    return Error("Failed to replace skill dir: " + beneath::describe(swapped.error(), folder) +
                     ". The skill on disk was kept as it was.",
                 kSkillNotSaved);
  }
  // Makes the renames durable before the old folder is deleted. The result is held back so that
  // the clean-up runs in either case.
  const int synced = sync_folder(skills->fd());
  (void)beneath::remove_tree(*skills, old_name);  // the old folder (or a replaced link), now unnamed
  discard();
  if (synced != 0)
    return Error("Failed to replace skill dir: the skills folder could not be synced (" +
                     os_error_text(std::error_code(synced, std::system_category())) +
                     "), so the new skill may not survive a power loss.",
                 kSkillNotSaved);
  return count;
}

Result<bool> delete_skill_folder(std::string_view slug) { return delete_skill_folder(slug, skills_dir()); }

// Answers true when the folder was deleted and false when there was none; a refused slug or a
// failed removal is an error.
Result<bool> delete_skill_folder(std::string_view slug, const fs::path& skills_folder) {
  CORVU_TRY(fs::path folder, checked_skill_folder(slug, skills_folder));
  if (!paths::exists(folder)) return false;
  auto skills = beneath::Dir::open(skills_folder);
  if (!skills) return Error("Failed to delete: " + beneath::describe(skills.error(), folder));
  // Removal goes by the plain slug from the open skills folder, not by the resolved `folder`,
  // which serves for the checks and the messages.
  auto removed = beneath::remove_tree(*skills, std::string(slug));  // a link goes as a link
  if (!removed) return Error("Failed to delete: " + beneath::describe(removed.error(), folder));
  return true;
}

}  // namespace corvu::workspace
