#pragma once
// Where on this system a written file stops being a document and becomes something that runs:
// app launchers, what starts with the session, user services, shell start-up files, folders on
// the command path, git's settings and hooks, and the code that programs load as they start. And
// what the command-line agent reads as its own settings and instructions, which is the program's
// own configuration. A companion never writes to any of these; reads stay as the grants allow.
//
// Every question is answered from the path's text and the environment at that moment (HOME, the
// XDG folders, PATH); the file system is not touched, so a stalled folder cannot hold it up. The
// callers pass canonical paths, and the folders named by the environment are compared both as
// written and as the caller's canonical form of HOME shows them.

#include <filesystem>
#include <optional>
#include <string_view>

namespace corvu::permissions {

// The kind of place, as the folder card and the refusal name it ("app launchers", ...), when
// `path` is such a place or lies inside one; nullopt for an ordinary document or folder.
std::optional<std::string_view> code_place_kind(const std::filesystem::path& path);

// The sentence a companion's write there is refused with.
std::string code_place_refusal(std::string_view kind);

// Files and folders the agent reads as its settings, tool servers, trust and instructions:
// any ".claude" folder, ".mcp.json", "CLAUDE.md", "CLAUDE.local.md", ".claude.json" (and its
// backups), the agent's configuration folder and the system's managed settings.
bool is_agent_configuration(const std::filesystem::path& path);

// The program's own data beside its configuration: its log, window-state and web-view folders.
// Reads and writes of a companion never reach them (the web view's folders hold the page's
// session).
bool is_program_data(const std::filesystem::path& path);

}  // namespace corvu::permissions
