#include "workspace/ke_files.h"
#include "common/atomic_file.h"
#include "common/json_limits.h"
#include "common/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <random>
#include <set>

#include "common/utf8.h"
#include "permissions/sensitive_paths.h"
#include "workspace/beneath.h"
#include "workspace/folders.h"
#include "workspace/ke_index.h"
#include "workspace/watcher.h"

namespace corvu::workspace {

namespace fs = std::filesystem;

fs::path knowledge_dir() { return workspace_root() / "workspace/knowledge"; }

// ---- Text helpers ------------------------------------------------------------------------------

namespace {

std::error_code errno_code(int e) { return {e, std::system_category()}; }

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

std::optional<std::string> last_extension(const fs::path& p) {
  const std::string name = p.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// ---- Files -------------------------------------------------------------------------------------

std::optional<WriteFailure> replace_file(const fs::path& target, std::string_view bytes) {
  auto failure = replace_file_atomic(target, bytes);
  if (!failure) return std::nullopt;
  // Replacing the target is part of creating it (a folder of that name, a missing folder).
  const WriteStage stage = failure->stage == AtomicWriteStage::write ? WriteStage::write : WriteStage::create;
  return WriteFailure{stage, os_error_text(errno_code(failure->os_error))};
}

Result<std::string> read_whole_file(const fs::path& path) {
  auto bytes = read_regular_file(path, kDocumentFileLimit);
  if (!bytes) return Error(describe_read_error(bytes.error()));
  return bytes;
}

std::string describe_read_error(const Error& error) {
  return error.kind != 0 ? os_error_text(errno_code(error.kind)) : error.message;
}

// ---- Entry format ------------------------------------------------------------------------------

std::string sanitize_file_name(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|':
        c = '-';
        break;
      default:
        break;
    }
  }
  return out;
}

std::string note_file_name(std::string_view title) {
  const std::string sanitized = sanitize_file_name(title);
  std::string_view name = trim_char(utf8::trim(sanitized), '-');
  if (name.empty()) return "Untitled";
  // The agent reads CLAUDE.md and CLAUDE.local.md below its working folder as its instructions:
  // an entry of that title (any letter case) is kept under a name the agent does not read.
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "claude" || lower == "claude.local") return std::string(name) + " (entry)";
  return std::string(name);
}

std::vector<std::string> quoted_tags(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value)
    if (item.is_string()) {
      std::string tag(1, '"');
      tag += item.get_ref<const std::string&>();
      tag += '"';
      out.push_back(std::move(tag));
    }
  return out;
}

std::vector<std::string> wikilink_lines(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value)
    if (item.is_string()) {
      std::string line = "- [[";
      line += item.get_ref<const std::string&>();
      line += "]]";
      out.push_back(std::move(line));
    }
  return out;
}

namespace {

std::optional<Json> parse_json(std::string_view text) {
  auto doc = parse_json_limited(text);
  if (!doc) return std::nullopt;
  return std::move(doc).value();
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string string_or(const Json& doc, const char* key, std::string fallback) {
  if (doc.is_object()) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

const Json& member_or_null(const Json& doc, const char* key) {
  static const Json null_value;
  if (!doc.is_object()) return null_value;
  auto it = doc.find(key);
  return it == doc.end() ? null_value : *it;
}

std::string render_front_matter_doc(const Json& doc) {
  const std::string id = string_or(doc, "id", "");
  const std::string created_by = string_or(doc, "created_by", "User");
  const Json& pinned_value = member_or_null(doc, "pinned");
  const bool pinned = pinned_value.is_boolean() && pinned_value.get<bool>();
  std::string out = "---\n";
  out += "id: \"" + id + "\"\n";
  out += "tags: [" + join(quoted_tags(member_or_null(doc, "tags")), ", ") + "]\n";
  out += std::string("pinned: ") + (pinned ? "true" : "false") + "\n";
  out += "created_by: \"" + created_by + "\"\n";
  out += "---\n";
  return out;
}

// The lines of a front-matter text with their one trailing "\r" removed, trimmed.
template <class F>
void for_each_front_matter_line(std::string_view fm, F&& fn) {
  std::size_t pos = 0;
  for (;;) {
    std::size_t nl = fm.find('\n', pos);
    std::string_view line = fm.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (fn(utf8::trim(line))) return;
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

}  // namespace

std::string render_front_matter(std::string_view frontmatter_json) {
  auto doc = parse_json(frontmatter_json);
  if (!doc) return "---\n---\n";
  return render_front_matter_doc(*doc);
}

std::string linked_section(const Json& wikilinks) {
  auto lines = wikilink_lines(wikilinks);
  if (lines.empty()) return "";
  return "\n\n---\n\n## Linked\n\n" + join(lines, "\n") + "\n";
}

std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key) {
  std::optional<std::string> found;
  const std::string lead = std::string(key) + ":";
  for_each_front_matter_line(front_matter, [&](std::string_view line) {
    if (!starts_with(line, lead)) return false;
    std::string_view value = trim_char(utf8::trim(line.substr(lead.size())), '"');
    if (value.empty()) return false;
    found = std::string(value);
    return true;
  });
  return found;
}

SplitEntry split_front_matter(std::string_view text) {
  SplitEntry out;
  if (text.size() >= 4 && starts_with(text, "---\n")) {
    std::size_t close = text.find("\n---\n", 4);
    if (close != std::string_view::npos) {
      out.has_front_matter = true;
      out.front_matter = text.substr(4, close - 4);
      out.body = text.substr(close + 5);
      return out;
    }
  }
  out.body = text;
  return out;
}

namespace {

std::vector<std::string> parse_tags(std::string_view fm) {
  std::vector<std::string> tags;
  for_each_front_matter_line(fm, [&](std::string_view line) {
    if (!starts_with(line, "tags:")) return false;
    std::string_view rest = utf8::trim(line.substr(5));
    if (rest.size() < 2 || rest.front() != '[' || rest.back() != ']') return false;
    std::string_view inner = rest.substr(1, rest.size() - 2);
    std::size_t pos = 0;
    for (;;) {
      std::size_t comma = inner.find(',', pos);
      std::string_view piece =
          inner.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
      piece = trim_char(utf8::trim(piece), '"');
      if (!piece.empty()) tags.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
    return true;
  });
  return tags;
}

// The file stem: the final name without its last extension; none for "..", the root, "".
std::optional<std::string> file_stem_text(const fs::path& p) {
  auto name = paths::final_name(p);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return lossy_utf8(*name);
  return lossy_utf8(name->substr(0, dot));
}

// `p` with the leading components of `base` removed, joined with "/"; none when `p` does not
// lie under `base`.
std::optional<std::string> relative_text(const fs::path& p, const fs::path& base) {
  if (!paths::lies_under(p, base)) return std::nullopt;
  auto pi = p.begin();
  for (const auto& b : base) {
    if (b.empty() || b == ".") continue;
    while (pi != p.end() && (pi->empty() || *pi == ".")) ++pi;
    if (pi != p.end()) ++pi;
  }
  std::string out;
  for (; pi != p.end(); ++pi) {
    if (pi->empty() || *pi == ".") continue;
    if (!out.empty()) out += '/';
    out += pi->native();
  }
  return lossy_utf8(out);
}

}  // namespace

OrderedJson ke_file_record(std::string_view text, const fs::path& abs_path, const fs::path& knowledge_folder) {
  const SplitEntry split = split_front_matter(text);
  const std::string_view fm = split.front_matter;

  std::string_view body = split.body;
  std::size_t linked = body.find("\n---\n\n## Linked\n");
  if (linked != std::string_view::npos) body = body.substr(0, linked);
  const std::string content(utf8::trim(body));

  std::string folder_path;
  if (auto parent = paths::parent(abs_path); parent && !parent->empty())
    folder_path = relative_text(*parent, knowledge_folder).value_or("");

  auto id = front_matter_value(fm, "id");
  auto created_by = front_matter_value(fm, "created_by");
  auto pinned = front_matter_value(fm, "pinned");

  // Keys in ascending byte order.
  OrderedJson record = OrderedJson::object();
  record["content"] = content;
  record["content_hash"] = content_sha256_hex(content);
  record["created_by"] = created_by.value_or("User");
  record["folder_path"] = folder_path;
  record["id"] = id ? OrderedJson(*id) : OrderedJson(nullptr);
  record["pinned"] = pinned && *pinned == "true";
  record["tags"] = parse_tags(fm);
  record["title"] = file_stem_text(abs_path).value_or("Untitled");
  return record;
}

Result<std::string> write_note_file(std::string_view title, std::string_view content, std::string_view folder_path,
                                    std::string_view frontmatter_json) {
  const fs::path knowledge = knowledge_dir();
  const fs::path target = folder_path.empty() ? knowledge : knowledge / fs::path(std::string(folder_path));
  CORVU_TRY(beneath::Target checked, beneath::resolve_target(knowledge, target));

  // Every step from here acts through the folder's descriptor: a folder swapped for a link
  // meanwhile cannot carry the write out of the knowledge folder.
  auto folder = checked.base.make_subs(checked.rel);
  if (!folder) {
    if (folder.error().kind == beneath::kEscapes) return Error(beneath::escapes_sentence(target));
    return Error("Failed to create dir: " + beneath::describe(folder.error(), target));
  }

  // Paths are answered in the form the workspace root is given, like the scan's.
  const std::string name = note_file_name(title) + ".md";
  const fs::path file = beneath::join(knowledge, checked.rel) / name;
  const std::string file_text = path_text(file);
  const auto doc = parse_json(frontmatter_json);

  if (doc && doc->is_object()) {
    auto id = doc->find("id");
    if (id != doc->end() && id->is_string() && !id->get_ref<const std::string&>().empty()) {
      auto index = KeIndex::instance().lock(knowledge);
      auto old = index.path_of(id->get<std::string>());
      if (old && *old != file_text) index.delete_file(*old);  // errors dropped
      index.put(id->get<std::string>(), file_text);
    }
  }

  std::string text = doc ? render_front_matter_doc(*doc) : "---\n---\n";
  text += "\n";
  text += content;
  if (doc) text += linked_section(member_or_null(*doc, "wikilinks"));

  record_app_write(file);  // also before: the rename may reach the watcher before the note below
  if (auto failure = replace_file_at(folder->fd(), name, text)) {
    return Error((failure->stage == AtomicWriteStage::write ? "Failed to write file: " : "Failed to create file: ") +
                 os_error_text(errno_code(failure->os_error)));
  }
  record_app_write(file);
  return file_text;
}

Result<OrderedJson> read_ke_from_disk(std::string_view abs_path) {
  const std::string given(abs_path);
  const std::string refusal = "Path escapes workspace: " + given;
  if (permissions::is_sensitive_path(given) || !fs::path(given).is_absolute()) return Error(refusal);
  const fs::path knowledge = knowledge_dir();
  CORVU_TRY(fs::path resolved, check_workspace_path(knowledge, fs::path(given)));
  if (permissions::is_sensitive_path(resolved.native())) return Error(refusal);

  // Read through the knowledge folder's descriptor, never following a link out of it: the tree
  // may have changed since the check above.
  auto base = paths::canonical(knowledge);
  if (!base) return Error("Workspace root not found: " + base.error().message);
  auto rel = beneath::relative_below(resolved, *base);
  if (!rel) return Error(refusal);
  auto dir = beneath::Dir::open(*base);
  if (!dir) return Error("Workspace root not found: " + os_error_text(errno_code(dir.error().kind)));
  auto bytes = beneath::read_file(*dir, *rel, kDocumentFileLimit);
  if (!bytes) {
    if (bytes.error().kind == beneath::kEscapes) return Error(refusal);
    return Error("Failed to read: " + describe_read_error(bytes.error()));
  }
  if (!is_valid_utf8(*bytes)) return Error("Failed to read: stream did not contain valid UTF-8");
  return ke_file_record(*bytes, fs::path(given), knowledge);
}

namespace {

// Folders nested deeper than this are not walked: far beyond any real tree, and it keeps the
// depth-first walk's stack bounded.
constexpr int kMaxScanDepth = 256;

// The walk opens every folder and file through descriptors: a real sub-folder relative to its
// parent's descriptor without following links, a link beneath the scanned folder's descriptor
// (RESOLVE_BENEATH), so a folder swapped for a link to elsewhere while the scan runs is never
// entered. Each folder is walked once, known by its device and inode; nothing is resolved as
// text, so the work per entry does not grow with the depth or the links of the tree.
struct ScanState {
  beneath::Dir root;
  std::set<std::pair<dev_t, ino_t>> visited;
};

bool first_visit(ScanState& state, int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && state.visited.insert({st.st_dev, st.st_ino}).second;
}

void scan_folder(UniqueFd dir_fd, const fs::path& folder, const fs::path& rel, const fs::path& base,
                 std::map<std::string, KeDiskEntry>& out, ScanState& state, int depth) {
  if (depth > kMaxScanDepth || !first_visit(state, dir_fd.get())) return;
  int list_fd = ::fcntl(dir_fd.get(), F_DUPFD_CLOEXEC, 0);
  if (list_fd < 0) return;
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    ::close(list_fd);
    return;
  }
  std::vector<std::pair<std::string, unsigned char>> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(std::string(n), e->d_type);
  }
  ::closedir(d);
  for (auto& [name, type] : names) {
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    const fs::path path = folder / name;
    const fs::path entry_rel = rel / name;
    UniqueFd fd;
    if (type == DT_DIR) {
      fd = UniqueFd(::openat(dir_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    } else if (type == DT_LNK) {
      // Followed only while it stays inside the scanned folder.
      auto opened = beneath::open_file(state.root, entry_rel);
      if (!opened) continue;
      fd = UniqueFd(*opened);
    } else if (type == DT_REG) {
      if (last_extension(path) != "md") continue;
      fd = UniqueFd(::openat(dir_fd.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    } else {
      continue;
    }
    if (fd.get() < 0) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      scan_folder(std::move(fd), path, entry_rel, base, out, state, depth + 1);
      continue;
    }
    if (!S_ISREG(st.st_mode) || last_extension(path) != "md") continue;
    auto text = read_regular_fd(fd.get(), kDocumentFileLimit);  // regular files only, bounded
    if (!text || !is_valid_utf8(*text)) continue;
    SplitEntry split = split_front_matter(*text);
    if (!split.has_front_matter) continue;
    auto id = front_matter_value(split.front_matter, "id");
    if (!id) continue;
    KeDiskEntry entry;
    entry.path = path_text(path);
    entry.rel_path = relative_text(path, base).value_or("");
    entry.mtime = st.st_mtime < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtime);
    out[*id] = std::move(entry);
  }
}

}  // namespace

void scan_knowledge_files(const fs::path& folder, const fs::path& base, std::map<std::string, KeDiskEntry>& out) {
  auto root = beneath::Dir::open(folder);
  if (!root) return;
  UniqueFd first(::fcntl(root->fd(), F_DUPFD_CLOEXEC, 0));
  if (first.get() < 0) return;
  ScanState state{std::move(root).value(), {}};
  scan_folder(std::move(first), folder, fs::path(), base, out, state, 0);
}

OrderedJson get_ke_disk_state() {
  const fs::path knowledge = knowledge_dir();
  std::map<std::string, KeDiskEntry> entries;
  scan_knowledge_files(knowledge, knowledge, entries);
  if (!entries.empty()) {
    // The scan walked only folders inside the knowledge folder, each resolved once: its paths
    // need no second check here (a deletion still checks the path it acts on).
    auto index = KeIndex::instance().lock(knowledge);
    for (const auto& [id, entry] : entries) index.put_scanned(id, entry.path);
  }
  // Written in key order straight into the object's storage: std::map already sorted the ids,
  // and a keyed insert into an ordered object would search it linearly for every id.
  OrderedJson reply = OrderedJson::object();
  auto& members = reply.get_ref<OrderedJson::object_t&>();
  members.reserve(entries.size());
  // An id that is not UTF-8 is repaired and may then meet another id: only then the keyed insert.
  const bool all_text =
      std::all_of(entries.begin(), entries.end(), [](const auto& e) { return is_valid_utf8(e.first); });
  for (const auto& [id, entry] : entries) {
    OrderedJson value = OrderedJson::object();
    auto& fields = value.get_ref<OrderedJson::object_t&>();
    fields.emplace_back("mtime", entry.mtime);
    fields.emplace_back("path", entry.path);
    fields.emplace_back("rel_path", entry.rel_path);
    if (all_text)
      members.emplace_back(id, std::move(value));
    else
      reply[lossy_utf8(id)] = std::move(value);
  }
  return reply;
}

}  // namespace corvu::workspace
