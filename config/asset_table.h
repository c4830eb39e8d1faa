#pragma once
// The embedded web front end: every file of web/dist stored brotli-compressed in read-only data,
// with the script hash sources the content security policy needs. Built at build time by
// corvu-embed-assets; immutable, shared by every thread without a lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvu::config {

struct AssetEntry {
  std::string_view key;                // "/index.html", "/assets/index-XXXX.js"; exact, case-sensitive
  std::span<const std::uint8_t> data;  // one brotli stream holding the whole file
};

enum class HashKind { script, style };

struct HashSource {
  HashKind kind = HashKind::script;
  std::string_view text;  // a complete CSP source: "'sha256-<base64>'"
};

struct DocumentHashes {
  std::string_view key;                 // an HTML document's key
  std::span<const HashSource> sources;  // its inline scripts and styles
};

// A view over table data. The generated table points into static storage; tests build one over
// buffers of their own. `files` and `documents` are sorted by key (byte order) for binary search.
struct AssetTable {
  std::span<const AssetEntry> files;
  std::span<const HashSource> script_hashes;  // every JavaScript file, file names compared case-insensitively
  std::span<const DocumentHashes> documents;

  // The entry with exactly this key, or nullptr. No allocation.
  const AssetEntry* find(std::string_view key) const;
  // The decompressed bytes; nothing for an absent key or a stream that fails to decompress.
  std::optional<std::string> load_asset(std::string_view key) const;
  // The script hash list followed by the document's own list when the document is known.
  std::vector<HashSource> document_hashes(std::string_view key) const;
};

// The table compiled from web/dist (empty when the build had no dist folder).
const AssetTable& default_asset_table();

// Upper bound of one decompressed file; a stream claiming more is treated as damaged.
inline constexpr std::size_t kMaxAssetBytes = 256u * 1024u * 1024u;

}  // namespace corvu::config
