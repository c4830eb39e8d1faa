// The entry file format in both directions, without touching the disk.

#include <gtest/gtest.h>

#include "workspace/ke_files.h"

namespace corvu::workspace {
namespace {

// The order of the steps decides the result: outer white space is trimmed, forbidden characters
// become dashes, outer dashes are trimmed, and an empty rest becomes "Untitled". So "***" turns
// into "---", then into nothing, then into "Untitled".
TEST(NoteFileName, MapsTitlesByTheNameRule) {
  struct Case {
    const char* title;
    const char* name;
  };
  // White space is not trimmed a second time: " - a - " becomes "- a -" and then " a ", with its
  // spaces kept. The instruction file names are matched without regard to case but as whole names,
  // so "Claude notes" passes unchanged.
  const Case cases[] = {
      {"Q3: plan/draft?", "Q3- plan-draft"},
      {"  -x-  ", "x"},
      {"***", "Untitled"},
      {" - a - ", " a "},  // white space uncovered by the dash trim stays
      {"- a -", " a "},
      {"a|b<c>", "a-b-c"},
      {"say \"hi\"", "say -hi"},  // the closing quote becomes a trailing dash, then trimmed
      {"\"hi\" there", "hi- there"},
      {"", "Untitled"},
      {"   ", "Untitled"},
      {"\xC2\xA0Plan\xE3\x80\x80", "Plan"},  // no-break and ideographic spaces are white space
      {"a.b. c", "a.b. c"},
      {"back\\slash", "back-slash"},
      {"CLAUDE", "CLAUDE (entry)"},  // never the agent's instruction files
      {"claude.local", "claude.local (entry)"},
      {"Claude notes", "Claude notes"},
  };
  for (const auto& c : cases) EXPECT_EQ(note_file_name(c.title), c.name) << "title: [" << c.title << "]";
}

// Two kinds of odd input are kept apart. Valid JSON that is not an object, such as [1,2], gives
// the full block with default values, while text that does not parse gives the two dash lines with
// nothing between them.
TEST(FrontMatter, RendersTheSixLinesWithDefaultsAndRawValues) {
  struct Case {
    const char* json;
    const char* block;
  };
  // Types are taken strictly: "pinned" needs the boolean true, not the string, and "tags" must be
  // a list, so the string "a" gives an empty one.
  const Case cases[] = {
      {R"({"id":"","tags":["a",2,"b"],"pinned":"yes"})",
       "---\nid: \"\"\ntags: [\"a\", \"b\"]\npinned: false\ncreated_by: \"User\"\n---\n"},
      {R"({"id":"k1","tags":[],"pinned":true,"created_by":"Ann"})",
       "---\nid: \"k1\"\ntags: []\npinned: true\ncreated_by: \"Ann\"\n---\n"},
      {R"({"pinned":"true","tags":"a"})", "---\nid: \"\"\ntags: []\npinned: false\ncreated_by: \"User\"\n---\n"},
      {R"({"id":"a\"b","created_by":"x\ny"})",  // written raw, not escaped
       "---\nid: \"a\"b\"\ntags: []\npinned: false\ncreated_by: \"x\ny\"\n---\n"},
      {"[1,2]", "---\nid: \"\"\ntags: []\npinned: false\ncreated_by: \"User\"\n---\n"},
      {"not json", "---\n---\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_front_matter(c.json), c.block) << c.json;
}

TEST(FrontMatter, LinkedSectionOnlyForStringLinks) {
  EXPECT_EQ(linked_section(Json::parse(R"(["A","B"])")), "\n\n---\n\n## Linked\n\n- [[A]]\n- [[B]]\n");
  EXPECT_EQ(linked_section(Json::parse(R"(["A",3,null,"B"])")), "\n\n---\n\n## Linked\n\n- [[A]]\n- [[B]]\n");
  EXPECT_EQ(linked_section(Json::parse("[]")), "");
  // Without a single string in the list the heading is left out too, so no empty section is
  // written.
  EXPECT_EQ(linked_section(Json::parse("[1,null]")), "");
  // A lone string is not treated as a list of one.
  EXPECT_EQ(linked_section(Json::parse(R"("A")")), "");
}

TEST(FrontMatterValue, IsLenientAboutSpacesQuotesAndCarriageReturns) {
  struct Case {
    const char* fm;
    const char* key;
    std::optional<std::string> value;
  };
  // The key must be followed directly by the colon, so "idx" does not answer for "id". Any number
  // of outer quotes is removed, and a value left empty counts as no match. The case of the value
  // is kept: "True" comes back as it stands, and it is the record that later refuses it as a pin.
  const Case cases[] = {
      {"id: \"k1\"", "id", "k1"},
      {"  id:   k1  \r\ntags: []", "id", "k1"},
      {"id: \"\"\nid: second", "id", "second"},  // an empty match does not stop the search
      {"id: \"\"", "id", std::nullopt},
      {"idx: 1", "id", std::nullopt},
      {"pinned: \"true\"", "pinned", "true"},
      {"pinned: True", "pinned", "True"},
      {"created_by: \"\"\"Ann\"\"\"", "created_by", "Ann"},
      {"", "id", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(front_matter_value(c.fm, c.key), c.value) << c.fm;
}

TEST(SplitFrontMatter, NeedsTheOpeningLineAndAClosingLineAfterIt) {
  auto s = split_front_matter("---\nid: x\n---\nbody");
  EXPECT_TRUE(s.has_front_matter);
  EXPECT_EQ(s.front_matter, "id: x");
  EXPECT_EQ(s.body, "body");
  // The dash lines must be exact. A carriage return, a byte order mark in front or a space after
  // the closing dashes is enough to miss them, and a closing line directly after the opening one
  // does not count either.
  for (const char* text : {"---\r\nid: x\r\n---\r\nbody", "\xEF\xBB\xBF---\nid: x\n---\nbody", "---\n---\nbody", "---",
                           "no front matter", "---\nid: x\n--- \nbody"}) {
    auto t = split_front_matter(text);
    EXPECT_FALSE(t.has_front_matter) << text;
    // When nothing is split off, the body is the whole text, so no part of the file is lost.
    EXPECT_EQ(t.body, text);
  }
}

// The paths here are plain text and nothing is read from disk. The default path gives the title
// "Plan" and the folder "Projects" under the root "/k".
OrderedJson record_of(const std::string& text, const std::string& path = "/k/Projects/Plan.md") {
  return ke_file_record(text, path, "/k");
}

// The linked section is cut off and the rest is trimmed before the hash is taken, so the hash
// covers "Hello" and not the bytes of the file. Comparing the dumps checks the order of the keys
// along with the values.
TEST(KeFileRecord, ReadsBackWhatTheWriterWrites) {
  const std::string text = render_front_matter(R"({"id":"k1","tags":["a","b c"],"pinned":true,"created_by":"Ann"})") +
                           "\n  Hello\n\n" + linked_section(Json::parse(R"(["A"])"));
  const OrderedJson r = record_of(text);
  EXPECT_EQ(r.dump(), OrderedJson({{"content", "Hello"},
                                   {"content_hash", content_sha256_hex("Hello")},
                                   {"created_by", "Ann"},
                                   {"folder_path", "Projects"},
                                   {"id", "k1"},
                                   {"pinned", true},
                                   {"tags", {"a", "b c"}},
                                   {"title", "Plan"}})
                          .dump());
}

TEST(KeFileRecord, LenientReadingCases) {
  struct Case {
    const char* name;
    std::string text;
    const char* key;
    OrderedJson expected;
  };
  // An empty quoted creator reads as "User", although the writer can store an empty one. Tags are
  // split at commas before their quotes are removed, so one tag "a,b" comes back as two, and empty
  // tags are dropped. A tags line without brackets is passed over in favour of a later one that
  // has them.
  const Case cases[] = {
      {"no front matter: id null", "just text", "id", nullptr},
      {"no front matter: creator", "just text", "created_by", "User"},
      {"crlf has no front matter", "---\r\nid: k\r\n---\r\nbody", "id", nullptr},
      {"crlf lines stay in content", "---\r\nid: k\r\n---\r\nbody", "content", "---\r\nid: k\r\n---\r\nbody"},
      {"empty quoted id", "---\nid: \"\"\n---\n", "id", nullptr},
      {"empty quoted creator", "---\ncreated_by: \"\"\n---\n", "created_by", "User"},
      {"quoted true pins", "---\npinned: \"true\"\n---\n", "pinned", true},
      {"capital True does not", "---\npinned: True\n---\n", "pinned", false},
      {"tags without brackets", "---\ntags: a, b\n---\n", "tags", OrderedJson::array()},
      {"later bracketed tags", "---\ntags: a\ntags: [\"x\", \"\", y]\n---\n", "tags", {"x", "y"}},
      {"comma inside a tag splits", "---\ntags: [\"a,b\"]\n---\n", "tags", {"a", "b"}},
      {"content cut at linked", "---\nid: k\n---\nA\n---\n\n## Linked\nB", "content", "A"},
      {"content trimmed", "---\nid: k\n---\n\n\t x \n\n", "content", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_of(c.text)[c.key], c.expected) << c.name;
}

TEST(KeFileRecord, TitleAndFolderComeFromThePath) {
  EXPECT_EQ(ke_file_record("", "/k/a.b.md", "/k")["title"], "a.b");
  // A name that is nothing but a leading dot and letters has no extension to remove, so it becomes
  // the title as a whole.
  EXPECT_EQ(ke_file_record("", "/k/.md", "/k")["title"], ".md");
  EXPECT_EQ(ke_file_record("", "/k/a.md", "/k")["folder_path"], "");
  EXPECT_EQ(ke_file_record("", "/k/x/y/a.md", "/k")["folder_path"], "x/y");
  // A file outside the given root has no relative folder, and the field is empty instead of
  // showing the outer path.
  EXPECT_EQ(ke_file_record("", "/other/a.md", "/k")["folder_path"], "");
  // ".." offers no file name at all, so the title falls back to "Untitled".
  EXPECT_EQ(ke_file_record("", "/k/..", "/k")["title"], "Untitled");
}

TEST(TextHelpers, Sha256AndUtf8) {
  EXPECT_EQ(content_sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(content_sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  // A lead byte that announces a second byte, with the text ending before it.
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  // The literal is split on purpose: "b" is a hex digit, and written in one piece it would be
  // taken as part of the escape \xFF. The bad byte is replaced by the three bytes of U+FFFD and
  // the letters around it stay.
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(last_extension("/a/b.md"), "md");
  EXPECT_EQ(last_extension("/a/.md"), std::nullopt);
  EXPECT_EQ(last_extension("/a/x.y.md"), "md");
  // The extension keeps its case, so a caller that compares it with "md" leaves such a file out.
  EXPECT_EQ(last_extension("/a/Plan.MD"), "MD");
}

}  // namespace
}  // namespace corvu::workspace
