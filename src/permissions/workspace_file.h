#pragma once
// Where the workspace lives and its file "workspace.json", which holds the granted folders.
// Nothing is cached: both folders are resolved from the environment on every call, so a change
// of CORVU_WORKSPACE_DIR applies at once.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "common/json.h"

namespace corvu::permissions {

// $HOME (or "/tmp") joined with $CORVU_WORKSPACE_DIR when set and valid UTF-8, else "CorvuOS".
// Never fails, creates nothing.
std::filesystem::path workspace_root();
// <root>/.config when CORVU_WORKSPACE_DIR is set; else the roaming app-data folder joined with
// "CorvuOS"; else <root>/.config. Never fails, creates nothing.
std::filesystem::path config_dir();
// <config>/workspace.json
std::filesystem::path workspace_file();

// The default workspace document: created_at = `unix_seconds` as text, no granted folders,
// version "1.0.0".
Json default_workspace_document(std::int64_t unix_seconds);
// The workspace file format: keys sorted, two-space indent, no final newline.
std::string format_workspace_document(const Json& doc);

// Unix seconds now; 0 before 1970.
std::int64_t unix_seconds();
// The same as decimal text.
std::string unix_seconds_text();

// Held across every read-change-write of workspace.json, so that writers on different threads
// (page commands, consent answers on the blocking pool) never lose each other's change.
std::mutex& workspace_file_mutex();

}  // namespace corvu::permissions
