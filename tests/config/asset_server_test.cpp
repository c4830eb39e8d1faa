/*
 * Checks how a request address becomes a response: the address is reduced to a key, the file is
 * looked up in a table, a content type is chosen and, for documents, hashes are merged into the
 * configured policy. Most tests share one table built from fixture_files(); those that need a
 * damaged stream, no index or special contents build their own. merge_csp and asset_key are also
 * tested alone, so a failure there points to the cause of a wrong response. The last test uses the
 * table built into the program and compares it with the web output on disk.
 */
#include "config/asset_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture_table.h"

namespace corvu::config {
namespace {

using testing::FixtureTable;

// script-src already holds 'self', so merging must append hashes without repeating it.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
// The one script here has a src, so this page adds no inline hash and its policy carries just the
// hashes of the script files.
const std::string kIndex =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><script type=\"module\" crossorigin "
    "src=\"/assets/index-Ab12.js\"></script></head><body><div id=\"root\"></div></body></html>\n";
const std::string kMain = "console.log('main');\n";
const std::string kCss = "body{color:red}";
// The next samples begin with the signatures of their formats, followed by filler, because content
// types are taken from the leading bytes before the extension.
const std::string kMp3 = "ID3\x04" + std::string(1000, '\x55');
// The length 6 is needed because the literal starts with NUL bytes; without it the string would be
// empty and the signature lost.
const std::string kIco = std::string("\x00\x00\x01\x00\x06\x00", 6) + std::string(40, '\x01');
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(30, '\x02');

// A function-local static is built on the first call, after the strings above have been
// initialized.
const std::map<std::string, std::string>& fixture_files() {
  static const std::map<std::string, std::string> files = {
      {"index.html", kIndex},
      {"assets/index-Ab12.js", kMain},
      {"assets/Zeta-1.js", "export const b = 2;\n"},
      {"assets/alpha-2.js", "export const a = 1;\n"},
      {"assets/index-Cd34.css", kCss},
      {"assets/favicon-X.ico", kIco},
      {"assets/logo.png", kPng},
      {"voice/intro.mp3", kMp3},
      {"about.html", "<html><body>about</body></html>"},
      {"docs/index.html", "<html><body>docs</body></html>"},
      {"data.json", "{\"a\":1}"},
      {"icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
  };
  return files;
}

// Built once and shared, because writing and compressing the files for each request case would be
// slow. It is handed out as const, so a test that calls damage() must make its own table.
const FixtureTable& fixture() {
  static const FixtureTable table = FixtureTable::from_files(fixture_files());
  return table;
}

// Returns the first header with exactly this name. The marker "<absent>" lets a test compare a
// missing header with the same EXPECT_EQ as a present one, and tells it apart from a header with
// an empty value.
std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& [key, value] : r.headers)
    if (key == name) return value;
  return "<absent>";
}

// Script list in case-insensitive file-name order: alpha-2, index-Ab12, Zeta-1.
const std::string kScriptHashes =
    "'sha256-A37NHbOMIwwkh4fmD9e/wMsBAbGHtZU1tudIO+di01A=' 'sha256-yn3ACozAqw0QXSrivIUiDXCtWQByFpBxJI3QU4Zoyb8=' "
    "'sha256-tdVGdT0zcJ3/UIpvLC5Uf0MiZ/uwW2jT2nT6X3van3o='";
// Hashes go to the end of script-src. style-src stays as configured because the documents in the
// fixture have no inline styles.
const std::string kDocumentPolicy =
    "default-src 'self'; script-src 'self' " + kScriptHashes + "; style-src 'self' 'unsafe-inline'";

// One request and the answer it must get. All of these cases expect status 200, since even an
// unknown path falls back to the document.
struct ServeCase {
  std::string request;
  std::string body;
  std::string content_type;
  bool document;  // carries the policy header
};

class ServeAsset : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeAsset, AnswersWithFileTypeAndPolicy) {
  const auto& c = GetParam();
  AssetResponse r = serve_asset(fixture().table(), kPolicy, c.request, "corvu://localhost");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, c.body);
  EXPECT_EQ(r.content_type, c.content_type);
  EXPECT_EQ(header(r, "Content-Type"), c.content_type);
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "corvu://localhost");
  // The policy goes out with HTML answers and is absent from scripts, styles, images and data. The
  // document hashes are the same for index, about and docs, as none of them has inline code.
  EXPECT_EQ(header(r, "Content-Security-Policy"), c.document ? kDocumentPolicy : "<absent>");
}

// Several cases show the order of the fallbacks: "about" finds about.html, "docs/" loses its slash
// and finds docs/index.html, and "login" matches neither form and ends at index.html. In the NUL
// case the length 21 is 17 for the origin plus 4 for "/a", the NUL and "b"; without it the string
// would stop after "a".
INSTANTIATE_TEST_SUITE_P(
    Requests, ServeAsset,
    ::testing::Values(
        // The bare origin, "/" and the document itself.
        ServeCase{"corvu://localhost", kIndex, "text/html", true},
        ServeCase{"corvu://localhost/", kIndex, "text/html", true}, ServeCase{"/", kIndex, "text/html", true},
        ServeCase{"corvu://localhost/index.html", kIndex, "text/html", true},
        // The page's own routes fall back to the document.
        ServeCase{"corvu://localhost/login", kIndex, "text/html", true},
        ServeCase{"corvu://localhost/detached/chat/42", kIndex, "text/html", true},
        // Query and fragment play no part; one trailing "/" is dropped.
        ServeCase{"corvu://localhost/assets/index-Ab12.js?v=3#top", kMain, "text/javascript", false},
        ServeCase{"corvu://localhost/assets/index-Ab12.js#a?b", kMain, "text/javascript", false},
        ServeCase{"corvu://localhost/assets/index-Cd34.css/", kCss, "text/css", false},
        // Percent-encoded separators, backslashes, "." and doubled separators.
        ServeCase{"corvu://localhost/assets%2Findex-Ab12.js", kMain, "text/javascript", false},
        ServeCase{"corvu://localhost/assets%5Cindex-Ab12.js", kMain, "text/javascript", false},
        ServeCase{"corvu://localhost/./assets//index-Ab12.js", kMain, "text/javascript", false},
        // Keys are exact: other letter case, ".." and foreign origins get the document.
        ServeCase{"corvu://localhost/Index.html", kIndex, "text/html", true},
        ServeCase{"corvu://localhost/assets/../assets/index-Ab12.js", kIndex, "text/html", true},
        ServeCase{"https://example.com/assets/index-Ab12.js", kIndex, "text/html", true},
        ServeCase{"corvu://localhostevil/assets/index-Ab12.js", kIndex, "text/html", true},
        // A missing script is the document as HTML, never a script type.
        ServeCase{"corvu://localhost/assets/missing-9.js", kIndex, "text/html", true},
        // ".html" and "/index.html" fallbacks.
        ServeCase{"corvu://localhost/about", "<html><body>about</body></html>", "text/html", true},
        ServeCase{"corvu://localhost/docs/", "<html><body>docs</body></html>", "text/html", true},
        // Signatures first, then the extension.
        ServeCase{"corvu://localhost/voice/intro.mp3", kMp3, "audio/mpeg", false},
        ServeCase{"corvu://localhost/assets/favicon-X.ico", kIco, "image/vnd.microsoft.icon", false},
        ServeCase{"corvu://localhost/assets/logo.png", kPng, "image/png", false},
        ServeCase{"corvu://localhost/data.json", "{\"a\":1}", "application/json", false},
        ServeCase{"corvu://localhost/icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", "image/svg+xml",
                  false},
        // Malformed addresses: answered with the document, never a crash.
        ServeCase{"", kIndex, "text/html", true}, ServeCase{"corvu://localhost/%zz%4", kIndex, "text/html", true},
        ServeCase{"corvu://localhost/%ff%fe%C3", kIndex, "text/html", true},
        ServeCase{std::string("corvu://localhost/a\0b", 21), kIndex, "text/html", true},
        ServeCase{"corvu://localhost/" + std::string(100000, '/'), kIndex, "text/html", true},
        ServeCase{"not a url at all", kIndex, "text/html", true}));

TEST(ServeAsset, AllowOriginIsTheRequestingWindowsOrigin) {
  // The line break in the origin must be removed before it reaches the header value. Left in, "X:
  // 1" would become a header of its own.
  AssetResponse r = serve_asset(fixture().table(), kPolicy, "/assets/index-Cd34.css", "corvu://localhost\r\nX: 1");
  EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "corvu://localhostX: 1");  // no header split
  // A style sheet is not a document, so there are two headers and no policy.
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].first, "Access-Control-Allow-Origin");
  EXPECT_EQ(r.headers[1].first, "Content-Type");
}

// A stream that cannot be decompressed yields no value from load_asset, and serving then takes the
// same path as for a missing script: the document, as HTML, with status 200. The table is local
// because damage() changes it.
TEST(ServeAsset, DamagedStreamBehavesLikeAnAbsentFile) {
  FixtureTable table = FixtureTable::from_files(fixture_files());
  table.damage("/assets/index-Ab12.js");
  EXPECT_FALSE(table.table().load_asset("/assets/index-Ab12.js").has_value());
  AssetResponse r = serve_asset(table.table(), kPolicy, "corvu://localhost/assets/index-Ab12.js", kAssetOrigin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, kIndex);
  EXPECT_EQ(r.content_type, "text/html");
}

// Without an index the last fallback fails as well, and the answer is a plain-text 500 that still
// carries the allow-origin header but no policy.
TEST(ServeAsset, MissingIndexAnswers500WithThePath) {
  struct Case {
    std::string request;
    std::string body;
  };
  FixtureTable no_index = FixtureTable::from_files({{"assets/x.js", "1"}});
  FixtureTable empty{build_step::BuiltTable{}};
  // Covers a table that has files but no index and one with nothing at all. Pointers avoid copying
  // the fixtures into the list.
  for (const auto* table : {&no_index, &empty}) {
    // The message shows the path after cleaning: "nope?x=1" loses its query, "a%20b/" is decoded
    // and loses its slash, and the bare origin is reported as index.html.
    for (const Case& c : {Case{"corvu://localhost/nope?x=1", "asset not found: nope"},
                          Case{"corvu://localhost", "asset not found: index.html"},
                          Case{"corvu://localhost/a%20b/", "asset not found: a b"}}) {
      AssetResponse r = serve_asset(table->table(), kPolicy, c.request, "corvu://localhost");
      EXPECT_EQ(r.status, 500) << c.request;
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.content_type, "text/plain");
      EXPECT_EQ(header(r, "Content-Type"), "text/plain");
      EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "corvu://localhost");
      EXPECT_EQ(header(r, "Content-Security-Policy"), "<absent>");
    }
  }
  // The script itself is still served from the table without an index.
  EXPECT_EQ(serve_asset(no_index.table(), kPolicy, "/assets/x.js", kAssetOrigin).status, 200);
}

// Script hashes come in two groups, first the table's script files and then the inline scripts of
// the page. The inline style hash goes to style-src instead. The script file has the same bytes as
// alpha-2.js in the shared fixture, hence the same hash.
TEST(ServeAsset, InlineHashesOfTheDocumentFollowTheScriptList) {
  FixtureTable table = FixtureTable::from_files(
      {{"index.html", "<html><head><style>body{color:red}</style><script>window.boot = 1;</script></head></html>"},
       {"assets/a.js", "export const a = 1;\n"}});
  AssetResponse r = serve_asset(table.table(), kPolicy, "corvu://localhost/", kAssetOrigin);
  EXPECT_EQ(header(r, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-A37NHbOMIwwkh4fmD9e/wMsBAbGHtZU1tudIO+di01A=' "
            "'sha256-Y6ks+ziXz68Es9YXAxxkwDRBk0JY2cxIvZ+tSawA5c4='; style-src 'self' 'unsafe-inline' "
            "'sha256-FcQqt3aNlV7AZnGV4zkQRVeCeJOxbMPnQSx258L803E='");
}

// The valid pair C3 A9 passes unchanged. FF can never occur in UTF-8 and the second C3 lacks its
// continuation byte, so each becomes one U+FFFD, written EF BF BD.
TEST(ServeAsset, InvalidUtf8InADocumentBecomesReplacementCharacters) {
  FixtureTable table = FixtureTable::from_files({{"index.html", "<html>caf\xC3\xA9 \xFF\xC3</html>"}});
  AssetResponse r = serve_asset(table.table(), kPolicy, "/", kAssetOrigin);
  EXPECT_EQ(r.body, "<html>caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD</html>");
}

// Each hash is routed by its kind, script to script-src and style to style-src. Parsing drops
// empty directives and extra spaces, so the text written back can differ from the configured text
// even when there are no hashes.
TEST(MergeCsp, AddsHashSourcesToTheirDirectives) {
  const std::vector<HashSource> script{{HashKind::script, "'sha256-s'"}};
  const std::vector<HashSource> both{{HashKind::script, "'sha256-s'"}, {HashKind::style, "'sha256-t'"}};
  struct Case {
    std::string policy;
    std::vector<HashSource> hashes;
    std::string expected;
  };
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'", script, "default-src 'self'; script-src 'self' 'sha256-s'"},
      // "'self'" is added only when missing, before the hashes.
      {"script-src https://cdn.example", script, "script-src https://cdn.example 'self' 'sha256-s'"},
      // A policy without the directive gains it.
      {"default-src 'self'", both, "default-src 'self'; script-src 'self' 'sha256-s'; style-src 'self' 'sha256-t'"},
      // No hashes: directives stay as configured, written back in the standard syntax.
      {"  default-src   'self' ;; img-src data:  blob: ;", {}, "default-src 'self'; img-src data: blob:"},
      {"", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_csp(c.policy, c.hashes), c.expected) << c.policy;
}

// Both slashes separate parts, and empty parts and "." vanish, so "assets//./x.js" gives
// "/assets/x.js". ".." is kept as an ordinary part rather than resolved, which is why a request
// containing it matches no file in the tests above. A path with no parts left gives an empty key,
// not "/".
TEST(AssetKey, SplitsLikeAWindowsPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"index.html", "/index.html"},
      {"assets\\index-Ab12.js", "/assets/index-Ab12.js"},
      {"/assets/index-Ab12.js", "/assets/index-Ab12.js"},
      {"assets//./x.js", "/assets/x.js"},
      {"\\\\a\\.\\b", "/a/b"},
      {"a/../b", "/a/../b"},
      {".", ""},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(asset_key(path), key) << path;
}

TEST(DefaultTable, EmbedsTheWebBuildOutputUnchanged) {
  namespace fs = std::filesystem;
  const fs::path dist = CORVU_TEST_WEB_DIST;
  const AssetTable& table = default_asset_table();
  std::error_code ec;
  // The program can be built without the web output. The table must then be empty and the answer
  // 500, and there is nothing more to compare.
  if (!fs::is_directory(dist, ec)) {
    EXPECT_TRUE(table.files.empty());
    EXPECT_EQ(serve_asset("corvu://localhost/").status, 500);
    return;
  }
  std::size_t files = 0, scripts = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Counts just the lower-case extension, so the comparison of script totals below relies on the
    // web build naming its scripts that way.
    if (entry.path().extension() == ".js") ++scripts;
    // Binary mode matters on Windows, where text mode would translate line endings and the
    // comparison would fail.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // generic_string() writes forward slashes on every platform, as the table's keys do.
    const std::string key = "/" + entry.path().lexically_relative(dist).generic_string();
    auto loaded = table.load_asset(key);
    // Must be an ASSERT, since the next line dereferences the value.
    ASSERT_TRUE(loaded.has_value()) << key;
    EXPECT_EQ(*loaded, bytes.str()) << key;
    // Module scripts and style sheets must keep their types, or the web view refuses them.
    const auto ext = entry.path().extension();
    if (ext == ".js" || ext == ".css") {
      EXPECT_EQ(serve_asset("corvu://localhost" + key).content_type, ext == ".js" ? "text/javascript" : "text/css")
          << key;
    }
  }
  // The loop proves that each file on disk is in the table; equal counts prove that the table
  // holds nothing else.
  EXPECT_EQ(table.files.size(), files);
  EXPECT_EQ(table.script_hashes.size(), scripts);

  // The one-argument form uses the program's own table and configured policy, so this checks the
  // real policy text.
  AssetResponse r = serve_asset("corvu://localhost/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html");
  const std::string policy = header(r, "Content-Security-Policy");
  EXPECT_NE(policy.find("connect-src 'self' ipc: http://ipc.localhost"), std::string::npos) << policy;
  for (const auto& hash : table.script_hashes) EXPECT_NE(policy.find(hash.text), std::string::npos);
}

}  // namespace
}  // namespace corvu::config
