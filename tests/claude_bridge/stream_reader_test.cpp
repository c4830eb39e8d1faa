// The reader's line handling, the turn line and the two text searches, without processes.
#include <gtest/gtest.h>

#include "claude_bridge/stream_json.h"

namespace corvu::claude_bridge {
namespace {

struct Recorder final : StreamReader::Sink {
  std::vector<std::string> events;  // "name payload"
  std::vector<TurnResult> results;
  void emit(std::string_view event, const OrderedJson& payload) override {
    events.push_back(std::string(event) + " " + payload.dump());
  }
  void deliver(TurnResult r) override { results.push_back(std::move(r)); }
};

std::string delta(std::string_view text) {
  return Json{{"type", "stream_event"},
              {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}}
      .dump();
}
std::string result(std::string_view text, Json usage = Json{{"cache_read_input_tokens", 5}}) {
  Json j{{"type", "result"}, {"result", text}};
  if (!usage.is_null()) j["usage"] = usage;
  return j.dump();
}

struct ReaderHarness {
  MessageIdSlotPtr slot = std::make_shared<MessageIdSlot>("m1");
  Recorder rec;
  StreamReader reader{slot, rec};
  void feed(std::initializer_list<std::string> lines) {
    for (const auto& l : lines) reader.on_line(l);
  }
};

TEST(UserTurnLine, IsOneCompactLineWithItsKeysInWireOrder) {
  EXPECT_EQ(user_turn_line("say \"hi\"\nthen\tgo é"),
            "{\"message\":{\"content\":\"say \\\"hi\\\"\\nthen\\tgo é\",\"role\":\"user\"},\"type\":\"user\"}\n");
}

TEST(SummaryMarker, EarliestOccurrenceOfAnyMarkerWins) {
  struct Case {
    std::string text;
    std::optional<std::size_t> pos;
  };
  const Case cases[] = {
      {"plain reply", std::nullopt},
      {"ab## Working Memory x ## Current State", 2},
      {"x## Current State then ## Working Memory", 1},
      {"reply\n---\n\n**User**: next", 6},
      {"## session summary (lower case)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_summary_section(c.text), c.pos) << c.text;
}

TEST(AuthError, PhraseInTheFirst200CharactersGivesTheTrimmedFirstLine) {
  struct Case {
    std::string text;
    std::optional<std::string> found;
  };
  const std::string far(200, 'x');
  const Case cases[] = {
      {"  Invalid API Key · Please run /login \r\nmore", "Invalid API Key · Please run /login"},
      {"first line\nAuthentication Failed later", "first line"},
      {far + "invalid api key", std::nullopt},
      {std::string(195, 'x') + "invalid api key", std::nullopt},  // phrase straddles the limit
      {"OAuth Session Expired", "OAuth Session Expired"},
      {"all good", std::nullopt},
      {"\ninvalid api key", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(find_auth_error(c.text), c.found) << c.text;
}

TEST(AuthError, CountsCharactersNotBytes) {
  // 190 two-byte characters: the phrase still starts inside the first 200 characters.
  std::string text;
  for (int i = 0; i < 190; ++i) text += "é";
  EXPECT_TRUE(find_auth_error(text + "run /login").has_value());
}

TEST(StreamReader, StreamsPiecesAndToolStartsThenHandsOverTheResult) {
  ReaderHarness h;
  h.feed(
      {R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","name":"mcp__corvu-tools__search"}}})",
       R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use"}}})",
       delta("Hel"), delta("lo"), result("Hello")});
  EXPECT_EQ(h.rec.events,
            (std::vector<std::string>{R"(byo_sub_tool_use {"message_id":"m1","tool_name":"mcp__corvu-tools__search"})",
                                      R"(byo_sub_tool_use {"message_id":"m1","tool_name":"tool"})",
                                      R"(byo_sub_token {"token":"Hel","message_id":"m1"})",
                                      R"(byo_sub_token {"token":"lo","message_id":"m1"})"}));
  ASSERT_EQ(h.rec.results.size(), 1u);
  EXPECT_EQ(h.rec.results[0].text, "Hello");
  EXPECT_EQ(h.rec.results[0].cache_read, 5u);
  EXPECT_EQ(h.slot->get(), "");  // cleared after the result
}

TEST(StreamReader, SkipsNoiseAndMistypedFields) {
  ReaderHarness h;
  h.feed(
      {"", "not json", "[1,2]", R"({"type":7})", R"({"type":"system"})", R"({"type":"stream_event"})",
       R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":5}}})",
       R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}}})",
       delta(""), R"({"type":"result","result":7})"});
  EXPECT_TRUE(h.rec.events.empty());
  ASSERT_EQ(h.rec.results.size(), 1u);
  EXPECT_EQ(h.rec.results[0].text, "");
}

TEST(StreamReader, EmptySlotStreamsNothingButStillDelivers) {
  ReaderHarness h;
  h.slot->set("");
  h.feed({delta("READY"), result("READY")});
  EXPECT_TRUE(h.rec.events.empty());
  ASSERT_EQ(h.rec.results.size(), 1u);
  EXPECT_EQ(h.rec.results[0].text, "");
}

TEST(StreamReader, MarkerWithholdsTheRestOfTheTurn) {
  ReaderHarness h;
  h.feed(
      {delta("Done.\n\n## Sess"), delta("ion Summary\nsecret"), delta("more"),
       R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","name":"x"}}})",
       result("Done.\n\n## Session Summary\nsecret"),
       // The next turn streams again.
       delta("next"), result("next")});
  EXPECT_EQ(h.rec.events, (std::vector<std::string>{R"(byo_sub_token {"token":"Done.\n\n## Sess","message_id":"m1"})",
                                                    R"(byo_sub_content_done {"token":"","message_id":"m1"})"}));
  ASSERT_EQ(h.rec.results.size(), 2u);
  EXPECT_EQ(h.rec.results[0].text, "Done.");
  EXPECT_EQ(h.rec.results[1].text, "next");
}

TEST(StreamReader, StreamedAuthFailureIsReportedOnceAndKeepsTheResultText) {
  ReaderHarness h;
  h.feed({delta("Invalid API key · Please run /login\n"), delta("ignored"),
          result("Invalid API key · Please run /login")});
  EXPECT_EQ(h.rec.events, (std::vector<std::string>{
                              R"(byo_auth_error {"message_id":"m1","error":"Invalid API key · Please run /login"})",
                              R"(byo_sub_content_done {"token":"","message_id":"m1"})"}));
  ASSERT_EQ(h.rec.results.size(), 1u);
  EXPECT_EQ(h.rec.results[0].auth_error, "Invalid API key · Please run /login");
  EXPECT_EQ(h.rec.results[0].text, "Invalid API key · Please run /login");
}

TEST(StreamReader, ResultTextCleaning) {
  struct Case {
    std::string result;
    std::string text;
    std::optional<std::string> auth;
  };
  const Case cases[] = {
      {"READY", "", std::nullopt},
      {"Sure thing.\n\nREADY", "Sure thing.", std::nullopt},
      {"ready", "ready", std::nullopt},
      {"Reply ## Current State x ## Working Memory", "Reply", std::nullopt},
      {"invalid API KEY\nsecond", "", "invalid API KEY"},
  };
  for (const auto& c : cases) {
    ReaderHarness h;
    h.feed({result(c.result)});
    ASSERT_EQ(h.rec.results.size(), 1u);
    EXPECT_EQ(h.rec.results[0].text, c.text) << c.result;
    EXPECT_EQ(h.rec.results[0].auth_error, c.auth) << c.result;
  }
}

TEST(StreamReader, CacheReadIsANonNegativeIntegerOrZero) {
  struct Case {
    Json usage;
    std::uint64_t want;
  };
  const Case cases[] = {{Json{{"cache_read_input_tokens", 120000}}, 120000},
                        {Json{{"cache_read_input_tokens", -3}}, 0},
                        {Json{{"cache_read_input_tokens", 1.5}}, 0},
                        {Json{{"cache_read_input_tokens", "9"}}, 0},
                        {Json{{"input_tokens", 4}}, 0},
                        {Json(), 0}};
  for (const auto& c : cases) {
    ReaderHarness h;
    h.feed({result("x", c.usage)});
    ASSERT_EQ(h.rec.results.size(), 1u);
    EXPECT_EQ(h.rec.results[0].cache_read, c.want) << c.usage.dump();
  }
}

}  // namespace
}  // namespace corvu::claude_bridge
