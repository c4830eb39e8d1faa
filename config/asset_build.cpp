#include "config/asset_build.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "common/atomic_file.h"

namespace corvu::config::build_step {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::size_t find_ci(std::string_view haystack, std::string_view needle, std::size_t from) {
  auto it =
      std::search(haystack.begin() + static_cast<std::ptrdiff_t>(std::min(from, haystack.size())), haystack.end(),
                  needle.begin(), needle.end(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                  });
  return it == haystack.end() ? std::string_view::npos : static_cast<std::size_t>(it - haystack.begin());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// True when the start tag's attribute text names a `src` attribute.
bool has_src_attribute(std::string_view attrs) {
  std::size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && (is_space(attrs[i]) || attrs[i] == '/')) ++i;
    std::size_t start = i;
    while (i < attrs.size() && !is_space(attrs[i]) && attrs[i] != '=' && attrs[i] != '/') ++i;
    if (lower(attrs.substr(start, i - start)) == "src") return true;
    while (i < attrs.size() && is_space(attrs[i])) ++i;
    if (i < attrs.size() && attrs[i] == '=') {
      ++i;
      while (i < attrs.size() && is_space(attrs[i])) ++i;
      if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
        char quote = attrs[i++];
        while (i < attrs.size() && attrs[i] != quote) ++i;
        ++i;
      } else {
        while (i < attrs.size() && !is_space(attrs[i])) ++i;
      }
    }
    if (i == start) ++i;
  }
  return false;
}

void collect_elements(std::string_view html, std::string_view tag, HashKind kind, bool skip_with_src,
                      std::vector<std::pair<std::size_t, BuiltHash>>& out) {
  const std::string open = "<" + std::string(tag);
  const std::string close = "</" + std::string(tag);
  std::size_t pos = 0;
  while ((pos = find_ci(html, open, pos)) != std::string_view::npos) {
    std::size_t after = pos + open.size();
    if (after >= html.size() || !(is_space(html[after]) || html[after] == '>' || html[after] == '/')) {
      pos = after;
      continue;
    }
    // The start tag ends at the first ">" outside a quoted attribute value.
    std::size_t i = after;
    char quote = 0;
    for (; i < html.size(); ++i) {
      if (quote) {
        if (html[i] == quote) quote = 0;
      } else if (html[i] == '"' || html[i] == '\'') {
        quote = html[i];
      } else if (html[i] == '>') {
        break;
      }
    }
    if (i >= html.size()) return;
    std::string_view attrs = html.substr(after, i - after);
    std::size_t body_start = i + 1;
    std::size_t end = find_ci(html, close, body_start);
    if (end == std::string_view::npos) return;
    std::string_view body = html.substr(body_start, end - body_start);
    if (!(skip_with_src && has_src_attribute(attrs)) && !body.empty())
      out.emplace_back(pos, BuiltHash{kind, hash_source(body)});
    pos = end + close.size();
  }
}

std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A C++ string literal body: printable ASCII as is, everything else as three-digit octal so a
// following digit can never extend the escape.
void append_literal(std::string& out, std::string_view bytes) {
  static const char* digits = "01234567";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('\\');
      out.push_back(digits[(c >> 6) & 7]);
      out.push_back(digits[(c >> 3) & 7]);
      out.push_back(digits[c & 7]);
    }
  }
}

std::string literal(std::string_view bytes) {
  std::string out = "\"";
  append_literal(out, bytes);
  out += "\"";
  return out;
}

std::string file_name(std::string_view key) {
  auto slash = key.rfind('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

const char* kind_name(HashKind kind) { return kind == HashKind::script ? "HashKind::script" : "HashKind::style"; }

}  // namespace

std::string hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return "'sha256-" + base64(digest, sizeof digest) + "'";
}

std::vector<BuiltHash> inline_hashes(std::string_view html) {
  std::vector<std::pair<std::size_t, BuiltHash>> found;
  collect_elements(html, "script", HashKind::script, true, found);
  collect_elements(html, "style", HashKind::style, false, found);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.second.kind != b.second.kind) return a.second.kind == HashKind::script;
    return a.first < b.first;
  });
  std::vector<BuiltHash> out;
  out.reserve(found.size());
  for (auto& [pos, hash] : found) out.push_back(std::move(hash));
  return out;
}

Result<std::string> brotli_compress(std::string_view bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return Error{"brotli compression failed"};
  out.resize(size);
  return out;
}

Result<BuiltTable> build_table(const std::filesystem::path& dist, int quality) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) return Error{"not a folder: " + dist.string()};
  BuiltTable table;
  std::vector<std::pair<std::string, std::string>> scripts;  // file name, hash
  fs::recursive_directory_iterator it(dist, fs::directory_options::none, ec), end;
  if (ec) return Error{"cannot read " + dist.string() + ": " + ec.message()};
  for (; it != end; it.increment(ec)) {
    if (ec) return Error{"cannot read " + dist.string() + ": " + ec.message()};
    if (!it->is_regular_file(ec)) continue;
    const fs::path& path = it->path();
    auto bytes = read_file(path);
    if (!bytes) return Error{"cannot read " + path.string() + ": " + bytes.error().message};
    std::string key = "/" + path.lexically_relative(dist).generic_string();
    CORVU_TRY(std::string compressed, brotli_compress(*bytes, quality));
    if (lower(path.extension().string()) == ".js") scripts.emplace_back(key, hash_source(*bytes));
    if (lower(path.extension().string()) == ".html") table.documents.push_back({key, inline_hashes(*bytes)});
    table.files.push_back({key, std::move(compressed), bytes->size()});
  }
  std::sort(table.files.begin(), table.files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  std::sort(table.documents.begin(), table.documents.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  std::sort(scripts.begin(), scripts.end(), [](const auto& a, const auto& b) {
    auto la = lower(file_name(a.first)), lb = lower(file_name(b.first));
    return la != lb ? la < lb : a.first < b.first;
  });
  for (auto& [key, hash] : scripts) table.script_hashes.push_back({HashKind::script, std::move(hash)});
  return table;
}

std::string render_source(const BuiltTable& table) {
  std::string out;
  out += "// Generated by corvu-embed-assets from the web front end's build output. Do not edit.\n";
  out += "#include \"config/asset_table.h\"\n\n#include <array>\n\nnamespace corvu::config {\nnamespace {\n\n";
  constexpr std::size_t kLine = 96;
  for (std::size_t i = 0; i < table.files.size(); ++i) {
    const auto& f = table.files[i];
    out += "// " + std::to_string(f.original_size) + " bytes\nconst char kData" + std::to_string(i) + "[] =\n";
    std::string_view data = f.compressed;
    if (data.empty()) out += "    \"\"";
    for (std::size_t at = 0; at < data.size(); at += kLine) {
      out += "    \"";
      append_literal(out, data.substr(at, kLine));
      out += "\"";
      if (at + kLine < data.size()) out += "\n";
    }
    out += ";\n\n";
  }
  for (std::size_t d = 0; d < table.documents.size(); ++d) {
    if (table.documents[d].sources.empty()) continue;
    out += "const HashSource kDocument" + std::to_string(d) + "[] = {\n";
    for (const auto& h : table.documents[d].sources)
      out += "    {" + std::string(kind_name(h.kind)) + ", " + literal(h.text) + "},\n";
    out += "};\n";
  }
  out += "\n}  // namespace\n\nconst AssetTable& default_asset_table() {\n";
  out += "  static const AssetEntry files[] = {\n";
  for (std::size_t i = 0; i < table.files.size(); ++i) {
    const auto& f = table.files[i];
    out += "      {" + literal(f.key) + ", {reinterpret_cast<const std::uint8_t*>(kData" + std::to_string(i) + "), " +
           std::to_string(f.compressed.size()) + "}},\n";
  }
  out += "      {{}, {}}};\n";
  out += "  static const HashSource scripts[] = {\n";
  for (const auto& h : table.script_hashes)
    out += "      {" + std::string(kind_name(h.kind)) + ", " + literal(h.text) + "},\n";
  out += "      {}};\n";
  out += "  static const DocumentHashes documents[] = {\n";
  for (std::size_t d = 0; d < table.documents.size(); ++d) {
    const auto& doc = table.documents[d];
    out += "      {" + literal(doc.key) + ", ";
    out += doc.sources.empty() ? std::string("{}") : "kDocument" + std::to_string(d);
    out += "},\n";
  }
  out += "      {}};\n";
  // Each array ends in a placeholder so none is empty; the spans leave it out.
  out += "  static const AssetTable table{{files, " + std::to_string(table.files.size()) + "}, {scripts, " +
         std::to_string(table.script_hashes.size()) + "}, {documents, " + std::to_string(table.documents.size()) +
         "}};\n  return table;\n}\n\n}  // namespace corvu::config\n";
  return out;
}

}  // namespace corvu::config::build_step
