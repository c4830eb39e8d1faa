#include "config/asset_server.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "diagnostics/log.h"

namespace corvu::config {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_separator(char ch) { return ch == '/' || ch == '\\'; }

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Malformed escapes ("%", "%4", "%zz") stay as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Replaces every byte that does not start or continue a well-formed UTF-8 sequence with U+FFFD.
std::string sanitize_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80)
      len = 1;
    else if (b >= 0xC2 && b <= 0xDF)
      len = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j < len && i + j < text.size(); ++j) {
      auto c = static_cast<unsigned char>(text[i + j]);
      if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) break;
    }
    if (j == len) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += kReplacement;  // the maximal ill-formed prefix becomes one replacement
      i += j;
    }
  }
  return out;
}

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view sniff(std::string_view body) {
  auto starts = [&](std::string_view sig) { return body.starts_with(sig); };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts("\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (body.size() >= 12 && starts("RIFF")) {
    if (body.substr(8, 4) == "WEBP") return "image/webp";
    if (body.substr(8, 4) == "WAVE") return "audio/wav";
  }
  if (starts("ID3")) return "audio/mpeg";
  if (body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFF &&
      (static_cast<unsigned char>(body[1]) & 0xE0) == 0xE0 && (static_cast<unsigned char>(body[1]) & 0x06) != 0)
    return "audio/mpeg";  // MPEG audio frame sync with a layer set
  if (starts("OggS")) return "audio/ogg";
  if (starts("%PDF-")) return "application/pdf";
  if (starts("wOFF")) return "font/woff";
  if (starts("wOF2")) return "font/woff2";
  if (starts("\x00"
             "asm"sv))
    return "application/wasm";

  // HTML: leading whitespace, then one of the tags that mark a document.
  std::size_t i = 0;
  while (i < body.size() &&
         (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r' || body[i] == '\f'))
    ++i;
  std::string_view rest = body.substr(i);
  static constexpr std::array<std::string_view, 17> tags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (auto tag : tags) {
    if (!iequals_prefix(rest, tag)) continue;
    if (rest.size() > tag.size() && (rest[tag.size()] == ' ' || rest[tag.size()] == '>')) return "text/html";
  }
  return {};
}

std::string_view by_extension(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> table = {{
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
  }};
  for (const auto& [known, type] : table)
    if (ext == known) return type;
  return "text/html";
}

// Header values come from our own shell, but a control character must never split a header.
std::string header_safe(std::string_view value) {
  std::string out;
  for (char ch : value)
    if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) out.push_back(ch);
  return out;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

void add_hashes(std::vector<Directive>& directives, std::string_view name,
                const std::vector<std::string_view>& hashes) {
  if (hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    it = std::prev(directives.end());
  }
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.emplace_back("'self'");
  for (auto hash : hashes) it->sources.emplace_back(hash);
}

}  // namespace

std::string request_path(std::string_view request) {
  request = request.substr(0, request.find_first_of("?#"));
  std::string_view path;
  if (request.starts_with(kAssetOrigin) &&
      (request.size() == kAssetOrigin.size() || request[kAssetOrigin.size()] == '/')) {
    path = request.substr(kAssetOrigin.size());
  } else if (request.starts_with('/')) {
    path = request;  // the shell may hand over the path alone
  }
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = sanitize_utf8(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    auto part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    key += '/';
    key += part;
  }
  return key;
}

std::string merge_csp(std::string_view csp, const std::vector<HashSource>& hashes) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= csp.size()) {
    auto end = csp.find(';', start);
    auto piece = csp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    Directive d;
    std::size_t i = 0;
    while (i < piece.size()) {
      while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
      std::size_t w = i;
      while (i < piece.size() && !std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
      if (i == w) continue;
      if (d.name.empty())
        d.name = std::string(piece.substr(w, i - w));
      else
        d.sources.emplace_back(piece.substr(w, i - w));
    }
    if (!d.name.empty()) directives.push_back(std::move(d));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::vector<std::string_view> scripts, styles;
  for (const auto& h : hashes) (h.kind == HashKind::script ? scripts : styles).push_back(h.text);
  add_hashes(directives, "script-src", scripts);
  add_hashes(directives, "style-src", styles);
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

std::string content_type_for(std::string_view body, std::string_view path) {
  auto sniffed = sniff(body);
  if (!sniffed.empty() && sniffed != "text/plain") return std::string(sniffed);
  return std::string(by_extension(path));
}

AssetResponse serve_asset(const AssetTable& table, std::string_view csp, std::string_view request,
                          std::string_view window_origin) {
  const std::string path = request_path(request);
  const std::string key = asset_key(path);
  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  const std::string* served = nullptr;
  std::optional<std::string> bytes;
  for (const auto& candidate : candidates) {
    bytes = table.load_asset(candidate);
    if (bytes) {
      served = &candidate;
      break;
    }
  }
  AssetResponse response;
  const std::string origin = header_safe(window_origin);
  if (!bytes) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = "asset not found: " + path;
    response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", origin}};
    log::error("corvu_os::assets", "[corvu-os] asset not found: {}", path);
    return response;
  }
  response.status = 200;
  response.headers.emplace_back("Access-Control-Allow-Origin", origin);
  std::string policy;
  if (served->ends_with(".html")) {
    response.body = sanitize_utf8(*bytes);
    policy = merge_csp(csp, table.document_hashes(*served));
  } else {
    response.body = std::move(*bytes);
  }
  response.content_type = content_type_for(response.body, path);
  response.headers.emplace_back("Content-Type", response.content_type);
  if (!policy.empty()) response.headers.emplace_back("Content-Security-Policy", std::move(policy));
  return response;
}

AssetResponse serve_asset(std::string_view request, std::string_view window_origin) {
  return serve_asset(default_asset_table(), app_config().csp, request, window_origin);
}

}  // namespace corvu::config
