#pragma once
// Knowledge entries as markdown files: the file-name rule, the front-matter writer and reader,
// the scan that reports which entry ids are on disk, and the small text and file helpers the
// knowledge, skill and export code share.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/json.h"
#include "common/os_error.h"
#include "common/result.h"
#include "common/sha256.h"
#include "common/utf8.h"

namespace corvu::workspace {

// <workspace root>/workspace/knowledge, resolved anew on every call.
std::filesystem::path knowledge_dir();

// ---- Text helpers ------------------------------------------------------------------------------

// "{system message} (os error {code})", the tail of every passed-on system failure.
using ::corvu::os_error_text;
inline bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text); }
// Invalid sequences become U+FFFD (the rule of common/utf8).
inline std::string lossy_utf8(std::string_view text) { return utf8::lossy(text); }
// The path's text for replies, maps and events (lossy UTF-8).
std::string path_text(const std::filesystem::path& p);
// 64 lower-case hex digits of the SHA-256 digest.
inline std::string content_sha256_hex(std::string_view bytes) { return sha256_hex(bytes); }
// The part after the last dot of the final name; none for a name whose only dot leads (".md").
std::optional<std::string> last_extension(const std::filesystem::path& p);

// ---- Files -------------------------------------------------------------------------------------

enum class WriteStage { create, write };
struct WriteFailure {
  WriteStage stage;
  std::string description;  // os_error_text
};
// Replaces `target` whole: a temporary file beside it, flushed, then renamed over it.
std::optional<WriteFailure> replace_file(const std::filesystem::path& target, std::string_view bytes);
// Reads a whole regular file of at most kDocumentFileLimit bytes; the error is os_error_text or
// the refusal (not a regular file, too large).
Result<std::string> read_whole_file(const std::filesystem::path& path);
// The text of a bounded-read error: os_error_text for a system failure, else the refusal.
std::string describe_read_error(const Error& error);

// ---- Entry format ------------------------------------------------------------------------------

// Replaces '"', '*', '/', ':', '<', '>', '?', '\' and '|' by '-'.
std::string sanitize_file_name(std::string_view text);
// sanitize, trim white space, trim '-', "Untitled" when empty.
std::string note_file_name(std::string_view title);
// One "\"item\"" per string item of an array (other items and non-arrays give nothing).
std::vector<std::string> quoted_tags(const Json& value);
// One "- [[item]]" per string item.
std::vector<std::string> wikilink_lines(const Json& value);
// The six-line front-matter block, or "---\n---\n" when the JSON does not parse.
std::string render_front_matter(std::string_view frontmatter_json);
// "\n\n---\n\n## Linked\n\n" + lines + "\n", or "" when `wikilinks` yields no string.
std::string linked_section(const Json& wikilinks);

// The first non-empty value of `key:` in the front-matter text (trimmed, quotes stripped).
std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key);

struct SplitEntry {
  bool has_front_matter = false;
  std::string_view front_matter;
  std::string_view body;
};
// Front matter when the text starts "---\n" and holds "\n---\n" after those four bytes.
SplitEntry split_front_matter(std::string_view text);

// The KeFileRecord of an entry file's text, keys sorted. `abs_path` gives the title and the
// folder relative to `knowledge_folder`.
OrderedJson ke_file_record(std::string_view text, const std::filesystem::path& abs_path,
                           const std::filesystem::path& knowledge_folder);

// write_ke_to_disk: writes the entry into <knowledge>/<folder_path>, keeps the KeIndex and notes
// the write. Answers the written file's path text.
Result<std::string> write_note_file(std::string_view title, std::string_view content, std::string_view folder_path,
                                    std::string_view frontmatter_json);
// read_ke_from_disk: only files canonically inside the knowledge folder and not sensitive.
Result<OrderedJson> read_ke_from_disk(std::string_view abs_path);

struct KeDiskEntry {
  std::string path;
  std::string rel_path;
  std::uint64_t mtime = 0;
};
// Depth first over `folder` (links followed, each folder visited once), id -> entry; a later file
// of the same id replaces an earlier one.
void scan_knowledge_files(const std::filesystem::path& folder, const std::filesystem::path& base,
                          std::map<std::string, KeDiskEntry>& out);
// get_ke_disk_state: scans the knowledge folder, refills the KeIndex, answers id -> entry.
OrderedJson get_ke_disk_state();

}  // namespace corvu::workspace
