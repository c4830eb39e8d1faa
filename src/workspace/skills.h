#pragma once
// Skill folders: each skill of the page mirrored one-way as workspace/skills/<slug>/ holding
// README.md, one file per document and _tools.md.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace corvu::workspace {

// The kind of a skill save that failed on disk (a full disk, no rights): the old skill stays.
inline constexpr int kSkillNotSaved = 1;

// The skills folder: <workspace root>/workspace/skills.
std::filesystem::path skills_dir();

// Refuses a slug that is not one plain folder name: "", ".", "..", or holding "/", "\" or ":".
Result<void> validate_skill_slug(std::string_view slug);

// Writes one skill (its SkillSpec as JSON text): removes <skills>/<slug> and creates it anew with
// the skill's files. Answers the number of files written; "Invalid JSON: {}", a slug refusal, a
// workspace path sentence, or "Failed to create skill dir: {}". A failed file write only lowers
// the count.
Result<std::uint32_t> write_skill_files(std::string_view skill_json);
// Same, into a given skills folder.
Result<std::uint32_t> write_skill_files(std::string_view skill_json, const std::filesystem::path& skills_folder);

// delete_skill_from_disk: true when the folder was removed, false when there was none.
Result<bool> delete_skill_folder(std::string_view slug);
Result<bool> delete_skill_folder(std::string_view slug, const std::filesystem::path& skills_folder);

}  // namespace corvu::workspace
