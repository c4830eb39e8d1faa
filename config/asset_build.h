#pragma once
// The build step behind corvu-embed-assets: reads the web front end's build output, compresses
// every file with brotli, computes the CSP hash sources and renders the C++ source of the table.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/asset_table.h"

namespace corvu::config::build_step {

struct BuiltHash {
  HashKind kind = HashKind::script;
  std::string text;
};

struct BuiltFile {
  std::string key;         // "/" + the path relative to the output folder, "/"-separated
  std::string compressed;  // one brotli stream
  std::size_t original_size = 0;
};

struct BuiltDocument {
  std::string key;
  std::vector<BuiltHash> sources;  // inline scripts, then inline styles, in document order
};

struct BuiltTable {
  std::vector<BuiltFile> files;          // sorted by key, byte order
  std::vector<BuiltHash> script_hashes;  // every .js file, file names compared case-insensitively
  std::vector<BuiltDocument> documents;  // every .html file, sorted by key
};

inline constexpr int kDefaultQuality = 11;

// "'sha256-" + Base64 of the SHA-256 digest + "'".
std::string hash_source(std::string_view bytes);

// Hash sources of the inline <script> (without src) and <style> elements of an HTML document.
std::vector<BuiltHash> inline_hashes(std::string_view html);

Result<std::string> brotli_compress(std::string_view bytes, int quality = kDefaultQuality);

// Error when the folder is missing, unreadable or holds a file that cannot be read.
Result<BuiltTable> build_table(const std::filesystem::path& dist, int quality = kDefaultQuality);

// A translation unit defining corvu::config::default_asset_table().
std::string render_source(const BuiltTable& table);

}  // namespace corvu::config::build_step
