/*
 * Pins down how text is handled as UTF-8 when some of it may be broken: replacement, stepping by
 * scalar, UTF-16 lengths, white space and lower-casing, with a short check of SHA-256 at the end.
 * Inputs are written as raw bytes so that malformed sequences can be spelled out. Replacing and
 * decoding share one rule for broken bytes, while trimming, splitting and lower-casing leave such
 * bytes in place.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include "common/sha256.h"

namespace corvu::utf8 {
namespace {

constexpr std::string_view R = kReplacementText;

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// The replacement rule: the longest well-formed beginning found at a bad spot is one U+FFFD.
TEST(Utf8Lossy, ReplacesMalformedSequencesByTheOneRule) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // E2 82 could begin a valid character, so when it is cut short it counts as one. E0 80 could
  // not, since the byte after E0 must be at least A0, so each of its bytes is replaced separately.
  const Case cases[] = {
      {"valid text is kept", "h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       cat({"a", R, "b"})},
      {"two continuation bytes are two", "\x80\xBF", cat({R, R})},
      {"a byte that never starts a sequence", "\xFF\xFE", cat({R, R})},
      {"overlong two-byte lead C0", "\xC0\xAF", cat({R, R})},
      {"overlong three-byte form", "\xE0\x80\xAF", cat({R, R, R})},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", cat({R, R, R, R})},
      {"a surrogate is three", "\xED\xA0\x80", cat({R, R, R})},
      {"past U+10FFFF", "\xF4\x90\x80\x80", cat({R, R, R, R})},
      {"lead F5 and above", "\xF5\x80", cat({R, R})},
      {"a four-byte form cut short is one",
       "a\xF0\x9F\x98"
       "b",
       cat({"a", R, "b"})},
      {"a three-byte form cut short is one",
       "\xE2\x82"
       "x",
       cat({R, "x"})},
      {"cut short at the end", "ok\xC3", cat({"ok", R})},
      {"cut short then a new lead", "\xE2\x82\xC3\xA9", cat({R, "\xC3\xA9"})},
      {"the largest scalar is kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"U+D7FF just below the surrogates is kept", "\xED\x9F\xBF", "\xED\x9F\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out) << c.what;
    // Text is valid exactly when replacement leaves it unchanged, so the table needs no column for
    // validity.
    EXPECT_EQ(is_valid(c.in), c.in == c.out) << c.what;
    EXPECT_TRUE(is_valid(lossy(c.in))) << c.what;
  }
}

TEST(Utf8Next, DecodesScalarsAndStepsOverWhatItReplaced) {
  const std::string s =
      "a\xC3\xA9\xF0\x9F\x98\x80\xF0\x9F\x98"
      "z";
  std::size_t i = 0;
  EXPECT_EQ(next(s, i), U'a');
  EXPECT_EQ(next(s, i), U'\u00E9');
  EXPECT_EQ(next(s, i), U'\U0001F600');
  EXPECT_EQ(next(s, i), kReplacement);
  // The three bytes of the cut-short form are passed in one step: the index goes from 7 to 10 in a
  // string of 11 bytes, which leaves it on the z.
  EXPECT_EQ(i, s.size() - 1);
  EXPECT_EQ(next(s, i), U'z');
  EXPECT_EQ(count_scalars(s), 5u);
}

TEST(Utf8Units, CountsUtf16UnitsAndRoundTripsAppend) {
  EXPECT_EQ(utf16_length(""), 0u);
  // The first three characters take one unit each and the last, beyond U+FFFF, takes two: 1 + 1 +
  // 1 + 2 = 5.
  EXPECT_EQ(utf16_length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u);
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  EXPECT_EQ(to_utf16("a\xF0\x9F\x98\x80"), (std::u16string{u'a', 0xD83D, 0xDE00}));
  std::string out;
  for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600'}) append(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8WhiteSpace, TrimsAndSplitsOnUnicodeSpaceButNeverOnBrokenBytes) {
  EXPECT_EQ(trim("\xE3\x80\x80 a b\xC2\xA0\n"), "a b");
  EXPECT_EQ(trim("\xC2"), "\xC2");  // a cut-short sequence is not white space
  EXPECT_EQ(trim_end("x\xE2\x80\xAF"), "x");
  EXPECT_EQ(trim_start("\xE2\x80\x8By"), "\xE2\x80\x8By");  // U+200B is not White_Space
  // The two wide spaces in a row must not yield an empty word, and the broken byte counts as a
  // word of its own.
  const auto words = split_white_space("\xE2\x80\x83one\xE2\x80\x83\xE2\x80\x83two \xFF");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "one");
  EXPECT_EQ(words[1], "two");
  EXPECT_EQ(words[2], "\xFF");
}

// The one lower-casing of identities, names and queries, and the ASCII trim of tool output.
TEST(Utf8Case, LowersFullyAndKeepsBrokenBytesAndTrimsAsciiOnlyWhereAsked) {
  const std::pair<std::string_view, std::string_view> lower[] = {
      {"Mousepad", "mousepad"},
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // full mapping: two characters
      {"\xE2\x84\xAA" "eePass", "keepass"},        // KELVIN SIGN
      {"\xC3\x89" "DITEUR", "\xC3\xA9" "diteur"},
      {"A\xFF" "B", "a\xFF" "b"},                // a broken byte stays as it is
  };
  for (const auto& [in, out] : lower) EXPECT_EQ(unicode_lower(in), out) << in;
  EXPECT_EQ(trim_ascii(" \t chromium.desktop\r\n"), "chromium.desktop");
  EXPECT_EQ(trim_ascii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not ASCII space
}

TEST(Sha256, HexOfWholeAndStreamedInputAgree) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 d;
  ASSERT_TRUE(d.ok());
  // The input "abc" comes in two pieces; where it is cut must not change the digest.
  d.update("a");
  d.update("bc");
  EXPECT_EQ(d.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace corvu::utf8
