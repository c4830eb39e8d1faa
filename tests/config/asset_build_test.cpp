/*
 * Checks the step that turns a folder of web files into a built table: hashing sources, finding
 * inline scripts and styles, collecting and ordering the files, and writing the result out as C++
 * source. The tests go from the smallest function to the whole chain, so hash_source, pinned first
 * against fixed digests, can supply the expected script hashes later. FixtureTable writes real
 * files to a temporary folder and runs build_table on them, while render_source is given a table
 * filled by hand.
 */
#include "config/asset_build.h"

#include <gtest/gtest.h>

#include "fixture_table.h"

namespace corvu::config::build_step {
namespace {

using testing::FixtureTable;
using testing::TempDir;

TEST(HashSource, IsSha256Base64InQuotes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      {"console.log('main');\n", "'sha256-yn3ACozAqw0QXSrivIUiDXCtWQByFpBxJI3QU4Zoyb8='"},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(hash_source(bytes), expected);
    // A SHA-256 digest has 32 bytes, which base64 writes as 44 characters; the 7 of "sha256-" and
    // two quotes make 53, whatever the input length.
    EXPECT_EQ(hash_source(bytes).size(), 53u);
  }
}

TEST(InlineHashes, HashesOnlyInlineScriptsAndStyles) {
  const std::string boot = "'sha256-Y6ks+ziXz68Es9YXAxxkwDRBk0JY2cxIvZ+tSawA5c4='";  // window.boot = 1;
  const std::string red = "'sha256-FcQqt3aNlV7AZnGV4zkQRVeCeJOxbMPnQSx258L803E='";   // body{color:red}
  struct Case {
    std::string html;
    std::vector<std::string> expected;  // scripts first, then styles
  };
  // A real src attribute makes a script external, but data-src does not. The quoted ">" in data-x
  // must not end the tag, or the hash would also cover the rest of the attribute.
  const Case cases[] = {
      {"<script type=\"module\" src=\"/a.js\"></script>", {}},
      {"<script>window.boot = 1;</script>", {boot}},
      {"<SCRIPT type='x'>window.boot = 1;</SCRIPT>", {boot}},
      {"<style>body{color:red}</style><script>window.boot = 1;</script>", {boot, red}},
      {"<script data-x=\"a>b\">window.boot = 1;</script>", {boot}},
      {"<script data-src=\"x\">window.boot = 1;</script>", {boot}},
      {"<scripts>window.boot = 1;</scripts>", {}},
      {"<script></script><style></style>", {}},
      {"<script>window.boot = 1;", {}},  // never closed
      {"<script src", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& h : inline_hashes(c.html)) got.push_back(h.text);
    EXPECT_EQ(got, c.expected) << c.html;
  }
}

TEST(BuildTable, KeysContentsAndScriptOrder) {
  FixtureTable fixture = FixtureTable::from_files({
      {"index.html", "<html></html>"},
      {"assets/Zeta-1.js", "z"},
      {"assets/alpha-2.js", "a"},
      {"assets/deep/Beta.JS", "b"},
      {"voice/intro.mp3", std::string(3000, '\x7f')},
      {"empty.txt", ""},
  });
  const BuiltTable& built = fixture.built();
  std::vector<std::string> keys;
  for (const auto& f : built.files) keys.push_back(f.key);
  // Keys sort by byte value, so "Z" (0x5A) comes before "a" (0x61), unlike the script hashes
  // below.
  EXPECT_EQ(keys, (std::vector<std::string>{"/assets/Zeta-1.js", "/assets/alpha-2.js", "/assets/deep/Beta.JS",
                                            "/empty.txt", "/index.html", "/voice/intro.mp3"}));
  // Case-insensitive file-name order: alpha-2, Beta, Zeta-1.
  ASSERT_EQ(built.script_hashes.size(), 3u);
  EXPECT_EQ(built.script_hashes[0].text, hash_source("a"));
  EXPECT_EQ(built.script_hashes[1].text, hash_source("b"));
  EXPECT_EQ(built.script_hashes[2].text, hash_source("z"));
  ASSERT_EQ(built.documents.size(), 1u);
  EXPECT_EQ(built.documents[0].key, "/index.html");
  EXPECT_TRUE(built.documents[0].sources.empty());

  const AssetTable& table = fixture.table();
  EXPECT_EQ(table.load_asset("/voice/intro.mp3"), std::string(3000, '\x7f'));
  EXPECT_EQ(table.load_asset("/empty.txt"), std::string());
  EXPECT_EQ(table.load_asset("/assets/deep/Beta.JS"), "b");
  // Letter case and the leading "/" are part of the key, so near misses find nothing.
  EXPECT_FALSE(table.load_asset("/assets/deep/beta.js").has_value());
  EXPECT_FALSE(table.load_asset("assets/alpha-2.js").has_value());
  EXPECT_LT(built.files.back().compressed.size(), 100u);  // compressed, not stored
  EXPECT_EQ(table.document_hashes("/index.html").size(), 3u);
  // A document the table does not list still gets the three script hashes.
  EXPECT_EQ(table.document_hashes("/other.html").size(), 3u);
}

TEST(BuildTable, MissingFolderIsAnError) {
  TempDir dir;
  auto built = build_table(dir.path() / "dist");
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error().message.find("not a folder"), std::string::npos);
}

TEST(RenderSource, EscapesKeysAndBytesIntoLiterals) {
  BuiltTable table;
  // The explicit length 4 keeps the leading NUL, which would otherwise end the string at once.
  // Octal escapes stop after three digits, so the quote and the 9 come out as \0429 and stay two
  // characters.
  table.files.push_back({"/a\"b\\c?.js", std::string("\0\x01\"9", 4), 4});
  table.script_hashes.push_back({HashKind::script, "'sha256-x'"});
  table.documents.push_back({"/index.html", {{HashKind::style, "'sha256-y'"}}});
  const std::string source = render_source(table);
  EXPECT_NE(source.find("\"/a\\042b\\134c\\077.js\""), std::string::npos) << source;
  EXPECT_NE(source.find("\"\\000\\001\\0429\""), std::string::npos) << source;
  EXPECT_NE(source.find("{HashKind::style, \"'sha256-y'\"}"), std::string::npos) << source;
  EXPECT_NE(source.find("{files, 1}, {scripts, 1}, {documents, 1}"), std::string::npos) << source;
}

}  // namespace
}  // namespace corvu::config::build_step
