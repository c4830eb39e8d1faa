#include "actions/captions.h"

#include <gtest/gtest.h>

#include <deque>

namespace corvu::actions {
namespace {

// A scripted HTTP client: answers in order and records every request.
struct Script {
  std::deque<Result<http::Response>> answers;
  std::vector<http::Request> requests;
  std::optional<http::ClientOptions> options;
};

http::ClientFactory scripted(Script& script) {
  struct Client final : http::Client {
    explicit Client(Script& s) : s_(s) {}
    Result<http::Response> send(const http::Request& r) override {
      s_.requests.push_back(r);
      if (s_.answers.empty()) return Error("no scripted answer");
      auto a = std::move(s_.answers.front());
      s_.answers.pop_front();
      return a;
    }
    Script& s_;
  };
  return [&script](const http::ClientOptions& o) -> Result<std::unique_ptr<http::Client>> {
    script.options = o;
    return std::unique_ptr<http::Client>(std::make_unique<Client>(script));
  };
}

http::Response page(long status, std::string body) { return http::Response{status, std::move(body), std::nullopt}; }

const CaptionSettings kSettings{"video.test", "consent.video.test", std::nullopt};
constexpr const char* kId = "dQw4w9WgXcQ";
const std::string kWatch = R"(<script>ytcfg.set({"INNERTUBE_API_KEY": "KEY123"});</script>)";

std::string player_with(const std::string& tracks) {
  return R"({"playabilityStatus":{"status":"OK"},"captions":{"playerCaptionsTracklistRenderer":{"captionTracks":)" +
         tracks + "}}}";
}

TEST(CaptionsFetch, ConsentCookiePlayerBodyAndTranscript) {
  Script s;
  s.answers.push_back(page(200, R"(<form action="https://consent.video.test/s"><input name="v" value="cb.2024">)"));
  s.answers.push_back(page(200, kWatch));
  s.answers.push_back(page(
      200, player_with(R"J([{"baseUrl":"https://video.test/api/timedtext?v=1&fmt=srv3&lang=fr","languageCode":"fr"},
      {"baseUrl":"https://video.test/api/timedtext?v=1&lang=en","languageCode":"en","kind":"asr","name":{"runs":[{"text":"English (auto)"}]}}])J")));
  s.answers.push_back(page(
      404, R"(<transcript><text start="1.5" dur="2.25">Hello</text><text start="inf">&amp;#39;s</text></transcript>)"));
  auto t = fetch_captions(std::string("  ") + kId + " ", scripted(s), kSettings);
  ASSERT_TRUE(t) << t.error().message;
  ASSERT_EQ(s.requests.size(), 4u);
  EXPECT_EQ(s.requests[0].url, std::string("https://video.test/watch?v=") + kId);
  EXPECT_EQ(s.requests[0].headers, (std::vector<std::pair<std::string, std::string>>{{"Accept-Language", "en-US"}}));
  EXPECT_EQ(s.requests[1].headers[1], (std::pair<std::string, std::string>{"Cookie", "CONSENT=YES+cb.2024"}));
  EXPECT_EQ(s.requests[2].method, "POST");
  EXPECT_EQ(s.requests[2].url, "https://video.test/youtubei/v1/player?key=KEY123");
  EXPECT_EQ(*s.requests[2].body,
            std::string(R"({"context":{"client":{"clientName":"ANDROID","clientVersion":"20.10.38"}},"videoId":")") +
                kId + "\"}");
  EXPECT_EQ(s.requests[3].url, "https://video.test/api/timedtext?v=1&lang=en");
  EXPECT_TRUE(s.requests[3].headers.empty());
  EXPECT_EQ(s.options->total_timeout, std::chrono::seconds(20));
  EXPECT_EQ(s.options->max_redirects, 10);
  OrderedJson j;
  to_json(j, *t);
  EXPECT_EQ(
      j.dump(),
      std::string(R"({"video_id":")") + kId +
          R"J(","language":"English (auto)","language_code":"en","is_generated":true,"available_languages":[{"language":"fr","language_code":"fr"},{"language":"English (auto)","language_code":"en"}],"lines":[{"start":1.5,"dur":2.25,"text":"Hello"},{"start":null,"dur":0.0,"text":"'s"}],"text":"Hello 's"})J");
}

TEST(CaptionsFetch, RefusalsInOrder) {
  struct Case {
    std::vector<Result<http::Response>> answers;
    std::string error;
    std::size_t requests;
  };
  const std::string consent = R"(<form action="https://consent.video.test/s">)";
  const std::vector<Case> cases = {
      {{page(429, "")}, "YouTube is rate-limiting this request (429). Try again shortly.", 1},
      {{page(404, "")}, "YouTube returned an unexpected status (404 Not Found).", 1},
      {{Error("Connection refused")}, "Could not reach YouTube: Connection refused", 1},
      {{http::Response{200, "", std::string("Failure when receiving data")}},
       "Could not read YouTube's response: Failure when receiving data",
       1},
      {{page(200, consent)}, "Could not build the consent cookie YouTube's interstitial required.", 1},
      {{page(200, consent + R"(name="v" value="")"), page(200, consent)},
       "YouTube's cookie-consent interstitial could not be satisfied.",
       2},
      {{page(200, R"("INNERTUBE_API_KEY" "x")")},
       "YouTube's watch page did not carry the expected data \xE2\x80\x94 it may have changed its format.",
       1},
      {{page(200, kWatch), page(429, "")}, "YouTube is rate-limiting this request (429). Try again shortly.", 2},
      {{page(200, kWatch), page(503, "")},
       "YouTube's player endpoint returned an unexpected status (503 Service Unavailable).",
       2},
      {{page(200, kWatch), page(599, "")},
       "YouTube's player endpoint returned an unexpected status (599 <unknown status code>).",
       2},
      {{page(200, kWatch), page(200, R"({"playabilityStatus":{"status":"OK"}})")},
       std::string("Captions are disabled for this video (") + kId + ").",
       2},
      {{page(200, kWatch), page(200, player_with("[]"))},
       std::string("Captions are disabled for this video (") + kId + ").",
       2},
      {{page(200, kWatch),
        page(
            200,
            player_with(
                R"([{"baseUrl":"https://video.test/t?x=1&exp=xpe","languageCode":"en"},{"baseUrl":"https://video.test/t","languageCode":"de"}])"))},
       "This video's captions require a proof-of-origin token this flow does not have.",
       2},
      {{page(200, kWatch), page(200, player_with(R"([{"baseUrl":"http://video.test/t","languageCode":"en"}])"))},
       "The caption track's address is not on YouTube's own https host, so it was not fetched.",
       2},
      {{page(200, kWatch), page(200, player_with(R"([{"baseUrl":"https://video.test.evil/t","languageCode":"en"}])"))},
       "The caption track's address is not on YouTube's own https host, so it was not fetched.",
       2},
      {{page(200, kWatch), page(200, "not json")}, "YouTube's player response was unreadable: ", 2},
  };
  for (const auto& c : cases) {
    Script s;
    for (const auto& a : c.answers) s.answers.push_back(a);
    auto r = fetch_captions(kId, scripted(s), kSettings);
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    EXPECT_EQ(s.requests.size(), c.requests) << c.error;
  }
}

TEST(CaptionsFetch, IdsAreTrimmedAndValidatedBeforeAnyRequest) {
  for (const char* bad : {"   ", "abc", "dQw4w9WgXcQ&x=1", "dQw4w9WgXc/"}) {
    Script s;
    auto r = fetch_captions(bad, scripted(s), kSettings);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(s.requests.empty()) << bad;
  }
  Script s;
  EXPECT_EQ(fetch_captions("  ", scripted(s), kSettings).error().message, "No YouTube video id provided.");
}

TEST(CaptionsParse, PlayabilityRefusals) {
  struct Case {
    const char* player;
    std::string error;
  };
  const std::string id = kId;
  const Case cases[] = {
      {R"({"playabilityStatus":{"status":"LOGIN_REQUIRED","reason":"Sign in to confirm you're NOT A BOT"}})",
       "YouTube is blocking this as an automated request (bot check)."},
      {R"({"playabilityStatus":{"status":"LOGIN_REQUIRED","reason":"Confirm your Age"}})",
       "This video (" + id + ") is age-restricted and can't be read this way."},
      {R"({"playabilityStatus":{"status":"ERROR","reason":"Video UNAVAILABLE"}})",
       "This video (" + id + ") is unavailable."},
      {R"({"playabilityStatus":{"status":"LOGIN_REQUIRED","reason":"Private"}})",
       "This video (" + id + ") is not playable right now (Private)."},
      {R"({"playabilityStatus":{"status":"UNPLAYABLE"}})", "This video (" + id + ") is not playable right now."},
  };
  for (const auto& c : cases) {
    auto r = parse_caption_tracks(Json::parse(c.player), id);
    ASSERT_FALSE(r) << c.player;
    EXPECT_EQ(r.error().message, c.error);
  }
  auto tracks = parse_caption_tracks(
      Json::parse(
          player_with(R"([{"baseUrl":"u&fmt=srv3x&fmt=srv3","languageCode":"EN","kind":"ASR"},{"languageCode":"en"},7,
        {"baseUrl":"b","languageCode":"fr"},{"baseUrl":"c","languageCode":"en-GB"},{"baseUrl":"d","languageCode":"en"}])")),
      id);
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 4u);
  EXPECT_EQ((*tracks)[0].url, "ux");
  EXPECT_FALSE((*tracks)[0].is_generated);
  EXPECT_EQ(find_english_track(*tracks)->language_code, "en-GB");
  EXPECT_FALSE(find_english_track({(*tracks)[0], (*tracks)[1]}));
}

TEST(CaptionsParse, TimedTextAndReferences) {
  struct Case {
    const char* xml;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {R"(<text start="3" dur="1"/><text>plain</text>)", {"plain"}},
      {R"(<textual>no</textual><text start="1">yes</text>)", {"yes"}},
      {R"(<text>one</text><text>two)", {"one"}},
      {R"(<text>&amp;lt;i&amp;gt;hi&amp;lt;/i&amp;gt;</text>)", {"hi"}},
      {R"(<text>a &gt; b</text><text>a &lt; b</text>)", {"a  b", "a "}},
      {R"(<text>&unknown; &#xD800; &#; & x</text>)", {"&unknown; &#xD800; &#; & x"}},
      {R"(<text>&#128512;&#x1F600;</text>)", {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80"}},
      {R"(<text>&lt;font&gt;&lt;/font&gt;</text>)", {}},
      {"<text>line\none</text>", {"line\none"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& l : parse_timed_text(c.xml)) got.push_back(l.text);
    EXPECT_EQ(got, c.texts) << c.xml;
  }
  auto lines = parse_timed_text(R"(<text start="abc" dur=" 1">x</text><text start="-2.5e1" dur=".5">y</text>)");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].start, 0);
  EXPECT_EQ(lines[0].dur, 0);
  EXPECT_EQ(lines[1].start, -25);
  EXPECT_EQ(lines[1].dur, 0.5);
  EXPECT_TRUE(std::isinf(parse_timed_text(R"(<text start="Infinity">x</text>)")[0].start));
}

TEST(CaptionsParse, TranscriptCapInBytes) {
  const auto line = [](std::size_t n) { return CaptionLine{0, 0, std::string(n, 'a')}; };
  auto whole = build_transcript_text({line(25'000), line(24'999)}, kTranscriptCap);
  EXPECT_EQ(whole.text.size(), 50'000u);
  EXPECT_EQ(whole.lines.size(), 2u);
  auto cut = build_transcript_text({line(25'000), line(25'000)}, kTranscriptCap);
  EXPECT_EQ(cut.lines.size(), 1u);
  EXPECT_EQ(cut.text, std::string(25'000, 'a') + "\n\n[Transcript truncated at 50,000 characters]");
  auto none = build_transcript_text({line(50'001)}, kTranscriptCap);
  EXPECT_TRUE(none.lines.empty());
  EXPECT_EQ(none.text, kTruncationNote);
}

TEST(CaptionsParse, Markers) {
  EXPECT_EQ(extract_innertube_key(R"(x "INNERTUBE_API_KEY": "k1" y)"), "k1");
  EXPECT_EQ(extract_innertube_key(R"("INNERTUBE_API_KEY")"), std::nullopt);
  EXPECT_EQ(text_between("a[]b", "[", "]"), "");
  EXPECT_EQ(text_between("a[b", "[", "]"), std::nullopt);
  EXPECT_EQ(tag_attribute(R"(<text xstart="9" start="1")", "start"), "9");
}

}  // namespace
}  // namespace corvu::actions
