// The chromium_* commands against a scripted extension: what they send, in which order they
// check, and how they read the answers.

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/json_limits.h"

#include "browser_bridge/bridge.h"
#include "browser_bridge/commands.h"
#include "browser_bridge/page_scripts.h"
#include "browser_bridge/relay_peer.h"
#include "support/temp_dir.h"

namespace corvu::browser_bridge {
namespace {

using testing::ScriptedPeer;

// Runs a real Bridge on its own I/O threads, with a scripted extension connected to it from
// another thread. Commands are called on the test's thread; the requests they cause and the
// permission prompts they raise are recorded for comparison. mutex_ guards both lists.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The guard keeps io_.run() from returning while there is nothing to do, so it has to exist
    // before the threads start.
    guard_.emplace(io_.get_executor());
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    RelayOptions options;
    // Port 0 lets the system choose a free port; pair() asks the bridge which one it got.
    options.port = 0;
    options.bridge_file = dir_.path() / "browser_bridge.json";
    options.reply_timeout = std::chrono::seconds(5);
    bridge_ = std::make_unique<Bridge>(io_, options);
    // The pairing code that pair() later presents in its hello.
    code_ = *bridge_->ensure_relay(&app_);
    // Allows everything and records one line per prompt, such as "chrome: Reading a page for
    // Nova"; without an actor the " for ..." part is left off.
    hooks_.browser_grant = [this](shell::AppHandle*, BrowserKind kind, const std::string& action,
                                  const std::optional<std::string>& actor) -> Result<void> {
      std::lock_guard lock(mutex_);
      gated_.push_back(std::string(executable_name(kind)) + ": " + action + (actor ? " for " + *actor : ""));
      return ok();
    };
    // Short bounds keep the tests quick: a page that never finishes loading is given up after 300
    // ms, with 20 ms between probes.
    hooks_.load_wait = std::chrono::milliseconds(300);
    hooks_.load_poll = std::chrono::milliseconds(20);
  }
  // The order matters. Dropping the peer ends serve(), so the extension thread can be joined; the
  // bridge then goes while the I/O threads still run, and only after that are they stopped and
  // joined. Tests that never paired have neither a peer nor an extension thread, hence the two
  // checks.
  void TearDown() override {
    if (peer_) peer_->drop();
    if (extension_.joinable()) extension_.join();
    bridge_.reset();
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  // Pairs a scripted extension that records each request and answers with `answer`.
  void pair(std::function<Json(const Json&)> answer, std::string browser = "chrome") {
    peer_ = std::make_unique<ScriptedPeer>();
    // An empty string means connected. A failed ASSERT here leaves only pair(), not the calling
    // test.
    ASSERT_EQ(peer_->connect(bridge_->bound_port()), "");
    ASSERT_TRUE(peer_->send_json({{"op", "hello"}, {"code", code_}, {"browser", browser}}));
    // The answer callback runs on this thread, so counters and scripted values it captures are
    // touched from there. Tests change or read them between commands, when no request is waiting
    // for an answer.
    extension_ = std::thread([this, answer = std::move(answer)] {
      peer_->serve([&](const Json& req) -> std::optional<Json> {
        // Answered before the recording below, so link requests do not appear in requests().
        if (req["op"] == "link") return Json{{"id", req["id"]}, {"ok", true}};  // the pairing's key
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(req.dump());
        }
        // This first list does not reach the answer callback, so a test that steps through its
        // answers by index starts with its own first command.
        if (req["op"] == "list" && first_list_) {  // the session's own tab sync
          first_list_ = false;
          return Json{{"id", req["id"]}, {"ok", true}, {"result", Json::array()}};
        }
        Json reply = answer(req);
        // Scripted answers leave the id out; it is copied from the request here.
        reply["id"] = req["id"];
        return reply;
      });
    });
    // Waits up to 200 times 5 ms, one second, for both the connection and the first list request.
    for (int i = 0; i < 200 && (!bridge_->connected() || first_list_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // first_list_ turns false before the reply has even been sent, so the loop above does not show
    // that the bridge has processed it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the tab sync applies its answer
    std::lock_guard lock(mutex_);
    // Drops the tab sync's request, so tests count only what their own commands send.
    requests_.clear();
  }

  // Calls the command directly and returns once it has its result, so requests() can be read
  // straight afterwards. hooks_ is passed on each call, which lets a test change it after pairing.
  cmd::CommandResult run(const std::string& name, Json args = Json::object()) {
    cmd::Call call{name, cmd::CallArgs(std::move(args)), &app_};
    return run_browser_command(*bridge_, hooks_, call);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> gated() {
    std::lock_guard lock(mutex_);
    return gated_;
  }
  static Json ok_result(Json result) { return Json{{"ok", true}, {"result", std::move(result)}}; }
  // Opens a page in the foreground and returns its handle. Since it returns a value it cannot use
  // ASSERT; a failed open is reported and gives an empty handle.
  std::string open(const std::string& url, std::string owner = "") {
    Json args = {{"url", url}, {"background", false}};
    if (!owner.empty()) args["owner"] = owner;
    auto r = run("chromium_open_page", args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? (*r)["handle"].get<std::string>() : "";
  }

  testing::TempDir dir_;
  // Declared before the guard and the bridge, so it is destroyed after them.
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  testing::RecordingApp app_;
  std::unique_ptr<Bridge> bridge_;
  std::string code_;
  BrowserCommandHooks hooks_;
  std::unique_ptr<ScriptedPeer> peer_;
  std::thread extension_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> gated_;
  // Atomic because pair() polls it without the lock while the extension thread clears it.
  std::atomic<bool> first_list_{true};
  // Handed out by the answer callbacks, so the first tab opened in a test is 100, the next 101.
  int next_tab_ = 100;
};

TEST_F(CommandsTest, WithoutAnExtensionEveryGatedCommandAnswersNotLinked) {
  // The handle was never issued, yet the answer is about the missing link: that check comes before
  // the handle is looked up.
  for (const char* name : {"chromium_navigate", "chromium_read_page", "chromium_list_tabs", "chromium_current_page"}) {
    auto r = run(name, {{"handle", "c-1"}, {"url", "http://x/"}});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().message, std::string(kNoSessionText)) << name;
  }
  // The link is also checked before the prompt, so nobody is asked to allow a step that no browser
  // could carry out.
  EXPECT_TRUE(gated().empty());
  // The code must be available without a link, since an extension needs it to pair.
  auto code = run("chromium_pairing_code");
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(code->get<std::string>(), code_);
}

TEST_F(CommandsTest, OpenSendsACompactSortedRequestAndRecordsTheTab) {
  pair([this](const Json&) { return ok_result({{"tabId", next_tab_++}}); });
  auto r = run("chromium_open_page", {{"url", " HTTPS://a.test/x "}, {"background", false}});
  ASSERT_TRUE(r.ok());
  // The scheme is matched without regard to case or surrounding spaces, but the address is passed
  // on as given: the double spaces are the sentence's own plus the address's.
  EXPECT_EQ((*r)["result"], "Opened  HTTPS://a.test/x  \u2014 front and center");
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The bridge picks the id, so it is read from the request and put into the expected text.
  std::uint64_t id = Json::parse(reqs[0])["id"];
  EXPECT_EQ(reqs[0], R"({"foreground":true,"id":)" + std::to_string(id) +
                         R"(,"op":"open","owner":"","url":" HTTPS://a.test/x "})");
  EXPECT_EQ(gated(), std::vector<std::string>{"chrome: Opening  HTTPS://a.test/x "});
  auto back = run("chromium_open_page", {{"url", "http://b.test/"}, {"background", true}, {"owner", "ada"}});
  EXPECT_EQ((*back)["result"], "Opened http://b.test/ in the background");
  // The card names the companion the command carried: its actor, else the owner of the tab.
  std::string handle = (*back)["handle"];
  (void)run("chromium_read_page", {{"handle", handle}, {"actor", "Nova"}});
  (void)run("chromium_show_tab", {{"handle", handle}, {"owner", "ada"}});
  (void)run("chromium_close_tab", {{"handle", handle}, {"owner", ""}});
  // Reading names Nova although ada owns the tab, because the actor goes first. Closing names
  // nobody: an empty owner in the command counts as none, and the tab's recorded owner is not used
  // instead.
  EXPECT_EQ(gated(),
            (std::vector<std::string>{"chrome: Opening  HTTPS://a.test/x ", "chrome: Opening http://b.test/ for ada",
                                      "chrome: Reading a page for Nova", "chrome: Showing a page for ada",
                                      "chrome: Closing a tab"}));
  auto tabs = run("chromium_list_tabs", {{"owner", "ada"}});
  // The scripted list answer is {"tabId":..} objects; here the extension answers with the open result.
  ASSERT_TRUE(tabs.ok());
}

TEST_F(CommandsTest, OtherSchemesAreRefusedWithNothingSent) {
  pair([](const Json&) { return ok_result(nullptr); });
  // The last address has the right scheme but a single slash, so it is refused as well.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "chrome://settings", "ftp://x/", "http:/x"}) {
    auto r = run("chromium_open_page", {{"url", url}, {"background", false}});
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().message, "Only http(s) pages are opened \u2014 no custom schemes.") << url;
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(CommandsTest, OpenNeedsAnIntegerTabId) {
  // A floating-point 17.0, a string and a missing id are all refused; no conversion is tried. A
  // negative integer is accepted, as the final open shows.
  Json answers = Json::array({Json{{"tabId", 17.0}}, Json{{"tabId", "17"}}, Json::object(), Json{{"tabId", -3}}});
  std::size_t at = 0;
  pair([&](const Json&) { return ok_result(answers[at++]); });
  for (int i = 0; i < 3; ++i) {
    auto r = run("chromium_open_page", {{"url", "http://a/"}, {"background", false}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "The browser did not report a tab.");
  }
  auto handle = open("http://a/");
  EXPECT_EQ(*bridge_->tab_id_for_handle(handle), -3);
}

TEST_F(CommandsTest, ListingReconcilesReplacedAndClosedTabs) {
  // Still null during the opens; the test sets it before each listing.
  Json list_answer;
  pair([&](const Json& req) {
    if (req["op"] == "open") return ok_result({{"tabId", next_tab_++}});
    return ok_result(list_answer);
  });
  auto a = open("http://a/", "x");  // tab 100
  auto b = open("http://b/");       // tab 101
  auto c = open("http://c/", "x");  // tab 102
  // Tab 9 takes the place of tab 100, so handle a stays valid and now leads to 9 with the new
  // address. Tab 101 is not listed, so b is forgotten. Tab 102 reports a null address and keeps
  // the one it was opened with.
  list_answer = Json::array(
      {Json{{"tabId", 9}, {"replaces", 100}, {"url", "http://a2/"}}, Json{{"tabId", 102}, {"url", nullptr}}});
  auto mine = run("chromium_list_tabs", {{"owner", "x"}});
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(mine->dump(),
            R"([{"handle":")" + a + R"(","url":"http://a2/"},{"handle":")" + c + R"(","url":"http://c/"}])");
  EXPECT_EQ(*bridge_->tab_id_for_handle(a), 9);
  EXPECT_EQ(bridge_->tab_id_for_handle(b).error().message, std::string(kTabGoneText));
  list_answer = Json::object();  // not an array: nothing changes
  // Without an owner the listing covers all remaining tabs, here a and c.
  EXPECT_EQ(run("chromium_list_tabs")->size(), 2u);
  // Unlike the object before it, an empty array is a real answer: no tabs are left, so the handles
  // go.
  list_answer = Json::array();
  EXPECT_EQ(run("chromium_list_tabs")->size(), 0u);
}

TEST_F(CommandsTest, ShowChecksTheOwnerAndCloseForgetsTheTab) {
  pair([&](const Json& req) {
    if (req["op"] == "open") return ok_result({{"tabId", next_tab_++}});
    return ok_result(nullptr);
  });
  auto mine = open("http://a/", "A");
  auto nobody = open("http://b/");
  // Owners are compared with case, so "a" is not "A". A tab without an owner is refused to a named
  // companion too.
  for (const auto& h : {mine, nobody}) {
    auto r = run("chromium_show_tab", {{"handle", h}, {"owner", "a"}});
    EXPECT_EQ(r.error().message, "That tab belongs to a different companion \u2014 list your own tabs and try again.");
  }
  EXPECT_EQ(run("chromium_show_tab", {{"handle", mine}, {"owner", "A"}})->get<std::string>(), "It's on screen.");
  EXPECT_EQ(run("chromium_show_tab", {{"handle", nobody}})->get<std::string>(), "It's on screen.");
  // Closing without an owner is allowed even for an owned tab. The handle is dropped with it, so a
  // second close finds no tab, while the other handle keeps working.
  EXPECT_EQ(run("chromium_close_tab", {{"handle", mine}})->get<std::string>(), "Closed.");
  EXPECT_EQ(run("chromium_close_tab", {{"handle", mine}}).error().message, std::string(kTabGoneText));
  EXPECT_EQ(run("chromium_navigate", {{"handle", nobody}, {"url", "http://c/"}})->get<std::string>(), "Navigating.");
}

TEST_F(CommandsTest, ViewportIsClampedBeforeItIsSent) {
  pair([&](const Json& req) {
    if (req["op"] == "open") return ok_result({{"tabId", next_tab_++}});
    // The command's reply is this text, read from the page after the resize, rather than the
    // answer to the resize itself.
    if (req["op"] == "eval") return ok_result(R"({"ok":true,"width":320,"height":2400})");
    return ok_result(nullptr);
  });
  auto h = open("http://a/");
  auto r = run("chromium_set_viewport", {{"handle", h}, {"width", 100}, {"height", 3000}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->get<std::string>(), R"({"ok":true,"width":320,"height":2400})");
  auto reqs = requests();
  // The probe is the last request, so the resize is the one before it. Width 100 was raised to 320
  // and height 3000 lowered to 2400 before sending.
  Json resize = Json::parse(reqs[reqs.size() - 2]);
  EXPECT_EQ(resize["op"], "resize");
  EXPECT_EQ(resize["width"], 320);
  EXPECT_EQ(resize["height"], 2400);
  EXPECT_EQ(Json::parse(reqs.back())["js"], std::string(kViewportProbe));
}

TEST_F(CommandsTest, StorageScriptsAreRefusedBeforeAnythingRuns) {
  // Matching ignores case and spacing and covers bracket access with any quote style. U+212A, the
  // Kelvin sign, lowercases to k, and U+3000 is a wide space. When a script touches both kinds, as
  // in the indexedDB row, cookies are the one named.
  const char* refused[][2] = {
      {"Document . Cookie", "cookies"},
      {"window['localStorage'].x", "site storage"},
      {"document.coo\u212Aie", "cookies"},
      {"document[`cookie`]", "cookies"},
      {"indexedDB.open('x'); document.cookie", "cookies"},
      {"SESSIONSTORAGE", "site storage"},
      {"document\u3000.cookie", "cookies"},
  };
  for (const auto& row : refused) {
    // No extension is paired here, so getting the storage refusal shows that the script is
    // examined before the link.
    auto r = run("chromium_evaluate", {{"handle", "c-1"}, {"script", row[0]}});
    ASSERT_FALSE(r.ok()) << row[0];
    EXPECT_EQ(r.error().message, storage_refusal(row[1])) << row[0];
  }
  // The word alone is not enough: a variable named cookie is ordinary code.
  EXPECT_FALSE(script_touches_storage("const cookie = 1; cookieJar.push(cookie)"));
  EXPECT_TRUE(gated().empty());
}

TEST_F(CommandsTest, TargetlessCommandsAreRefusedBeforeTheRelay) {
  // Again nothing is paired, so these sentences must come before the link check. The value passed
  // along leaves the missing target as the only thing wrong with the select.
  const std::pair<const char*, const char*> cases[] = {
      {"chromium_click", "Give an element ref, a selector, or the visible text to click."},
      {"chromium_hover", "Give an element ref, a selector, or the visible text to hover over."},
      {"chromium_select", "Give an element ref or a selector for the dropdown."},
  };
  for (const auto& [name, sentence] : cases) {
    auto r = run(name, {{"handle", "c-1"}, {"value", "v"}});
    EXPECT_EQ(r.error().message, sentence) << name;
  }
  EXPECT_EQ(run("chromium_press_keys", {{"handle", "c-1"}, {"keys", Json::array()}}).error().message,
            "Give at least one key to press.");
  // The fields arrive as JSON text; this one parses, but to an object instead of an array.
  EXPECT_EQ(run("chromium_fill", {{"handle", "c-1"}, {"fields", "{\"a\":1}"}}).error().message,
            "fields must be a JSON array of {selector, value}.");
  // 200,000 levels deep: refused as too deep, before any browser step, and the program lives on.
  EXPECT_EQ(run("chromium_fill", {{"handle", "c-1"}, {"fields", std::string(200000, '[') + std::string(200000, ']')}})
                .error()
                .message,
            json_too_deep_sentence());
  // The action is compared with case, so "Accept" is refused.
  EXPECT_EQ(run("chromium_handle_dialog", {{"handle", "c-1"}, {"action", "Accept"}}).error().message,
            "action must be \"accept\" or \"dismiss\".");
}

TEST_F(CommandsTest, WaitForLoadReadsTheReadyField) {
  int probes = 0;
  pair([&](const Json& req) {
    if (req["op"] == "open") return ok_result({{"tabId", next_tab_++}});
    ++probes;
    // The title says "complete" but the document is still loading: not loaded.
    return ok_result(R"({"ready":"loading","title":"\"complete\"","url":"http://a/"})");
  });
  auto h = open("http://a/");
  auto r = run("chromium_wait_for_load", {{"handle", h}});
  ASSERT_TRUE(r.ok());
  // Running out of time is not an error: the command succeeds with the last state it saw, and the
  // caller reads from ready that loading goes on.
  EXPECT_EQ(Json::parse(r->get<std::string>())["ready"], "loading");
  // More than one probe shows that the quoted word in the title did not end the wait.
  EXPECT_GT(probes, 1);
}

TEST_F(CommandsTest, TrustedClickFollowsAFailedSyntheticClick) {
  pair([&](const Json& req) {
    if (req["op"] == "open") return ok_result({{"tabId", next_tab_++}});
    if (req["op"] == "eval") {
      std::string js = req["js"];
      // The synthetic click is recognised by its el.click() call. Its failure makes the command
      // run a second script, which finds the element's position and label.
      if (js.find("el.click()") != std::string::npos) return ok_result(R"({"ok":false,"error":"no element matched"})");
      return ok_result(R"({"ok":true,"x":412,"y":88,"label":"Go"})");
    }
    return ok_result(nullptr);
  });
  auto h = open("http://a/");
  auto r = run("chromium_click", {{"handle", h}, {"text", "go"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->get<std::string>(), R"({"clicked":"Go","ok":true,"via":"trusted click"})");
  auto reqs = requests();
  // The coordinates are sent as floating-point numbers, so 412 becomes 412.0. The label from the
  // position script ends up as "clicked" in the reply.
  EXPECT_NE(reqs.back().find(R"("op":"trusted_click","tabId":100,"x":412.0,"y":88.0)"), std::string::npos);
}

TEST_F(CommandsTest, CurrentPageNeedsAUrlAndKnowsOldExtensions) {
  // One answer per call below: an extension that does not know the command, a browser with no
  // address to report, and a page without a title, which is returned as an empty string.
  std::vector<Json> answers = {Json{{"ok", false}, {"error", "Unknown command: current"}}, ok_result({{"url", ""}}),
                               ok_result({{"url", "http://x/"}})};
  std::size_t at = 0;
  pair([&](const Json&) { return answers[at++]; }, "brave");
  EXPECT_NE(run("chromium_current_page").error().message.find("1.1.2 or newer"), std::string::npos);
  EXPECT_EQ(run("chromium_current_page").error().message, "Brave has no page open in front.");
  EXPECT_EQ(run("chromium_current_page")->dump(), R"({"browser":"Brave","url":"http://x/","title":""})");
}

// Frames the extension reaches are read in their own documents: their rows follow the page's, with
// refs naming the frame, and a fill by such a ref goes to that frame with the plain ref.
TEST_F(CommandsTest, FramesAreReadAndFilledInTheirOwnDocuments) {
  pair([this](const Json& req) {
    if (req["op"] == "open") return ok_result({{"tabId", 5}});
    if (req["op"] == "frames") return ok_result(Json::array({Json{{"frameId", 9}, {"url", "http://b.test/form"}}}));
    // An eval without a frameId is meant for the page itself and falls through to the last answer.
    if (req["op"] == "eval" && req.value("frameId", 0) == 9) {
      std::string js = req["js"];
      if (js.find("__fields") != std::string::npos) {
        // The script sent to the frame must carry the plain ref_1, since the f9: prefix means
        // nothing inside that document.
        EXPECT_NE(js.find(R"([{"ref":"ref_1","value":"Lyon"}])"), std::string::npos);
        return ok_result(R"([{"selector":"ref_1","ok":true}])");
      }
      return ok_result(
          R"({"title":"Form","url":"http://b.test/form","ready":"complete","text":"Address","elements":[{"ref":"ref_1","tag":"input","text":"City","selector":"#city"}],"note":"n"})");
    }
    return ok_result(
        R"({"title":"Top","url":"http://a.test/","ready":"complete","text":"Checkout","elements":[{"ref":"ref_1","tag":"a","text":"Home","selector":"a"}],"note":"n"})");
  });
  std::string h = open("http://a.test/");
  auto read = run("chromium_read_page", {{"handle", h}});
  ASSERT_TRUE(read.ok()) << read.error().message;
  // Both documents number their elements from ref_1, so the frame's ref becomes f9:ref_1 to keep
  // the two apart. Its text follows the page's under a line with the frame's address, and its row
  // gains a "frame" field.
  EXPECT_EQ(
      read->get<std::string>(),
      R"({"title":"Top","url":"http://a.test/","ready":"complete","text":"Checkout\n\n[frame http://b.test/form]\nAddress",)"
      R"("elements":[{"ref":"ref_1","tag":"a","text":"Home","selector":"a"},)"
      R"({"ref":"f9:ref_1","tag":"input","text":"City","selector":"#city","frame":"http://b.test/form"}],"note":"n"})");
  auto filled = run("chromium_fill", {{"handle", h}, {"fields", R"([{"ref":"f9:ref_1","value":"Lyon"}])"}});
  ASSERT_TRUE(filled.ok()) << filled.error().message;
  // The frame answered for ref_1; the prefix is put back so the caller sees the ref it gave.
  EXPECT_EQ(filled->get<std::string>(), R"([{"selector":"f9:ref_1","ok":true}])");
}

// A dialog that holds the page is answered through the extension, then the page is armed; the
// answered one comes first among those seen. Waiting for a held page ends at once.
TEST_F(CommandsTest, AHeldDialogIsAnsweredFirstAndEndsTheWait) {
  const std::string held =
      "A JavaScript alert dialog is open on this page (\"Hi\") \u2014 answer it with "
      "handle_dialog, then try again.";
  std::atomic<bool> open_dialog{true};
  pair([&](const Json& req) {
    if (req["op"] == "open") return ok_result({{"tabId", 6}});
    if (req["op"] == "dialog") {
      EXPECT_EQ(req["accept"], false);
      open_dialog = false;
      return ok_result({{"type", "confirm"}, {"message", "Leave?"}, {"accepted", false}});
    }
    // While the dialog is open, any request other than open and dialog fails with this sentence,
    // as on a page that cannot run scripts.
    if (open_dialog) return Json{{"ok", false}, {"error", held}};
    return ok_result(R"({"ok":true,"armed":"dismiss","seen":[{"type":"alert","message":"later"}],"note":"n"})");
  });
  // Raised far above the two seconds allowed below, so a quick return can only come from the error
  // and not from the wait running out.
  hooks_.load_wait = std::chrono::seconds(10);
  std::string h = open("http://a.test/");
  auto begun = std::chrono::steady_clock::now();
  auto waited = run("chromium_wait_for_load", {{"handle", h}});
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message, held);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
  auto answered = run("chromium_handle_dialog", {{"handle", h}, {"action", "dismiss"}});
  ASSERT_TRUE(answered.ok()) << answered.error().message;
  // Two answers are merged: the confirm comes from the dialog request and the alert from the
  // arming script that follows it. Only the answered one carries "accepted".
  EXPECT_EQ(answered->get<std::string>(),
            R"({"ok":true,"armed":"dismiss","seen":[{"type":"confirm","message":"Leave?","accepted":false},)"
            R"({"type":"alert","message":"later"}],"note":"n"})");
}

}  // namespace
}  // namespace corvu::browser_bridge
