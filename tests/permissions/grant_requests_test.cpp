/*
 * Exercises the consent flow from a missing grant to the sentence the requester gets. A check that
 * finds no grant emits a card as an event on the app and blocks until the card is answered or the
 * time runs out. A listener plays the user: it takes the nonce from the event and hands it to
 * answer_grant_request(), along with the step that carries out an allow. The app handle is shared
 * by the whole process, so the startup test has to run before a fixture stores it, and each
 * fixture test sets its own listener and must leave no request pending.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "permissions/app_grants.h"
#include "permissions/grant_requests.h"
#include "permissions/granted_folders.h"
#include "platform/shell/headless/headless_app.h"
#include "temp_profile.h"
#include "workspace/folders.h"

namespace corvu::permissions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempProfile;

// Long enough never to pass in a test that answers; short where a test waits it out.
constexpr auto kLong = 10s;
constexpr auto kShort = 30ms;

// The process-wide handle is stored once and never replaced, so every test shares this app and
// sets its own listener.
shell::HeadlessApp& stored_app() {
  // The lambda runs on the first call only, which is what stores the handle just once. The app is
  // never deleted, so the stored pointer stays valid until the process ends.
  static shell::HeadlessApp* app = [] {
    auto* a = new shell::HeadlessApp();
    shell::store_app_handle(a);
    return a;
  }();
  return *app;
}

// The {} is filled with the display name by fill(). Tests compare these sentences in full, so a
// change of wording in the product has to be repeated here.
const std::string kNotNowFolder =
    "The user was asked on screen to allow access to the folder {} and chose \"Not now\", so this action did not "
    "run. Respect that \u2014 don't retry unless they change their mind, and never send them to Settings: the card "
    "is the way to allow it.";
const std::string kTimeoutApp =
    "Asked the user on screen to allow Corvu to control {} \u2014 still waiting on their click. Nothing was granted "
    "and this action did not run; once they allow it, try again. Don't send them to Settings: the card on their "
    "screen is the way to allow it.";
const std::string kExpired = "That permission request has expired or was already answered.";

// Takes the pattern by value, so the shared constants stay as they are, and replaces the first {}
// only. For a pattern without one, find() returns npos and replace() throws std::out_of_range.
std::string fill(std::string pattern, const std::string& value) {
  return pattern.replace(pattern.find("{}"), 2, value);
}

// An allow step that succeeds and records nothing, for tests that look only at how the request
// itself ends. No grant exists afterwards, so a later check would ask again.
Result<void> allow_without_effect(GrantKind, const std::string&, const std::string&) { return ok(); }

// Runs before anything stores the handle: folder checks refuse instead of asking.
TEST(ConsentBeforeStartup, FolderCheckNeedsTheAppHandle) {
  // A stored handle cannot be taken back, so if another test came first, as with a shuffled order,
  // this situation can no longer be produced and the test is skipped.
  if (shell::stored_app_handle() != nullptr) GTEST_SKIP() << "the handle was stored by an earlier test";
  auto dir = fs::temp_directory_path() / "corvu-grants-startup";
  fs::create_directories(dir);
  auto r = check_folder_grant((dir / "x.txt").string(), "write a file there", kShort);
  // Removed before the assertions, because a failing ASSERT returns from the test and would leave
  // the folder behind.
  fs::remove_all(dir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Consent cards are not available yet \u2014 the app is still starting.");
}

// Gives each test a prepared workspace and the shared app without a listener. The app outlives the
// test, so whatever a test attaches to it has to be detached again in TearDown.
class GrantRequestsTest : public TempProfile {
 protected:
  void SetUp() override {
    TempProfile::SetUp();
    workspace::ensure_workspace();
    app_ = &stored_app();
    app_->set_event_listener(nullptr);
  }
  void TearDown() override {
    // Listeners hold pointers or references to the fixture and to locals of the test. One left in
    // place would be called by the next test's events after those objects are gone.
    app_->set_event_listener(nullptr);
    set_browser_link_probe(nullptr);
    // A request has to drop its entry whether it was answered or timed out. One that stayed behind
    // would show up here, in the test that caused it.
    EXPECT_EQ(pending_grant_count(), 0u);
    TempProfile::TearDown();
  }
  // Answers every card as it is emitted.
  void answer_cards(bool allow, std::vector<std::string>* replies = nullptr, std::vector<OrderedJson>* seen = nullptr) {
    // Captures by value, which copies the two pointers but not the vectors behind them. The
    // caller's vectors therefore have to live until the last event has been delivered.
    app_->set_event_listener([=, this](const shell::RecordedEvent& e) {
      if (e.name != "corvu-grant-request") return;
      if (seen) seen->push_back(e.payload);
      // Uses the real allow step with the fixture's desktop, so an allowed card leaves an actual
      // grant behind, or fails for the same reasons as in the product.
      auto r = answer_grant_request(e.payload.at("nonce").get<std::string>(), allow,
                                    [this](GrantKind kind, const std::string& subject, const std::string& name) {
                                      return answer_grant_allow(*desktop_, kind, subject, name);
                                    });
      // One entry for each card: "" when the answer was accepted, otherwise the error returned to
      // the side that answered.
      if (replies) replies->push_back(r ? "" : r.error().message);
    });
  }
  shell::HeadlessApp* app_ = nullptr;
};

TEST_F(GrantRequestsTest, EventCarriesExactlyTheRequestKeys) {
  std::vector<OrderedJson> seen;
  app_->set_event_listener([&](const shell::RecordedEvent& e) {
    seen.push_back(e.payload);
    (void)answer_grant_request(e.payload.at("nonce").get<std::string>(), true, allow_without_effect);
  });
  ASSERT_TRUE(request_user_consent(*app_, GrantKind::app, "notepad", "Notepad", "type there", kLong, "Ada"));
  ASSERT_TRUE(request_user_consent(*app_, GrantKind::folder, "/f/Docs", "Docs", "read there", kLong, std::nullopt));
  ASSERT_EQ(seen.size(), 2u);

  auto keys = [](const OrderedJson& j) {
    std::vector<std::string> k;
    for (auto& [key, v] : j.items()) k.push_back(key);
    return k;
  };
  // Order is checked as well as presence. The first request names an actor and has seven keys; the
  // second has none and must leave the key out, not send it as null, which makes six.
  EXPECT_EQ(keys(seen[0]),
            (std::vector<std::string>{"nonce", "kind", "subject", "bundle_id", "display_name", "action", "actor"}));
  EXPECT_EQ(seen[0].at("kind"), "app");
  EXPECT_EQ(seen[0].at("bundle_id"), "notepad");
  EXPECT_EQ(seen[0].at("actor"), "Ada");
  // regex_match has to cover the whole string: a version 4 UUID in lower case, with 4 opening the
  // third group and 8, 9, a or b the fourth.
  EXPECT_TRUE(std::regex_match(seen[0].at("nonce").get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(keys(seen[1]),
            (std::vector<std::string>{"nonce", "kind", "subject", "bundle_id", "display_name", "action"}));
  // A folder has no bundle id, but the key is still sent, with an empty value.
  EXPECT_EQ(seen[1].at("bundle_id"), "");
  EXPECT_NE(seen[0].at("nonce"), seen[1].at("nonce"));
}

TEST_F(GrantRequestsTest, OutcomesAndTheirSentences) {
  struct Case {
    const char* name;
    GrantKind kind;
    std::optional<bool> answer;  // nullopt = nobody answers
    std::string sentence;        // "" = success
    std::optional<std::string> actor = std::nullopt;
  };
  // Without an actor the app sentence names Corvu; with one it names the companion. Pairing has
  // wording of its own for both outcomes, and the accessibility sentence leaves the display name
  // out.
  const Case cases[] = {
      {"allowed", GrantKind::folder, true, ""},
      {"not now", GrantKind::folder, false, fill(kNotNowFolder, "Docs")},
      {"time-out", GrantKind::app, std::nullopt, fill(kTimeoutApp, "Docs")},
      // The answer names the companion the card named.
      {"time-out for a companion", GrantKind::app, std::nullopt,
       "Asked the user on screen to allow Atlas to control Docs \u2014 still waiting on their click. Nothing was "
       "granted and this action did not run; once they allow it, try again. Don't send them to Settings: the card on "
       "their screen is the way to allow it.",
       "Atlas"},
      {"not now for a companion", GrantKind::app, false,
       "The user was asked on screen to allow Atlas to control Docs and chose \"Not now\", so this action did not "
       "run. Respect that \u2014 don't retry unless they change their mind, and never send them to Settings: the card "
       "is the way to allow it.",
       "Atlas"},
      {"pairing not now", GrantKind::pairing, false,
       "The user chose \"Not now\" on the Docs pairing card, so it is still not paired. Respect that \u2014 don't "
       "retry unless they change their mind."},
      {"pairing time-out", GrantKind::pairing, std::nullopt,
       "Docs is still not paired \u2014 the card on screen has the steps (install the extension, paste the code, "
       "press Pair). Nothing runs until it pairs."},
      {"accessibility not now", GrantKind::accessibility, false,
       "The user was asked on screen to turn on macOS Accessibility for Corvu OS and chose \"Not now\", so this "
       "action did not run. Respect that \u2014 don't retry unless they change their mind, and never send them to "
       "Settings: the card is the way to allow it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> nonces;
    app_->set_event_listener([&](const shell::RecordedEvent& e) {
      nonces.push_back(e.payload.at("nonce").get<std::string>());
      // With no answer in the row the listener just notes the nonce, and the request is left to
      // run into its time limit.
      if (c.answer) {
        EXPECT_TRUE(answer_grant_request(nonces.back(), *c.answer, allow_without_effect));
      }
    });
    // Answered rows get the long limit, so a slow machine cannot turn them into time-outs;
    // unanswered rows wait out the short one. The sentences show the display name "Docs", not the
    // subject "/x/Docs".
    auto r = request_user_consent(*app_, c.kind, "/x/Docs", "Docs", "look", c.answer ? kLong : kShort, c.actor);
    EXPECT_EQ(r ? std::string() : r.error().message, c.sentence);
    // One request raises one card. This is an ASSERT because nonces[0] is read next.
    ASSERT_EQ(nonces.size(), 1u);
    // The entry is gone: a (second) answer finds nothing.
    auto late = answer_grant_request(nonces[0], true, allow_without_effect);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, kExpired);
  }
}

TEST_F(GrantRequestsTest, OneAnswerReleasesEveryCardForTheSameSubject) {
  std::mutex m;
  std::vector<std::string> nonces;
  std::promise<void> both_raised;
  app_->set_event_listener([&](const shell::RecordedEvent& e) {
    // Both requests run on threads of their own and may raise their cards at the same moment, so
    // the list and its count need the lock. The promise is set exactly when the count reaches 2,
    // since setting it twice would throw.
    std::lock_guard lock(m);
    nonces.push_back(e.payload.at("nonce").get<std::string>());
    if (nonces.size() == 2) both_raised.set_value();
  });
  auto ask = [&](std::string subject) {
    // A request blocks until it is answered, so each one needs its own thread while the test
    // thread answers. The subject is captured by value because the parameter is gone once ask()
    // returns.
    return std::async(std::launch::async, [this, subject] {
      return request_user_consent(*app_, GrantKind::app, subject, "Notepad", "type", kLong, std::nullopt).ok();
    });
  };
  // The two subjects differ only in case and have to count as the same app.
  auto first = ask("Notepad");
  auto second = ask("notepad");
  // Both cards must be up before the answer is given; a card raised after it would have nobody to
  // release it and would wait out kLong. Once this returns both nonces are in the list, so it can
  // be read without the lock.
  both_raised.get_future().wait();
  ASSERT_TRUE(answer_grant_request(nonces[0], true, allow_without_effect));
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  // The other card's nonce is used up as well, although nobody answered that card directly.
  EXPECT_EQ(answer_grant_request(nonces[1], true, allow_without_effect).error().message, kExpired);
}

TEST_F(GrantRequestsTest, FailedAllowTellsTheRequesterWhy) {
  std::vector<std::string> replies;
  answer_cards(true, &replies);
  // The click says allow, but no link probe is set, so the allow step finds the browser unpaired.
  // The request then fails with the same sentence that the answering side gets.
  auto r = request_user_consent(*app_, GrantKind::pairing, "chrome", "Chrome", "pair", kLong, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Chrome is not paired yet.");
  EXPECT_EQ(replies, std::vector<std::string>{"Chrome is not paired yet."});

  // With a probe that reports a link, the same request and the same click succeed.
  set_browser_link_probe([] { return true; });
  EXPECT_TRUE(request_user_consent(*app_, GrantKind::pairing, "chrome", "Chrome", "pair", kLong, std::nullopt));
}

TEST_F(GrantRequestsTest, FolderCheckAsksForTheContainingFolder) {
  auto docs = outside("Docs");
  auto granted = outside("Granted");
  // Granted before the listener is attached, with no card involved, so the checks on this folder
  // start from an existing grant.
  grant_folder(granted.string(), "");
  std::vector<OrderedJson> seen;
  std::vector<std::string> replies;
  answer_cards(true, &replies, &seen);

  // Allowed already (an existing file, a file about to be made): no card.
  write(granted / "a.txt", "");
  EXPECT_TRUE(check_folder_grant((granted / "a.txt").string(), "read", kLong));
  EXPECT_TRUE(check_folder_grant((granted / "new.txt").string(), "write a file there", kLong));
  EXPECT_TRUE(seen.empty());

  // A missing file in an ungranted folder asks for the folder, and passes once it is allowed.
  auto r = check_folder_grant((docs / "new.txt").string(), "write a file there", kLong, "Nova");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].at("kind"), "folder");
  // The file does not exist yet, so the card asks for its folder, in canonical form. The display
  // name is just the last component of that path.
  EXPECT_EQ(seen[0].at("subject"), fs::canonical(docs).string());
  EXPECT_EQ(seen[0].at("display_name"), "Docs");
  EXPECT_EQ(seen[0].at("action"), "write a file there");
  EXPECT_EQ(seen[0].at("actor"), "Nova");  // the companion the write carried
  // The grant was stored for the folder, so later checks pass too, not just the call that asked.
  EXPECT_TRUE(is_path_allowed(docs.string()));
}

TEST_F(GrantRequestsTest, FolderCheckRefusals) {
  std::vector<OrderedJson> seen;
  std::vector<std::string> replies;
  answer_cards(true, &replies, &seen);
  const std::string unresolved = "That path is outside the folders you granted and could not be resolved.";
  write(home() / "notes.txt", "");
  // None of these has a folder that could be asked for. The one around notes.txt would be the home
  // folder itself, "/" and the bare name offer none, and the last path has a containing folder
  // that does not exist.
  const std::string paths[] = {(home() / "notes.txt").string(), home().string(), "/", "relative-name",
                               (base() / "missing" / "deeper" / "x").string()};
  for (const auto& p : paths) {
    auto r = check_folder_grant(p, "read", kLong);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message, unresolved) << p;
  }
  // The listener would have allowed any card, so the empty list shows that the refusals came
  // without asking.
  EXPECT_TRUE(seen.empty());

  // A sub-folder of the profile is asked for; a credential folder cannot be granted.
  auto ssh = home() / ".ssh";
  fs::create_directories(ssh);
  auto r = check_folder_grant((ssh / "config").string(), "read", kLong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "That folder cannot be granted \u2014 it is a protected location.");
  // The single reply shows that a card did go out for .ssh: the refusal comes from the allow step
  // and reaches both the answering side and the requester.
  EXPECT_EQ(replies, std::vector<std::string>{"That folder cannot be granted \u2014 it is a protected location."});
}

TEST_F(GrantRequestsTest, OwnConfigurationAndItsParentsRaiseNoCard) {
  std::vector<OrderedJson> seen;
  answer_cards(true, nullptr, &seen);
  const fs::path config = roaming_config();
  fs::create_directories(config / "sub");
  write(config / "workspace.json", read(config / "workspace.json"));
  const std::string own = "The companion cannot modify its own permissions or configuration.";
  // The rule reaches further than the files that exist: two of these lie in the configuration
  // folder without having been written. The last two sit in folders above it, where a grant for
  // the containing folder would cover the configuration as well.
  for (const auto& p : {config / "workspace.json", config / "browser_bridge.json", config / "sub" / "x.txt",
                        config.parent_path() / "other.txt", base() / "x.txt"}) {
    auto r = check_folder_grant(p.string(), "write a file there", kLong);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message, own) << p;
  }
  EXPECT_TRUE(seen.empty());
  // A refusal must not leave a grant behind either.
  EXPECT_TRUE(load_granted_folders().empty());
}

TEST_F(GrantRequestsTest, FolderCheckTimesOut) {
  auto docs = outside("Docs");
  // SetUp cleared the listener, so nobody answers the card and the short limit runs out.
  auto r = check_folder_grant((docs / "x").string(), "read", kShort);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "Asked the user on screen to allow access to the folder Docs \u2014 still waiting on their click. Nothing "
            "was granted and this action did not run; once they allow it, try again. Don't send them to Settings: "
            "the card on their screen is the way to allow it.");
}

// Adds one running app to the desktop: a Chrome window owned by process 42, whose executable is a
// real file under base(). A test can rewrite that file to change the program a grant was given to.
class AppGateTest : public GrantRequestsTest {
 protected:
  void SetUp() override {
    GrantRequestsTest::SetUp();
    exe_ = base() / "bin" / "chrome";
    write(exe_, "browser build 1");
    desktop_->set_windows({app_window(1, 42, "New Tab - Chrome")});
    desktop_->set_process(42, exe_.string());
  }
  fs::path exe_;
};

TEST_F(AppGateTest, RequireAppGrantAsksGrantsAndChecksAgain) {
  std::vector<OrderedJson> seen;
  answer_cards(true, nullptr, &seen);
  ASSERT_TRUE(require_app_grant(*app_, *desktop_, "chrome", "Chrome", "click", "Ada", kLong));
  ASSERT_EQ(seen.size(), 1u);
  // The grant is filed under the id that was asked for. at() throws on an empty list, so a missing
  // grant cannot go unnoticed.
  EXPECT_EQ(list_app_grants().at(0).bundle_id, "chrome");
  // Granted now: no second card.
  ASSERT_TRUE(require_app_grant(*app_, *desktop_, "chrome", "Chrome", "click", std::nullopt, kLong));
  EXPECT_EQ(seen.size(), 1u);

  // Same path, other contents: the stored grant no longer matches the executable. The call is
  // refused outright instead of asking the user again.
  write(exe_, "browser build 2");
  EXPECT_EQ(require_app_grant(*app_, *desktop_, "chrome", "Chrome", "click", std::nullopt, kLong).error().message,
            "That application's code signature has changed since you allowed it.");
  EXPECT_EQ(require_app_grant(*app_, *desktop_, "xterm", "XTerm", "type", std::nullopt, kLong).error().message,
            "That application is on the safety block-list and can never be driven.");
  EXPECT_EQ(require_app_grant(*app_, *desktop_, std::nullopt, "Thing", "type", std::nullopt, kLong).error().message,
            "That app could not be identified, so it cannot be driven.");
  // Any card would have been allowed and counted, so a count still at 1 proves that the changed,
  // the blocked and the unidentified app were all refused without one.
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(AppGateTest, ConnectAndBrowserChecks) {
  answer_cards(true);
  // Plays the lookup from the user's words to a running app, giving its full name and its id. It
  // knows just "Chrome", so "Nope" ends at the lookup.
  FindRunningApp find = [](std::string_view text) -> std::optional<RunningAppRef> {
    if (text == "Chrome") return RunningAppRef{"Google Chrome", "chrome"};
    return std::nullopt;
  };
  EXPECT_EQ(connect_app_check(*app_, *desktop_, "Nope", "connect", find, kLong).error().message,
            "No running app matches \"Nope\". Open it, then ask to connect it again.");
  auto connected = connect_app_check(*app_, *desktop_, "Chrome", "connect", find, kLong);
  ASSERT_TRUE(connected) << connected.error().message;
  // The reply uses the name the lookup found, "Google Chrome", not the "Chrome" that was passed
  // in.
  EXPECT_EQ(connected.value(), "Google Chrome is connected.");

  EXPECT_TRUE(browser_grant_check(*app_, *desktop_, browsers::BrowserKind::chrome, "navigate", kLong));
  EXPECT_FALSE(
      browser_grant_check(*app_, *desktop_, browsers::BrowserKind::edge, "navigate", kShort));  // Edge is not running
}

// Debian's Chromium runs as "chromium": the browser grant (asked as Chrome) is satisfied by it and
// pinned to its executable, and the desktop actions find the same grant under its own name.
TEST_F(AppGateTest, DebiansChromiumAnswersTheChromeGrant) {
  auto chromium = base() / "usr" / "lib" / "chromium" / "chromium";
  write(chromium, "debian build 1");
  desktop_->set_windows({app_window(2, 77, "New Tab - Chromium")});
  desktop_->set_process(77, chromium.string());
  std::vector<OrderedJson> seen;
  answer_cards(true, nullptr, &seen);
  auto granted =
      browser_grant_check(*app_, *desktop_, browsers::BrowserKind::chrome, "Opening http://127.0.0.1/", kLong);
  ASSERT_TRUE(granted) << granted.error().message;
  ASSERT_EQ(seen.size(), 1u);
  // The card carries the Chrome id and name even though the program that is running is chromium.
  EXPECT_EQ(seen[0]["bundle_id"], "chrome");
  EXPECT_EQ(seen[0]["display_name"], "Chrome");
  ASSERT_EQ(list_app_grants().size(), 1u);
  // The grant's signer has to be the one of the chromium executable. That pin lets the next two
  // checks pass, first under the program's own name and then as Chrome.
  EXPECT_EQ(list_app_grants()[0].team_id, signer_name(*desktop_, "chromium").value());
  EXPECT_TRUE(require_app_grant(*app_, *desktop_, "chromium", "Chromium", "click", std::nullopt, kLong));
  EXPECT_TRUE(browser_grant_check(*app_, *desktop_, browsers::BrowserKind::chrome, "Reading a page", kLong));
  EXPECT_EQ(seen.size(), 1u) << "one card for every name of the browser";

  // New contents at the same path break the pin for the Chrome name as well, so the grant does not
  // carry over to a different executable.
  write(chromium, "debian build 2");
  EXPECT_EQ(
      browser_grant_check(*app_, *desktop_, browsers::BrowserKind::chrome, "Reading a page", kLong).error().message,
      "That application's code signature has changed since you allowed it.");
}

}  // namespace
}  // namespace corvu::permissions
