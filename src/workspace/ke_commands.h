#pragma once
// The page's commands over the knowledge mirror: entry folders, moving and deleting entry files,
// id look-ups through the KeIndex, and the bulk write of every entry.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvu::workspace {

// Folder arguments are relative to the knowledge folder. The folder commands refuse the empty
// name and any folder that resolves to the knowledge folder itself or outside it.
Result<void> delete_ke_folder(std::string_view folder_path);
Result<void> rename_ke_folder(std::string_view old_path, std::string_view new_path);
Result<void> ensure_ke_folder(std::string_view folder_path);
Result<void> move_ke_on_disk(std::string_view from_path, std::string_view to_path);
std::optional<std::string> get_ke_id_by_path(std::string_view abs_path);
bool delete_ke_by_id(std::string_view ke_id);
Result<bool> delete_ke_from_disk(std::string_view rel_path);

// Writes every entry of the JSON array with the watcher paused, keeps it paused for `settle`
// after the last write, then clears the flag. Answers the number of files written.
Result<std::uint32_t> sync_all_kes_to_disk(std::string_view entries_json,
                                           std::chrono::milliseconds settle = std::chrono::milliseconds(500));

}  // namespace corvu::workspace
