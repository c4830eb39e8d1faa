// Captions through the real HTTP client against a loopback HTTPS server whose certificate only
// this test trusts: the consent round, the player request as sent on the wire, the track fetch,
// the refusals the service's answers lead to, and a server the client was not told to trust.
#include <gtest/gtest.h>

#include <fstream>

#include "actions/captions.h"
#include "platform/http/curl/curl_client.h"
#include "support/loopback_https.h"
#include "support/temp_dir.h"

namespace corvu::actions {
namespace {

constexpr const char* kId = "dQw4w9WgXcQ";

class CaptionsOverTls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("ca.pem", server_.ca_pem());
    settings_ = CaptionSettings{server_.host(), server_.host(), (dir_.path() / "ca.pem").string()};
    server_.handle_with([this](const test::HttpsRequest& r) { return route(r); });
  }

  test::HttpsAnswer route(const test::HttpsRequest& r) {
    const std::string host = server_.host();
    if (r.target == std::string("/watch?v=") + kId) {
      if (watch_status != 200) return {watch_status, ""};
      if (!r.headers.contains("cookie"))
        return {200, "<form action=\"https://" + host + "/s\"><input name=\"v\" value=\"cb.2024\"></form>"};
      return {200, R"(<script>ytcfg.set({"INNERTUBE_API_KEY": "KEY123"});</script>)"};
    }
    if (r.method == "POST" && r.target == "/youtubei/v1/player?key=KEY123") {
      if (player_status != 200) return {player_status, ""};
      return {200,
              R"({"playabilityStatus":{"status":"OK"},"captions":{"playerCaptionsTracklistRenderer":{"captionTracks":[)"
              R"({"baseUrl":"https://)" +
                  host + "/api/timedtext?v=1&lang=en" + track_suffix +
                  R"J(","languageCode":"en","kind":"asr","name":{"runs":[{"text":"English (auto)"}]}}]}}})J"};
    }
    if (r.target.starts_with("/api/timedtext?v=1&lang=en")) return {200, timed_text};
    return {404, ""};
  }

  Result<Transcript> fetch(const CaptionSettings& settings) {
    return fetch_captions(kId, &http::make_curl_client, settings);
  }

  test::LoopbackHttps server_;
  testing::TempDir dir_;
  CaptionSettings settings_;
  int watch_status = 200;
  int player_status = 200;
  std::string track_suffix;
  std::string timed_text =
      R"(<transcript><text start="1.5" dur="2.25">Hello</text><text start="inf">&amp;#39;s</text></transcript>)";
};

TEST_F(CaptionsOverTls, ConsentRoundPlayerRequestAndTranscriptOnTheWire) {
  auto t = fetch(settings_);
  ASSERT_TRUE(t) << t.error().message;
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[0].headers.contains("cookie"));
  EXPECT_EQ(seen[0].headers["accept-language"], "en-US");
  EXPECT_EQ(seen[1].headers["cookie"], "CONSENT=YES+cb.2024");
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].headers["content-type"], "application/json");
  EXPECT_EQ(seen[2].body,
            std::string(R"({"context":{"client":{"clientName":"ANDROID","clientVersion":"20.10.38"}},"videoId":")") +
                kId + "\"}");
  EXPECT_EQ(seen[3].method, "GET");
  EXPECT_EQ(seen[3].target, "/api/timedtext?v=1&lang=en");
  EXPECT_FALSE(seen[3].headers.contains("cookie"));  // no cookie engine: only the consent request carries one
  EXPECT_EQ(t->language_code, "en");
  EXPECT_TRUE(t->is_generated);
  EXPECT_EQ(t->text, "Hello 's");
}

TEST_F(CaptionsOverTls, TheServicesAnswersBecomeTheirSentences) {
  const std::string cap_line(25'000, 'a');
  struct Case {
    int watch = 200, player = 200;
    std::string suffix, timed;
    std::string expect;  // error sentence, or the end of the transcript text
    bool ok = false;
    std::size_t requests;
  };
  const Case cases[] = {
      {429, 200, "", "", "YouTube is rate-limiting this request (429). Try again shortly.", false, 1},
      {404, 200, "", "", "YouTube returned an unexpected status (404 Not Found).", false, 1},
      {200, 429, "", "", "YouTube is rate-limiting this request (429). Try again shortly.", false, 3},
      {200, 200, "&exp=xpe", "", "This video's captions require a proof-of-origin token this flow does not have.",
       false, 3},
      {200, 200, "",
       "<transcript><text start=\"0\" dur=\"1\">" + cap_line + "</text><text start=\"1\" dur=\"1\">" + cap_line +
           "</text></transcript>",
       std::string(kTruncationNote), true, 4},
  };
  for (const auto& c : cases) {
    watch_status = c.watch;
    player_status = c.player;
    track_suffix = c.suffix;
    if (!c.timed.empty()) timed_text = c.timed;
    const std::size_t before = server_.requests().size();
    auto t = fetch(settings_);
    EXPECT_EQ(server_.requests().size() - before, c.requests) << c.expect;
    if (c.ok) {
      ASSERT_TRUE(t) << t.error().message;
      EXPECT_TRUE(t->text.ends_with(c.expect));
      EXPECT_EQ(t->text.size(), 25'000 + kTruncationNote.size());
    } else {
      ASSERT_FALSE(t) << c.expect;
      EXPECT_EQ(t.error().message, c.expect);
    }
  }
}

TEST_F(CaptionsOverTls, AServerTheClientWasNotToldToTrustIsRefused) {
  CaptionSettings untrusted = settings_;
  untrusted.ca_file.reset();
  auto t = fetch(untrusted);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().message.starts_with("Could not reach YouTube: ")) << t.error().message;
  EXPECT_TRUE(server_.requests().empty());  // the handshake failed before any request was sent
}

}  // namespace
}  // namespace corvu::actions
