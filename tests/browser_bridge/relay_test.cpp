// The relay end to end with scripted peers: upgrade checks, the hello, pairing, the request/reply
// protocol, time-outs and disconnects.

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "browser_bridge/bridge.h"
#include "browser_bridge/pairing_code.h"
#include "browser_bridge/relay_peer.h"
#include "support/temp_dir.h"

namespace corvu::browser_bridge {
namespace {

using testing::RecordingApp;
using testing::ScriptedPeer;

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guard_.emplace(io_.get_executor());
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    options_.port = 0;  // a free port
    options_.bridge_file = dir_.path() / "config" / "browser_bridge.json";
    options_.reply_timeout = std::chrono::milliseconds(400);
    options_.hello_timeout = std::chrono::milliseconds(500);
  }
  void TearDown() override {
    bridge_.reset();
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  Bridge& start() {
    bridge_ = std::make_unique<Bridge>(io_, options_);
    auto code = bridge_->ensure_relay(&app_);
    EXPECT_TRUE(code.ok());
    code_ = code.ok() ? *code : "";
    return *bridge_;
  }
  std::uint16_t port() { return bridge_->bound_port(); }
  // A peer that said the right hello: a code (the one shown now) or, when `key` is given, a link
  // key. The link frame a code pairing brings is kept in link_key_; the first request (the tab
  // sync's "list") is read and answered.
  std::unique_ptr<ScriptedPeer> paired(std::string browser = "chrome", std::optional<std::string> key = {}) {
    auto peer = std::make_unique<ScriptedPeer>();
    EXPECT_EQ(peer->connect(port()), "");
    Json hello = {{"op", "hello"}, {"browser", browser}};
    if (key)
      hello["key"] = *key;
    else
      hello["code"] = current_code();
    EXPECT_TRUE(peer->send_json(hello));
    auto first = peer->read_json();
    if (!key) {
      EXPECT_TRUE(first && (*first)["op"] == "link") << (first ? first->dump() : "nothing");
      if (first && (*first)["key"].is_string()) link_key_ = (*first)["key"];
      first = peer->read_json();
    }
    EXPECT_TRUE(first && (*first)["op"] == "list");
    if (first) {
      EXPECT_TRUE(peer->send_json({{"id", (*first)["id"]}, {"ok", true}, {"result", Json::array()}}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the tab sync applies its answer
    return peer;
  }
  // The code the relay shows now (each pairing spends one and announces the next).
  std::string current_code() {
    auto code = bridge_->ensure_relay(&app_);
    return code.ok() ? *code : "";
  }
  // How a hello is answered: "" when it paired, else the close reason.
  std::string hello_outcome(const Json& hello) {
    ScriptedPeer peer;
    if (!peer.connect(port()).empty()) return "no upgrade";
    peer.send_json(hello);
    auto f = peer.read(std::chrono::seconds(2));
    if (!f.error) return "";
    return peer.close_text();
  }
  // Runs send_op on another thread (it blocks) and gives its future.
  std::future<Result<Json>> send_async(Json op) {
    return std::async(std::launch::async, [this, op] { return bridge_->send_op(op); });
  }
  void wait_connected(bool want) {
    for (int i = 0; i < 200 && bridge_->connected() != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  testing::TempDir dir_;
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  RelayOptions options_;
  RecordingApp app_;
  std::unique_ptr<Bridge> bridge_;
  std::string code_;
  std::string link_key_;
};

TEST_F(RelayTest, WrongCodeClosesWithPolicyViolation) {
  start();
  ScriptedPeer peer;
  ASSERT_EQ(peer.connect(port()), "");
  std::string wrong = code_ == "000000" ? "000001" : "000000";
  ASSERT_TRUE(peer.send_json({{"op", "hello"}, {"code", wrong}}));
  auto f = peer.read();
  EXPECT_EQ(f.error, boost::beast::websocket::error::closed);
  EXPECT_EQ(peer.close_code(), 1008);
  EXPECT_EQ(peer.close_text(), "That pairing code is not the one Corvu OS is showing.");
  EXPECT_FALSE(bridge_->connected());
}

TEST_F(RelayTest, HelloOfTheWrongShapeIsABadCode) {
  start();
  for (std::string first : {std::string(R"({"op":"Hello","code":")") + "CODE" + "\"}", std::string("not json")}) {
    auto pos = first.find("CODE");
    if (pos != std::string::npos) first.replace(pos, 4, code_);
    ScriptedPeer peer;
    ASSERT_EQ(peer.connect(port()), "");
    ASSERT_TRUE(peer.send_text(first));
    auto f = peer.read();
    EXPECT_EQ(f.error, boost::beast::websocket::error::closed) << first;
    EXPECT_EQ(peer.close_code(), 1008) << first;
  }
}

TEST_F(RelayTest, PingFirstEndsWithoutACloseFrame) {
  start();
  ScriptedPeer peer;
  ASSERT_EQ(peer.connect(port()), "");
  ASSERT_TRUE(peer.send_ping());
  auto f = peer.read();
  EXPECT_TRUE(f.error);
  EXPECT_NE(f.error, boost::beast::websocket::error::closed);  // no close frame, the socket just ends
  EXPECT_NE(f.error, boost::asio::error::timed_out);
}

TEST_F(RelayTest, SilentPeerIsDroppedAfterTheHelloTimeout) {
  start();
  ScriptedPeer peer;
  ASSERT_EQ(peer.connect(port()), "");
  auto begun = std::chrono::steady_clock::now();
  auto f = peer.read(std::chrono::seconds(5));
  EXPECT_TRUE(f.error);
  EXPECT_NE(f.error, boost::asio::error::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
}

TEST_F(RelayTest, EdgeHelloAnnouncesTheBrowserLinksAndListsTabs) {
  start();
  ScriptedPeer peer;
  ASSERT_EQ(peer.connect(port()), "");
  ASSERT_TRUE(peer.send_json({{"op", "hello"}, {"code", code_}, {"browser", "edge"}}));
  auto status = app_.wait_for("browser-extension-status");
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, R"({"browser":"Edge","connected":true})");
  // First the link key that replaces the spent code, then the tab sync.
  auto link = peer.read_json();
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)["op"], "link");
  std::string key = (*link)["key"];
  EXPECT_EQ(key.size(), 64u);
  auto next = peer.read();
  ASSERT_FALSE(next.error);
  Json req = Json::parse(next.text);
  EXPECT_EQ(next.text, R"({"id":)" + std::to_string(req["id"].get<std::uint64_t>()) + R"(,"op":"list"})");
  // The record, private, holds the next code and the key's digest, not the key.
  auto next_code = read_pairing_code(options_.bridge_file);
  ASSERT_TRUE(next_code);
  EXPECT_NE(*next_code, code_);
  EXPECT_EQ(read_link_digest(options_.bridge_file), link_digest(key));
  struct stat st {};
  ASSERT_EQ(::stat(options_.bridge_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*app_.wait_for("browser-extension-pairing"), R"({"code":")" + code_ + "\"}");
  EXPECT_EQ(*app_.wait_for("browser-extension-pairing", 2), R"({"code":")" + *next_code + "\"}");
  EXPECT_EQ(current_code(), *next_code);
}

// A live pairing is never taken over by someone with a code: neither the spent one nor the one
// shown next is judged while a browser is linked. The linked browser notices nothing.
TEST_F(RelayTest, CodeHellosWhileLinkedAreRefusedAndTheLinkHolds) {
  start();
  auto first = paired();
  std::thread extension([&] {
    first->serve([](const Json& req) -> std::optional<Json> {
      return Json{{"id", req["id"]}, {"ok", true}, {"result", "first"}};
    });
  });
  for (const std::string& code : {code_, current_code(), std::string("000000")}) {
    EXPECT_EQ(hello_outcome({{"op", "hello"}, {"code", code}}), std::string(kAlreadyLinkedText)) << code;
  }
  auto r = bridge_->send_op({{"op", "current"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, "first");
  EXPECT_FALSE(app_.wait_for("browser-extension-status", 2, std::chrono::milliseconds(50)));
  // Refusals while linked are not guesses: the code shown next still pairs once the link ends.
  first->drop();
  extension.join();
  wait_connected(false);
  EXPECT_EQ(hello_outcome({{"op", "hello"}, {"code", code_}}), std::string(kBadCodeText)) << "a spent code";
  auto second = paired();
  EXPECT_TRUE(bridge_->connected());
}

// The paired browser comes back with its key: through a stranger's back-off, over its own session
// that has not ended yet, and after the program restarted. A key the relay does not hold is told so.
TEST_F(RelayTest, TheLinkKeyRelinksWhateverStrangersGuessed) {
  options_.bad_code_backoff = std::chrono::minutes(5);
  start();
  auto first = paired();
  std::string key = link_key_;
  ASSERT_EQ(key.size(), 64u);
  first->drop();
  wait_connected(false);
  for (const char* guess : {"111111", "222222", "333333"}) hello_outcome({{"op", "hello"}, {"code", guess}});
  EXPECT_EQ(hello_outcome({{"op", "hello"}, {"code", current_code()}}), std::string(kBackoffText));
  auto back = paired("chrome", key);
  EXPECT_TRUE(bridge_->connected());
  // The same browser again while its old socket still stands: it takes its own place.
  auto again = paired("chrome", key);
  back->drop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(bridge_->connected()) << "the replaced socket ending does not unlink";
  std::string wrong = key;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(hello_outcome({{"op", "hello"}, {"key", wrong}}), std::string(kStaleLinkText));
  EXPECT_EQ(hello_outcome({{"op", "hello"}, {"key", ""}}), std::string(kStaleLinkText));
  again->drop();
  wait_connected(false);

  // A restarted program reads the link from the record.
  bridge_->stop();
  bridge_ = std::make_unique<Bridge>(io_, options_);
  ASSERT_TRUE(bridge_->ensure_relay(&app_).ok());
  auto restarted = paired("chrome", key);
  EXPECT_TRUE(bridge_->connected());
}
TEST_F(RelayTest, UnansweredRequestTimesOut) {
  start();
  auto peer = paired();
  auto result = bridge_->send_op({{"op", "show"}, {"tabId", 4}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "The browser extension did not answer in time.");
  // A late reply for the timed-out id is dropped without harm.
  auto req = peer->read_json();
  ASSERT_TRUE(req);
  EXPECT_TRUE(peer->send_json({{"id", (*req)["id"]}, {"ok", true}}));
}

TEST_F(RelayTest, DisconnectFailsEveryWaitingRequest) {
  options_.reply_timeout = std::chrono::seconds(10);
  start();
  auto peer = paired();
  std::vector<std::future<Result<Json>>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(send_async({{"op", "show"}, {"tabId", i}}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer->read_json());  // all three reached the extension
  peer->drop();
  for (auto& w : waiting) {
    auto r = w.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "The browser extension disconnected mid-action.");
  }
  EXPECT_EQ(*app_.wait_for("browser-extension-status", 2), R"({"browser":"Chrome","connected":false})");
}

TEST_F(RelayTest, RepliesAreRoutedByIdAndRefusalsMapped) {
  start();
  auto peer = paired();
  std::thread extension([&] {
    peer->serve([&](const Json& req) -> std::optional<Json> {
      if (req["op"] == "show") return Json{{"id", req["id"]}, {"ok", false}, {"error", "No tab with id: 12."}};
      if (req["op"] == "list") return Json{{"id", req["id"]}, {"ok", false}, {"error", "No tab with id: 12."}};
      if (req["op"] == "current") return Json{{"id", req["id"]}, {"ok", false}};
      // A reply whose id is text or a fraction is not a reply; then the real one.
      peer->send_json({{"id", std::to_string(req["id"].get<std::uint64_t>())}, {"ok", true}, {"result", "bad"}});
      peer->send_json({{"id", req["id"].get<std::uint64_t>() + 0.5}, {"ok", true}, {"result", "bad"}});
      return Json{{"id", req["id"]}, {"ok", true}};
    });
  });
  bridge_->with_tabs([](std::vector<TabRecord>& tabs) {
    tabs.push_back({"c-1", "http://a/", "", 12});
    tabs.push_back({"c-2", "http://b/", "", 13});
  });
  auto gone = bridge_->send_op({{"op", "show"}, {"tabId", 12}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(
      gone.error().message,
      "That tab is gone \u2014 the browser closed or replaced it (No tab with id: 12.). List tabs and try again.");
  EXPECT_FALSE(bridge_->tab_id_for_handle("c-1").ok());
  EXPECT_TRUE(bridge_->tab_id_for_handle("c-2").ok());
  auto list = bridge_->send_op({{"op", "list"}});
  EXPECT_EQ(list.error().message, "No tab with id: 12.");
  auto refused = bridge_->send_op({{"op", "current"}});
  EXPECT_EQ(refused.error().message, "The browser refused that.");
  auto empty = bridge_->send_op({{"op", "close"}, {"tabId", 13}});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->is_null());
  peer->drop();
  extension.join();
}

// An answer nested far beyond the parser's limit (400,000 levels) is dropped like text that is not
// JSON; the session lives on and the real answer is routed.
TEST_F(RelayTest, DeeplyNestedAnswerIsDroppedAndTheSessionLivesOn) {
  start();
  auto peer = paired();
  std::thread extension([&] {
    peer->serve([&](const Json& req) -> std::optional<Json> {
      const std::string id = std::to_string(req["id"].get<std::uint64_t>());
      peer->send_text("{\"id\":" + id + ",\"ok\":true,\"result\":" + std::string(400000, '[') +
                      std::string(400000, ']') + "}");
      return Json{{"id", req["id"]}, {"ok", true}, {"result", {{"tabs", Json::array()}}}};
    });
  });
  auto list = bridge_->send_op({{"op", "list"}});
  ASSERT_TRUE(list.ok()) << list.error().message;
  EXPECT_EQ(*list, (Json{{"tabs", Json::array()}}));
  peer->drop();
  extension.join();
}

// Requests from many threads at once: each reaches the extension as one whole frame while earlier
// ones are still being written, and each caller gets the reply to its own id, whatever the order.
TEST_F(RelayTest, ConcurrentRequestsEachGetTheirOwnReply) {
  options_.reply_timeout = std::chrono::seconds(10);
  start();
  auto peer = paired();
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::future<bool>> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.push_back(std::async(std::launch::async, [this, t] {
      bool all = true;
      std::vector<std::future<Result<Json>>> mine;
      for (int i = 0; i < kEach; ++i)
        mine.push_back(send_async({{"op", "eval"}, {"tabId", 1}, {"js", std::to_string(t * kEach + i)}}));
      for (int i = 0; i < kEach; ++i) {
        auto r = mine[static_cast<std::size_t>(i)].get();
        all = all && r.ok() && *r == Json(std::to_string(t * kEach + i));
      }
      return all;
    }));
  std::vector<Json> requests;
  for (int i = 0; i < kThreads * kEach; ++i) {
    auto req = peer->read_json();
    ASSERT_TRUE(req);
    requests.push_back(*req);
  }
  std::set<std::uint64_t> ids;
  for (const auto& r : requests) ids.insert(r["id"].get<std::uint64_t>());
  EXPECT_EQ(ids.size(), requests.size());
  for (auto it = requests.rbegin(); it != requests.rend(); ++it)
    ASSERT_TRUE(peer->send_json({{"id", (*it)["id"]}, {"ok", true}, {"result", (*it)["js"]}}));
  for (auto& c : callers) EXPECT_TRUE(c.get());
}

// A waiting caller is woken by whatever the session's peer sends: frames that are not its answer
// (a keepalive without an id, a ping, a late answer to another request) leave it waiting, and its
// own answer, coming after them, still reaches it at once.
TEST_F(RelayTest, AWaiterWokenByOtherFramesGetsItsOwnAnswerAtOnce) {
  options_.reply_timeout = std::chrono::seconds(10);
  start();
  auto peer = paired();
  auto waiting = send_async({{"op", "show"}, {"tabId", 3}});
  auto req = peer->read_json();
  ASSERT_TRUE(req);
  EXPECT_TRUE(peer->send_json({{"op", "keepalive"}}));
  EXPECT_TRUE(peer->send_ping());
  EXPECT_TRUE(peer->send_json({{"id", (*req)["id"].get<std::uint64_t>() + 1000}, {"ok", true}}));
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  auto sent = std::chrono::steady_clock::now();
  EXPECT_TRUE(peer->send_json({{"id", (*req)["id"]}, {"ok", true}, {"result", "mine"}}));
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
  auto answer = waiting.get();
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(*answer, Json("mine"));
}

// Requests far larger than the socket's buffers, from several threads, while the peer does not
// read, then pings and reads while more requests come: every frame (the relay's pong among them)
// must reach it whole.
TEST_F(RelayTest, LargeRequestsToASlowReaderArriveWholeWithThePongAmongThem) {
  options_.reply_timeout = std::chrono::seconds(10);
  start();
  auto peer = paired();
  constexpr int kEarly = 12, kLate = 4;
  constexpr std::size_t kSize = 1 << 20;  // twelve of them outgrow the socket buffers
  auto script = [&](int n) { return std::string(kSize, static_cast<char>('a' + n)); };
  std::vector<std::future<Result<Json>>> callers;
  for (int n = 0; n < kEarly; ++n) callers.push_back(send_async({{"op", "eval"}, {"tabId", 1}, {"js", script(n)}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the socket fills; the rest queues
  ASSERT_TRUE(peer->send_ping());
  std::set<char> seen;
  for (int i = 0; i < kEarly + kLate; ++i) {
    auto req = peer->read_json();
    ASSERT_TRUE(req && req->is_object()) << "frame " << i;
    const auto& js = (*req)["js"].get_ref<const std::string&>();
    ASSERT_EQ(js.size(), kSize);
    EXPECT_EQ(js.find_first_not_of(js[0]), std::string::npos);
    seen.insert(js[0]);
    ASSERT_TRUE(peer->send_json({{"id", (*req)["id"]}, {"ok", true}, {"result", std::string(1, js[0])}}));
    if (i == 0)  // these meet a writer busy with the queue
      for (int n = kEarly; n < kEarly + kLate; ++n)
        callers.push_back(send_async({{"op", "eval"}, {"tabId", 1}, {"js", script(n)}}));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kEarly + kLate));
  for (int n = 0; n < kEarly + kLate; ++n) {
    auto r = callers[static_cast<std::size_t>(n)].get();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, Json(std::string(1, static_cast<char>('a' + n))));
  }
  EXPECT_TRUE(bridge_->connected());
}

TEST_F(RelayTest, ANewerSessionOfTheLinkedBrowserReplacesTheOlderQuietly) {
  start();
  auto first = paired("chrome");
  bridge_->with_tabs([](std::vector<TabRecord>& tabs) { tabs.push_back({"c-1", "http://a/", "", 7}); });
  auto second = paired("edge", link_key_);  // another kind: the table is emptied
  EXPECT_EQ(bridge_->with_tabs([](std::vector<TabRecord>& tabs) { return tabs.size(); }), 0u);
  EXPECT_EQ(*app_.wait_for("browser-extension-status", 2), R"({"browser":"Edge","connected":true})");
  first->drop();  // the replaced one ending announces nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(bridge_->connected());
  EXPECT_FALSE(app_.wait_for("browser-extension-status", 3, std::chrono::milliseconds(100)));
}

TEST_F(RelayTest, NoSessionAnswersTheNotLinkedSentence) {
  start();
  auto r = bridge_->send_op({{"op", "list"}});
  EXPECT_EQ(r.error().message, std::string(kNoSessionText));
}

TEST_F(RelayTest, BusyPortAnswersThePortSentenceAndRetries) {
  start();
  RelayOptions clash = options_;
  clash.port = port();
  Bridge other(io_, clash);
  auto r = other.ensure_relay(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Corvu OS couldn't open its browser connection \u2014 port " + std::to_string(port()) +
                                   " on this computer is already in use, usually by another copy of Corvu OS. Quit "
                                   "the other copy (or whatever is holding the port) and try again.");
  EXPECT_FALSE(other.ensure_relay(nullptr).ok());  // tried again, not remembered as started
}

// The start-up task and the first pairing-code command start the relay at the same moment:
// neither answers before the relay listens, so a browser given the code is never refused.
TEST_F(RelayTest, TwoStartsAtOnceEachAnswerOnceTheRelayListens) {
  for (int round = 0; round < 200; ++round) {
    bridge_ = std::make_unique<Bridge>(io_, options_);
    std::atomic<int> waiting{2};
    std::array<std::uint16_t, 2> port_at_answer{};
    std::array<std::thread, 2> starters;
    for (std::size_t i = 0; i < starters.size(); ++i)
      starters[i] = std::thread([&, i] {
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
        }
        auto code = bridge_->ensure_relay(&app_);
        port_at_answer[i] = code.ok() ? bridge_->bound_port() : 0;
      });
    for (auto& t : starters) t.join();
    ASSERT_NE(port_at_answer[0], 0) << "round " << round;
    ASSERT_NE(port_at_answer[1], 0) << "round " << round;
  }
}

TEST_F(RelayTest, SecurityFigures) {
  options_.bad_code_backoff = std::chrono::minutes(5);
  start();
  // Upgrades that a web page (or a rebinding host) could make are refused before the upgrade.
  struct Case {
    const char* what;
    ScriptedPeer::Upgrade up;
  };
  const Case refused[] = {
      {"https origin", {"https://example.com", ""}},
      {"null origin", {"null", ""}},
      {"no origin", {"", ""}},
      {"rebinding host", {std::string(testing::kTestExtensionOrigin), "evil.example:" + std::to_string(port())}},
      {"malformed extension id", {"chrome-extension://x", ""}},
      {"another extension", {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", ""}},
  };
  int refused_count = 0;
  for (const auto& c : refused) {
    ScriptedPeer peer;
    auto outcome = peer.connect(port(), c.up);
    EXPECT_NE(outcome, "") << c.what;
    if (!outcome.empty()) ++refused_count;
  }
  std::printf("[figures] hostile upgrades refused: %d of %zu (%.0f %%)\n", refused_count, std::size(refused),
              100.0 * refused_count / std::size(refused));

  // Code guesses: after three wrong ones every hello is refused for the back-off period, and
  // every refusal from then on says so, whatever the code: the sentence tells nothing about it.
  int accepted = 0;
  int told_wrong = 0;
  int tried = 0;
  const int guesses = 10'000;
  for (int i = 0; i < guesses; ++i) {
    char guess[8];
    std::snprintf(guess, sizeof guess, "%06d", i * 97 % 1'000'000);
    if (code_ == guess) continue;
    ScriptedPeer peer;
    if (!peer.connect(port()).empty()) continue;
    peer.send_json({{"op", "hello"}, {"code", guess}});
    auto f = peer.read(std::chrono::seconds(2));
    if (!f.error) ++accepted;  // a paired relay sends the tab sync's "list"
    if (peer.close_text() == kBadCodeText) ++told_wrong;
    if (++tried > 3) {
      EXPECT_EQ(peer.close_text(), std::string(kBackoffText)) << guess;
    }
  }
  std::printf("[figures] code guesses accepted: %d of %d\n", accepted, guesses);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(told_wrong, 3);
  EXPECT_FALSE(bridge_->connected());

  // The right code is refused too while backing off, with its own sentence.
  ScriptedPeer late;
  ASSERT_EQ(late.connect(port()), "");
  late.send_json({{"op", "hello"}, {"code", code_}});
  late.read();
  EXPECT_EQ(late.close_code(), 1008);
  EXPECT_EQ(late.close_text(), std::string(kBackoffText));
}

// Only the product's own extension id is admitted, and no setting opens the relay to any id.
TEST(RelayAdmission, OnlyTheListedExtensionIdsUpgrade) {
  const std::string host = "127.0.0.1:47831";
  const std::string ours = "chrome-extension://" + std::string(kCorvuExtensionId);
  struct Case {
    std::string origin;
    std::vector<std::string> allowed;
    bool admitted;
  };
  const Case cases[] = {
      {ours, RelayOptions{}.allowed_extension_ids, true},
      {ours + "/", RelayOptions{}.allowed_extension_ids, true},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", RelayOptions{}.allowed_extension_ids, false},
      {ours, {}, false},  // an empty list admits nothing
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", {"abcdefghijklmnopabcdefghijklmnop"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(upgrade_allowed(c.origin, host, "127.0.0.1", 47831, c.allowed), c.admitted) << c.origin;
  auto configured = configured_extension_ids();
  EXPECT_NE(std::find(configured.begin(), configured.end(), std::string(kCorvuExtensionId)), configured.end());
}

TEST_F(RelayTest, IdlePairingIsPingedAndHolds) {
  // An hour of quiet at the real 20 s interval is 180 pings; here they come every 20 ms.
  options_.keepalive_interval = std::chrono::milliseconds(20);
  start();
  auto peer = paired();
  auto served = std::async(std::launch::async, [&] {
    auto req = peer->read_json(std::chrono::seconds(90));
    if (req) peer->send_json({{"id", (*req)["id"]}, {"ok", true}, {"result", "still here"}});
    return req.has_value();
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (peer->pings() < 180 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(peer->pings(), 180);
  EXPECT_TRUE(bridge_->connected());
  auto r = bridge_->send_op({{"op", "current"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, "still here");
  EXPECT_TRUE(served.get());
  int statuses = 0;
  for (const auto& e : app_.events())
    if (e.name == "browser-extension-status") ++statuses;
  EXPECT_EQ(statuses, 1) << "connected once, never dropped";
}

// One answer over the limit fails only its own request: the session stays linked, the rest of the
// oversized frame is dropped, and the next request is answered. A frame without a readable id is
// dropped the same way.
TEST_F(RelayTest, OversizedAnswerFailsOnlyItsOwnRequest) {
  options_.reply_timeout = std::chrono::seconds(10);
  start();
  auto peer = paired();
  std::thread extension([&] {
    int n = 0;
    peer->serve([&](const Json& req) -> std::optional<Json> {
      if (n++ == 0) {
        // 2 MiB of title, as a page with a huge title would give, then garbage of the same size.
        Json huge = {{"id", req["id"]}, {"ok", true}, {"result", std::string(2 << 20, 't')}};
        peer->send_text(huge.dump());
        peer->send_text(std::string(2 << 20, 'x'));
        return std::nullopt;
      }
      return Json{{"id", req["id"]}, {"ok", true}, {"result", "small"}};
    });
  });
  auto big = bridge_->send_op({{"op", "eval"}, {"tabId", 1}, {"js", "document.title"}});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message, std::string(kTooLargeText));
  auto next = bridge_->send_op({{"op", "eval"}, {"tabId", 1}, {"js", "1"}});
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(*next, "small");
  EXPECT_TRUE(bridge_->connected());
  int statuses = 0;
  for (const auto& e : app_.events())
    if (e.name == "browser-extension-status") ++statuses;
  EXPECT_EQ(statuses, 1) << "the session never dropped";
  peer->drop();
  extension.join();
}

}  // namespace
}  // namespace corvu::browser_bridge
