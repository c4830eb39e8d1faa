// End to end: our own Manifest V3 extension, loaded into Debian's Chromium (headless), pairs with
// the relay and serves every operation against fixture pages from a loopback HTTP server.

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "browser_bridge/bridge.h"
#include "browser_bridge/commands.h"
#include "browser_bridge/fixture_http.h"
#include "browser_bridge/relay_peer.h"
#include "host/host_client.h"
#include "perception/desktop_session.h"
#include "platform/process/process.h"
#include "support/temp_dir.h"

#ifndef CORVU_BROWSER_FIXTURES
#error "CORVU_BROWSER_FIXTURES names the folder with browser-extension/ and browser-pages/"
#endif

namespace corvu::browser_bridge {
namespace {

namespace fs = std::filesystem;

std::uint16_t port_from_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? static_cast<std::uint16_t>(std::atoi(v)) : 0;
}

class ExtensionE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists("/usr/bin/chromium")) return;
    s_ = new Shared();
    auto& s = *s_;
    s.guard.emplace(s.io.get_executor());
    for (int i = 0; i < 2; ++i) s.threads.emplace_back([&s] { s.io.run(); });
    s.http = std::make_unique<testing::FixtureHttpServer>(fs::path(CORVU_BROWSER_FIXTURES) / "browser-pages",
                                                          port_from_env("CORVU_TEST_HTTP_PORT"));
    RelayOptions options;
    options.port = port_from_env("CORVU_TEST_RELAY_PORT");
    options.bridge_file = s.dir.path() / "browser_bridge.json";
    s.bridge = std::make_unique<Bridge>(s.io, options);
    auto code = s.bridge->ensure_relay(&s.app);
    if (!code.ok()) return;

    // The extension gets the relay address and the code the way a person would paste them.
    auto ext = s.dir.path() / "extension";
    fs::copy(fs::path(CORVU_BROWSER_FIXTURES) / "browser-extension", ext, fs::copy_options::recursive);
    std::ofstream(ext / "config.json") << R"({"relay":"ws://127.0.0.1:)" << s.bridge->bound_port() << R"(","code":")"
                                       << *code << R"(","browser":"chrome"})";
    process::SpawnOptions spawn;
    spawn.program = "/usr/bin/chromium";
    // Its accessibility tree on the bus: without it the secure-input test cannot see where the
    // focus is in a browser, and refuses every action while it is in front.
    ::setenv("ACCESSIBILITY_ENABLED", "1", 1);
    spawn.args = {"--headless=new",
                  "--no-sandbox",
                  "--disable-gpu",
                  "--disable-quic",
                  "--no-first-run",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-sync",
                  "--user-data-dir=" + (s.dir.path() / "profile").string(),
                  "--load-extension=" + ext.string(),
                  "--disable-extensions-except=" + ext.string(),
                  "--remote-debugging-port=0",
                  "about:blank"};
    spawn.pipe_stdin = false;
    spawn.pipe_stdout = false;
    spawn.pipe_stderr = false;
    auto child = process::spawn(spawn);
    if (!child.ok()) return;
    s.chromium = *child;
    for (int i = 0; i < 600 && !s.bridge->connected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  static void TearDownTestSuite() {
    if (!s_) return;
    if (s_->chromium) {
      (void)s_->chromium->signal_group(SIGTERM);
      if (!s_->chromium->wait_for(std::chrono::seconds(5))) {
        (void)s_->chromium->signal_group(SIGKILL);
        s_->chromium->wait_for(std::chrono::seconds(5));
      }
    }
    s_->bridge.reset();
    s_->guard.reset();
    s_->io.stop();
    for (auto& t : s_->threads) t.join();
    delete s_;
    s_ = nullptr;
  }
  void SetUp() override {
    if (!s_) GTEST_SKIP() << "Chromium is not installed";
    ASSERT_TRUE(s_->bridge->connected()) << "the extension did not pair";
    hooks_.browser_grant = [](shell::AppHandle*, BrowserKind, const std::string&,
                              const std::optional<std::string>&) -> Result<void> { return ok(); };
  }

  cmd::CommandResult run(const std::string& name, Json args = Json::object()) {
    cmd::Call call{name, cmd::CallArgs(std::move(args)), &s_->app};
    return run_browser_command(*s_->bridge, hooks_, call);
  }
  // The command's text answer parsed as JSON (the commands answer page scripts' JSON text).
  Json page(const std::string& name, Json args) {
    auto r = run(name, std::move(args));
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().message);
    if (!r.ok() || !r->is_string()) return nullptr;
    return Json::parse(r->get<std::string>(), nullptr, false);
  }
  Json eval(const std::string& handle, const std::string& script) {
    return page("chromium_evaluate", {{"handle", handle}, {"script", script}});
  }
  std::string open_fixture(const std::string& path) {
    auto r = run("chromium_open_page", {{"url", s_->http->url(path)}, {"background", false}, {"owner", "ada"}});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    if (!r.ok()) return "";
    std::string handle = (*r)["handle"];
    Json loaded = page("chromium_wait_for_load", {{"handle", handle}});
    EXPECT_EQ(loaded["ready"], "complete");
    return handle;
  }

  // One call to the browser's own DevTools endpoint: the "result" of `method`, or nullopt when
  // it cannot be asked.
  static std::optional<Json> devtools(const std::string& method, Json params = Json::object()) {
    std::ifstream in(s_->dir.path() / "profile" / "DevToolsActivePort");
    std::string port, path;
    if (!std::getline(in, port) || !std::getline(in, path)) return std::nullopt;
    testing::ScriptedPeer cdp;
    testing::PeerUpgrade up;
    up.origin = "";
    up.path = path;
    if (!cdp.connect(static_cast<std::uint16_t>(std::stoi(port)), up).empty()) return std::nullopt;
    if (!cdp.send_json({{"id", 1}, {"method", method}, {"params", std::move(params)}})) return std::nullopt;
    for (int i = 0; i < 20; ++i) {
      auto f = cdp.read();
      if (f.error) return std::nullopt;
      Json j = Json::parse(f.text, nullptr, false);
      if (j.is_object() && j.value("id", 0) == 1) return j.value("result", Json::object());
    }
    return std::nullopt;
  }

  // Whether a debugging client (the extension's debugger) is attached to any tab showing `url`;
  // nullopt when that cannot be read.
  std::optional<bool> debugger_attached(const std::string& url) {
    auto targets = devtools("Target.getTargets");
    if (!targets) return std::nullopt;
    std::optional<bool> any;
    for (const auto& t : (*targets)["targetInfos"])
      if (t.value("type", "") == "page" && t.value("url", "") == url)
        any = any.value_or(false) || t.value("attached", false);
    return any;
  }

  static bool wait_connected(bool want, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (s_->bridge->connected() != want && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return s_->bridge->connected() == want;
  }

  struct Shared {
    testing::TempDir dir;
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
    testing::RecordingApp app;
    std::unique_ptr<testing::FixtureHttpServer> http;
    std::unique_ptr<Bridge> bridge;
    process::ChildPtr chromium;
  };
  static Shared* s_;
  BrowserCommandHooks hooks_;
};
ExtensionE2E::Shared* ExtensionE2E::s_ = nullptr;

TEST_F(ExtensionE2E, ReadsThePageAndFindsElements) {
  auto h = open_fixture("/index.html");
  Json read = page("chromium_read_page", {{"handle", h}});
  EXPECT_EQ(read["title"], "Fixture shop");
  EXPECT_EQ(read["ready"], "complete");
  std::string text = read["text"];
  EXPECT_NE(text.find("# Fixture shop"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\n### Order form"), std::string::npos) << text;
  EXPECT_NE(text.find("- First item"), std::string::npos) << text;
  EXPECT_NE(text.find("[Second page](/second.html)"), std::string::npos) << text;
  EXPECT_EQ(text.find("Sidebar"), std::string::npos) << "only main is read";
  bool saw_password = false, saw_nav = false;
  for (const auto& row : read["elements"]) {
    if (row.value("type", "") == "password") {
      saw_password = true;
      EXPECT_FALSE(row.contains("value"));
    }
    if (row.value("text", "") == "Navigation link") saw_nav = true;
  }
  EXPECT_TRUE(saw_password);
  EXPECT_TRUE(saw_nav) << "elements cover the whole document";
  EXPECT_EQ(read["elements"][0]["ref"], "ref_1");
  // A second read keeps the refs.
  Json again = page("chromium_read_page", {{"handle", h}});
  EXPECT_EQ(again["elements"][0]["ref"], "ref_1");
  EXPECT_EQ(again["elements"].size(), read["elements"].size());

  Json found = page("chromium_find_element", {{"handle", h}, {"query", "Save order"}});
  EXPECT_EQ(found["ok"], true);
  ASSERT_EQ(found["matches"].size(), 1u);
  EXPECT_EQ(found["matches"][0]["text"], "Save order");
  Json words = page("chromium_find_element", {{"handle", h}, {"query", "order save button"}});
  EXPECT_EQ(words["note"], "matched every word of the query, not the exact phrase");
  Json none = page("chromium_find_element", {{"handle", h}, {"query", "   "}});
  EXPECT_EQ(none["error"], "give a query to find");
}

TEST_F(ExtensionE2E, ClicksSyntheticAndTrusted) {
  auto h = open_fixture("/index.html");
  Json found = page("chromium_find_element", {{"handle", h}, {"query", "Save order"}});
  std::string ref = found["matches"][0]["ref"];
  Json clicked = page("chromium_click", {{"handle", h}, {"elementRef", ref}});
  EXPECT_EQ(clicked["ok"], true);
  EXPECT_EQ(clicked["clicked"], "Save order");
  EXPECT_EQ(clicked["tag"], "button");
  EXPECT_EQ(eval(h, "document.getElementById('out').textContent")["result"], "saved");

  Json by_text = page("chromium_click", {{"handle", h}, {"text", "trusted"}, {"native", true}});
  EXPECT_EQ(by_text.dump(), R"({"clicked":"Trusted only","ok":true,"via":"trusted click"})");
  EXPECT_EQ(eval(h, "document.getElementById('out').textContent")["result"], "trusted:true");
  // The debugger stays with a tab the program opened (it is how a dialog there is seen).
  EXPECT_EQ(debugger_attached(s_->http->url("/index.html")), std::optional<bool>(true));

  auto missing = run("chromium_click", {{"handle", h}, {"text", "no such control anywhere"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "no element matched");
}

TEST_F(ExtensionE2E, FillsFormsSelectsAndRefusesPasswords) {
  auto h = open_fixture("/index.html");
  Json fields = Json::array({Json{{"selector", "#name"}, {"value", "Ada"}}, Json{{"selector", "#pw"}, {"value", "x"}},
                             Json{{"selector", "#gift"}, {"value", true}}, Json{{"value", "y"}}});
  Json filled = page("chromium_fill", {{"handle", h}, {"fields", fields.dump()}});
  ASSERT_EQ(filled.size(), 4u);
  EXPECT_EQ(filled[0], Json::parse(R"({"selector":"#name","ok":true})"));
  EXPECT_EQ(filled[1]["error"],
            "refused: a password field \u2014 credentials and payment details are the user's to enter");
  EXPECT_EQ(filled[2]["kind"], "checkbox");
  EXPECT_EQ(filled[2]["checked"], true);
  EXPECT_EQ(filled[3], Json::parse(R"J({"selector":"(no target)","ok":false,"error":"not found"})J"));
  EXPECT_EQ(eval(h, "[document.getElementById('name').value, document.getElementById('pw').value]")["result"].dump(),
            R"(["Ada","secret"])");

  Json chosen = page("chromium_select", {{"handle", h}, {"selector", "#size"}, {"value", "Medium"}});
  EXPECT_EQ(chosen.dump(), R"({"ok":true,"selected":"Medium"})");
  Json spaced = page("chromium_select", {{"handle", h}, {"selector", "#size"}, {"value", " Medium "}});
  EXPECT_EQ(spaced["error"], "no option matched");
}

TEST_F(ExtensionE2E, KeysScrollAndHover) {
  auto h = open_fixture("/index.html");
  eval(h, "document.getElementById('notes').focus()");
  Json typed = page("chromium_press_keys", {{"handle", h}, {"keys", Json::array({"H", "i", "nokey", "Tab"})}});
  EXPECT_EQ(typed["ok"], false);
  EXPECT_EQ(typed["keys"][2]["error"], "unknown key");
  EXPECT_EQ(eval(h, "document.getElementById('notes').value")["result"], "Hi");
  eval(h, "document.getElementById('pw').focus()");
  Json refused = page("chromium_press_keys", {{"handle", h}, {"keys", Json::array({"a"})}});
  EXPECT_EQ(refused["keys"][0]["error"],
            "refused: typing into a password field \u2014 credentials and payment details are the user's to enter");
  EXPECT_EQ(eval(h, "document.getElementById('pw').value")["result"], "secret");

  Json scrolled = page("chromium_scroll", {{"handle", h}, {"dy", 500}});
  EXPECT_EQ(scrolled["ok"], true);
  EXPECT_EQ(scrolled["y"], 500);
  EXPECT_GT(scrolled["max"].get<int>(), 500);

  eval(h,
       "window.__hovered = 0; document.getElementById('save').addEventListener('mouseover', function () { "
       "window.__hovered++; })");
  Json hovered = page("chromium_hover", {{"handle", h}, {"selector", "#save"}});
  EXPECT_EQ(hovered["hovered"], "Save order");
  EXPECT_EQ(eval(h, "window.__hovered")["result"], 1);
}

TEST_F(ExtensionE2E, ScriptsConsoleDialogsAndViewport) {
  auto h = open_fixture("/index.html");
  auto var_a = run("chromium_evaluate", {{"handle", h}, {"script", "var a = 1"}});
  ASSERT_TRUE(var_a.ok());
  EXPECT_EQ(var_a->get<std::string>(), R"({"ok":true,"result":"undefined"})");
  EXPECT_EQ(eval(h, "a + 1").dump(), R"({"ok":true,"result":2})");  // page globals persist
  EXPECT_EQ(eval(h, "const k = 20; return k * 2;").dump(), R"({"ok":true,"result":40})");
  EXPECT_EQ(eval(h, "throw new Error('boom')"), Json::parse(R"({"ok":false,"error":"boom"})"));
  EXPECT_EQ(eval(h, "document.title // a comment").dump(), R"({"ok":true,"result":"Fixture shop"})");
  // A page that knows the extension's old event names can neither call its channel nor hear it.
  Json probe =
      eval(h,
           "(() => { let heard = 0;"
           " document.addEventListener('corvu-bridge-answer', () => heard++, true);"
           " document.addEventListener('corvu-bridge-init', (e) => { if (e.detail !== 'taken') heard++; }, true);"
           " document.dispatchEvent(new CustomEvent('corvu-bridge-eval', {detail: 'window.__leak = 1'}));"
           " document.dispatchEvent(new CustomEvent('corvu-bridge-ready'));"
           " document.dispatchEvent(new CustomEvent('corvu-bridge-init', {detail: 'taken'}));"
           " return [heard, typeof window.__leak]; })()");
  EXPECT_EQ(probe["result"].dump(), R"([0,"undefined"])");
  EXPECT_EQ(eval(h, "1 + 1").dump(), R"({"ok":true,"result":2})") << "the channel still answers";

  Json first = page("chromium_read_console", {{"handle", h}});
  EXPECT_EQ(first["entries"].size(), 0u);
  EXPECT_TRUE(first.contains("note"));
  eval(h, "console.log('one', {a: 1}); console.warn('two'); console.error('three', undefined)");
  Json drained = page("chromium_read_console", {{"handle", h}});
  EXPECT_EQ(
      drained["entries"].dump(),
      R"([{"level":"log","text":"one {\"a\":1}"},{"level":"warn","text":"two"},{"level":"error","text":"three "}])");
  EXPECT_FALSE(drained.contains("note"));

  Json armed = page("chromium_handle_dialog", {{"handle", h}, {"action", "accept"}, {"promptText", "yes"}});
  EXPECT_EQ(armed["armed"], "accept");
  EXPECT_EQ(eval(h, "[confirm('sure?'), prompt('name?', 'd')]")["result"].dump(), R"([true,"yes"])");
  Json seen = page("chromium_handle_dialog", {{"handle", h}, {"action", "dismiss"}});
  EXPECT_EQ(seen["seen"], Json::parse(R"([{"type":"confirm","message":"sure?","accepted":true},
                                           {"type":"prompt","message":"name?","answered":true}])"));
  EXPECT_EQ(eval(h, "[confirm('again?'), prompt('x')]")["result"].dump(), R"([false,null])");

  auto size = run("chromium_set_viewport", {{"handle", h}, {"width", 800}, {"height", 600}});
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size->get<std::string>(), R"({"ok":true,"width":800,"height":600})");  // the probe's own text
  // The viewport override lasts only while the debugger stays attached.
  EXPECT_EQ(debugger_attached(s_->http->url("/index.html")), std::optional<bool>(true));
}

TEST_F(ExtensionE2E, NavigatesWaitsAndGoesBack) {
  auto h = open_fixture("/index.html");
  ASSERT_EQ(run("chromium_navigate", {{"handle", h}, {"url", s_->http->url("/second.html")}})->get<std::string>(),
            "Navigating.");
  Json loaded;
  for (int i = 0; i < 50; ++i) {
    loaded = page("chromium_wait_for_load", {{"handle", h}});
    if (loaded["title"] == "Second page") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(loaded["title"], "Second page");
  Json back = page("chromium_go_back", {{"handle", h}});
  EXPECT_EQ(back["from"], s_->http->url("/second.html"));
  for (int i = 0; i < 50; ++i) {
    loaded = page("chromium_wait_for_load", {{"handle", h}});
    if (loaded["title"] == "Fixture shop") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(loaded["title"], "Fixture shop");

  auto shown = run("chromium_show_tab", {{"handle", h}, {"owner", "ada"}});
  ASSERT_TRUE(shown.ok());
  auto current = run("chromium_current_page");
  ASSERT_TRUE(current.ok()) << current.error().message;
  EXPECT_EQ((*current)["url"], s_->http->url("/index.html"));
  EXPECT_EQ((*current)["title"], "Fixture shop");

  auto listed = run("chromium_list_tabs", {{"owner", "ada"}});
  ASSERT_TRUE(listed.ok());
  bool found = false;
  for (const auto& t : *listed) found = found || t["handle"] == h;
  EXPECT_TRUE(found);
  EXPECT_EQ(run("chromium_close_tab", {{"handle", h}})->get<std::string>(), "Closed.");
  EXPECT_EQ(run("chromium_read_page", {{"handle", h}}).error().message, std::string(kTabGoneText));
}

// Chromium ends an extension's service worker after 30 s without events, and its socket with it;
// the relay's pings keep a quiet pairing up.
TEST_F(ExtensionE2E, StaysPairedThroughQuiet) {
  auto statuses = [] {
    int n = 0;
    for (const auto& e : s_->app.events())
      if (e.name == "browser-extension-status") ++n;
    return n;
  };
  int before = statuses();
  std::this_thread::sleep_for(std::chrono::seconds(40));
  EXPECT_TRUE(s_->bridge->connected());
  EXPECT_EQ(statuses(), before) << "the extension dropped and paired again";
  auto listed = run("chromium_list_tabs");
  EXPECT_TRUE(listed.ok()) << listed.error().message;
}

// The worker stops (as Chromium stops it when it likes); its alarm starts it again and it pairs
// with the code it stored, though the code it was first given is gone.
TEST_F(ExtensionE2E, WorkerRestartPairsAgainWithTheStoredCode) {
  auto ext = s_->dir.path() / "extension";
  std::ofstream(ext / "config.json", std::ios::trunc)
      << R"({"relay":"ws://127.0.0.1:)" << s_->bridge->bound_port() << R"(","code":"","browser":"chrome"})";
  auto targets = devtools("Target.getTargets");
  ASSERT_TRUE(targets);
  std::string worker;
  for (const auto& t : (*targets)["targetInfos"])
    if (t.value("type", "") == "service_worker" && t.value("url", "").ends_with("/background.js"))
      worker = t.value("targetId", "");
  ASSERT_FALSE(worker.empty()) << targets->dump();
  ASSERT_TRUE(devtools("Target.closeTarget", {{"targetId", worker}}));
  EXPECT_TRUE(wait_connected(false, std::chrono::seconds(10))) << "the worker did not stop";
  EXPECT_TRUE(wait_connected(true, std::chrono::seconds(75))) << "the worker did not pair again";
  auto listed = run("chromium_list_tabs");
  EXPECT_TRUE(listed.ok()) << listed.error().message;
}

// Calls on the browser's own DevTools endpoint (its port in the profile's DevToolsActivePort), one
// connection for all: each step is {method, params}, and a step whose "session" is true goes to
// the target the step before attached to. The "result" of the last step, or nullopt.
std::optional<Json> devtools_steps(const fs::path& profile, const std::vector<std::pair<std::string, Json>>& steps,
                                   bool last_in_session) {
  std::ifstream in(profile / "DevToolsActivePort");
  std::string port, path;
  if (!std::getline(in, port) || !std::getline(in, path)) return std::nullopt;
  testing::ScriptedPeer cdp;
  testing::PeerUpgrade up;
  up.origin = "";
  up.path = path;
  if (!cdp.connect(static_cast<std::uint16_t>(std::stoi(port)), up).empty()) return std::nullopt;
  std::string session;
  Json result;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Json req = {{"id", i + 1}, {"method", steps[i].first}, {"params", steps[i].second}};
    if (last_in_session && i + 1 == steps.size() && !session.empty()) req["sessionId"] = session;
    if (!cdp.send_json(req)) return std::nullopt;
    bool answered = false;
    for (int k = 0; k < 50 && !answered; ++k) {
      auto f = cdp.read();
      if (f.error) return i + 1 == steps.size() ? std::optional<Json>(Json::object()) : std::nullopt;
      Json j = Json::parse(f.text, nullptr, false);
      if (!j.is_object() || j.value("id", std::size_t{0}) != i + 1) continue;
      answered = true;
      result = j.value("result", Json::object());
      if (result.contains("sessionId")) session = result["sessionId"];
    }
    if (!answered) return std::nullopt;
  }
  return result;
}

// The program as a person runs it: the command host with its system backends on a desktop (Xvfb,
// openbox, the accessibility bus), Debian's Chromium in a window with our extension, and the
// browser grant given on its card through local_grant_request_respond. After that one card the
// bridge drives the browser. Pages come from two loopback sites (127.0.0.1 and 127.0.0.2).
class ExtensionOnDesktop : public ::testing::Test {
 protected:
  struct Shared {
    corvu::testing::TempDir dir;
    std::optional<corvu::testing::DesktopSession> desktop;
    std::unique_ptr<corvu::testing::FixtureHttpServer> http;   // 127.0.0.1
    std::unique_ptr<corvu::testing::FixtureHttpServer> other;  // 127.0.0.2: another site
    std::uint16_t relay_port = 0;
    std::unique_ptr<corvu::testing::HostClient> host;
    process::ChildPtr chromium;
    std::string first_code;
    Json card;             // the one card the first action raised
    std::string card_url;  // the page that first action opened
    corvu::testing::HostReply first_open;
    std::string skip;
  };
  static Shared* s_;

  static fs::path extension_dir() { return s_->dir.path() / "extension"; }
  static fs::path profile_dir() { return s_->dir.path() / "profile"; }

  static std::unique_ptr<corvu::testing::HostClient> start_host(std::string* why) {
    corvu::testing::HostOptions options;
    options.home = s_->dir.path() / "home";
    options.args = {"--relay-port=" + std::to_string(s_->relay_port)};
    return corvu::testing::HostClient::start(options, why);
  }

  static void SetUpTestSuite() {
    using namespace std::chrono_literals;
    s_ = new Shared();
    auto& s = *s_;
    if (!fs::exists("/usr/bin/chromium")) {
      s.skip = "Chromium is not installed";
      return;
    }
    s.desktop.emplace();
    if (!s.desktop->ready()) {
      s.skip = s.desktop->error();
      return;
    }
    auto pages = fs::path(CORVU_BROWSER_FIXTURES) / "browser-pages";
    s.http = std::make_unique<corvu::testing::FixtureHttpServer>(pages, 0);
    s.other = std::make_unique<corvu::testing::FixtureHttpServer>(pages, 0, "127.0.0.2");
    s.relay_port = port_from_env("CORVU_TEST_RELAY_PORT");
    if (s.relay_port == 0) {
      boost::asio::io_context probe_io;
      boost::asio::ip::tcp::acceptor probe(probe_io, {boost::asio::ip::make_address("127.0.0.1"), 0});
      s.relay_port = probe.local_endpoint().port();
    } else {
      ++s.relay_port;  // the headless suite's relay may still hold the given one
    }
    fs::create_directories(s.dir.path() / "home");
    std::string why;
    s.host = start_host(&why);
    if (!s.host) {
      s.skip = "the host did not start: " + why;
      return;
    }
    auto code = s.host->call("chromium_pairing_code");
    if (!code.ok) {
      s.skip = "no pairing code: " + code.error();
      return;
    }
    s.first_code = code.value.get<std::string>();

    fs::copy(fs::path(CORVU_BROWSER_FIXTURES) / "browser-extension", extension_dir(), fs::copy_options::recursive);
    std::ofstream(extension_dir() / "config.json") << R"({"relay":"ws://127.0.0.1:)" << s.relay_port << R"(","code":")"
                                                   << s.first_code << R"(","browser":"chrome"})";
    // An extension loaded from a folder is reloaded (or updated) only with developer mode on, as
    // for a person who loads it unpacked; without it the browser disables it on reload.
    fs::create_directories(profile_dir() / "Default");
    std::ofstream(profile_dir() / "Default" / "Preferences") << R"({"extensions":{"ui":{"developer_mode":true}}})";
    process::SpawnOptions spawn;
    spawn.program = "/usr/bin/chromium";
    // Its accessibility tree on the bus: without it the secure-input test cannot see where the
    // focus is in a browser, and refuses every action while it is in front.
    ::setenv("ACCESSIBILITY_ENABLED", "1", 1);
    spawn.args = {"--no-sandbox",
                  "--disable-gpu",
                  "--disable-quic",
                  "--no-first-run",
                  "--no-default-browser-check",
                  "--password-store=basic",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-sync",
                  "--remote-debugging-port=0",
                  "--user-data-dir=" + profile_dir().string(),
                  "--load-extension=" + extension_dir().string(),
                  "--disable-extensions-except=" + extension_dir().string(),
                  "about:blank"};
    spawn.pipe_stdin = false;
    spawn.pipe_stdout = false;
    spawn.pipe_stderr = false;
    auto child = process::spawn(spawn);
    if (!child.ok()) {
      s.skip = "Chromium did not start: " + child.error().message;
      return;
    }
    s.chromium = *child;
    auto status = s.host->wait_event("browser-extension-status", 60s);
    if (!status || status->payload != Json::parse(R"({"browser":"Chrome","connected":true})")) {
      s.skip = "the extension did not pair";
      return;
    }
    // The first browser action asks for the browser on a card; it is allowed once for the suite.
    // Until the browser's accessibility tree is on the bus the secure-input check cannot see where
    // its focus is, and refuses every action while it is in front, as it must; under ASan at load
    // that has outlasted the pairing. The open is asked again while it answers that sentence.
    s.card_url = s.http->url("/index.html");
    std::int64_t opening = 0;
    corvu::testing::HostReply early;
    const auto readable_by = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      opening = s.host->send("chromium_open_page", {{"url", s.card_url}, {"background", false}, {"owner", "Skiv"}});
      early = s.host->wait_reply(opening, 2s);
      if (early.timed_out || early.error().find("secure keyboard input") == std::string::npos ||
          std::chrono::steady_clock::now() >= readable_by)
        break;
      std::this_thread::sleep_for(500ms);
    }
    auto card = early.timed_out ? s.host->wait_event("corvu-grant-request", 60s) : std::nullopt;
    if (!card) {
      s.skip = "no card was raised; the open answered " +
               (early.timed_out ? s.host->wait_reply(opening, 5s) : early).value.dump();
      return;
    }
    s.card = card->payload;
    (void)s.host->call("local_grant_request_respond", {{"nonce", s.card["nonce"]}, {"allow", true}}, 30s);
    s.first_open = s.host->wait_reply(opening, 60s);
  }

  static void TearDownTestSuite() {
    if (!s_) return;
    if (s_->chromium) {
      (void)s_->chromium->signal_group(SIGCONT);
      (void)s_->chromium->signal_group(SIGTERM);
      if (!s_->chromium->wait_for(std::chrono::seconds(5))) {
        (void)s_->chromium->signal_group(SIGKILL);
        s_->chromium->wait_for(std::chrono::seconds(5));
      }
    }
    s_->host.reset();
    delete s_;
    s_ = nullptr;
  }

  void SetUp() override {
    if (!s_->skip.empty()) {
      if (s_->skip == "Chromium is not installed" || (s_->desktop && s_->desktop->missing_tool())) GTEST_SKIP() << s_->skip;
      FAIL() << s_->skip;
    }
  }

  // A command as the companion sends it; the rate limit (three actions a second) answers at once
  // on a quiet machine, and its sentence asks to wait, so the call waits and asks again.
  static corvu::testing::HostReply act(const std::string& cmd, const Json& args) {
    auto r = s_->host->call(cmd, args, std::chrono::seconds(60));
    for (int i = 0; i < 10 && !r.ok && r.error().find("Slow down") != std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      r = s_->host->call(cmd, args, std::chrono::seconds(60));
    }
    return r;
  }
  static Json page(const std::string& cmd, const Json& args) {
    auto r = act(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.error();
    if (!r.ok || !r.value.is_string()) return nullptr;
    return Json::parse(r.value.get<std::string>(), nullptr, false);
  }
  static std::string open(const std::string& url) {
    auto r = act("chromium_open_page", {{"url", url}, {"background", false}, {"owner", "Skiv"}});
    EXPECT_TRUE(r.ok) << r.error();
    if (!r.ok) return "";
    std::string handle = r.value["handle"];
    EXPECT_EQ(page("chromium_wait_for_load", {{"handle", handle}})["ready"], "complete");
    return handle;
  }
  static bool wait_status(bool connected, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = s_->host->wait_event("browser-extension-status", std::chrono::milliseconds(500));
      if (e && e->payload.value("connected", !connected) == connected) return true;
    }
    return false;
  }
  // How the relay answers a hello from a client that is not the browser: "" when it paired, else
  // the close reason.
  static std::string stranger_hello(const Json& hello) {
    testing::ScriptedPeer peer;
    if (auto e = peer.connect(s_->relay_port); !e.empty()) return "no upgrade: " + e;
    peer.send_json(hello);
    auto f = peer.read(std::chrono::seconds(3));
    if (!f.error) return "";
    return peer.close_text();
  }
};
ExtensionOnDesktop::Shared* ExtensionOnDesktop::s_ = nullptr;

TEST_F(ExtensionOnDesktop, OneAllowedCardLetsTheBridgeDriveDebiansChromium) {
  EXPECT_EQ(s_->card["kind"], "app");
  EXPECT_EQ(s_->card["bundle_id"], "chrome");
  EXPECT_EQ(s_->card["display_name"], "Chrome");
  EXPECT_EQ(s_->card["action"], "Opening " + s_->card_url);
  EXPECT_EQ(s_->card["actor"], "Skiv");
  ASSERT_TRUE(s_->first_open.ok) << s_->first_open.error();
  std::string handle = s_->first_open.value["handle"];

  // The grant is Debian's chromium, pinned to its executable's digest.
  auto grants = s_->host->call("local_list_app_grants");
  ASSERT_TRUE(grants.ok) << grants.error();
  ASSERT_EQ(grants.value.size(), 1u) << grants.value.dump();
  EXPECT_EQ(grants.value[0]["bundle_id"], "chrome");
  EXPECT_TRUE(grants.value[0]["team_id"].get<std::string>().starts_with("sha256:")) << grants.value.dump();

  // From here on the bridge drives the browser with no further card.
  EXPECT_EQ(page("chromium_wait_for_load", {{"handle", handle}})["ready"], "complete");
  EXPECT_EQ(page("chromium_read_page", {{"handle", handle}})["title"], "Fixture shop");
  Json clicked = page("chromium_click", {{"handle", handle}, {"selector", "#save"}, {"actor", "Skiv"}});
  EXPECT_EQ(clicked["clicked"], "Save order");
  Json out = page("chromium_evaluate", {{"handle", handle}, {"script", "document.getElementById('out').textContent"}});
  EXPECT_EQ(out["result"], "saved");
  auto tabs = act("chromium_list_tabs", {{"owner", "Skiv"}});
  ASSERT_TRUE(tabs.ok) << tabs.error();
  bool listed = false;
  for (const auto& t : tabs.value) listed = listed || t["handle"] == handle;
  EXPECT_TRUE(listed) << tabs.value.dump();
  int cards = 0;
  for (const auto& e : s_->host->events())
    if (e.name == "corvu-grant-request") ++cards;
  EXPECT_EQ(cards, 1);
}

// A second client with the code (the spent one, or the one the app shows now) cannot take over the
// linked browser, and the browser goes on answering.
TEST_F(ExtensionOnDesktop, ASecondRelayClientIsRefusedWhileTheBrowserIsLinked) {
  auto now = s_->host->call("chromium_pairing_code");
  ASSERT_TRUE(now.ok) << now.error();
  EXPECT_NE(now.value.get<std::string>(), s_->first_code) << "the pairing spent its code";
  for (const std::string& code : {s_->first_code, now.value.get<std::string>()})
    EXPECT_EQ(stranger_hello({{"op", "hello"}, {"code", code}, {"browser", "chrome"}}), std::string(kAlreadyLinkedText))
        << code;
  // Another extension's origin does not even reach the hello.
  testing::ScriptedPeer other;
  testing::PeerUpgrade up;
  up.origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";
  EXPECT_NE(other.connect(s_->relay_port, up), "");
  auto h = open(s_->http->url("/second.html"));
  EXPECT_EQ(page("chromium_read_page", {{"handle", h}})["title"], "Second page");
}

// Connecting the browser whose extension is linked answers at once, without a pairing card; another
// browser is told where the extension runs.
TEST_F(ExtensionOnDesktop, ConnectingTheLinkedBrowserNeedsNoCard) {
  auto chrome = s_->host->call("local_connect_app", {{"app", "Chrome"}, {"action", "read pages"}}, std::chrono::seconds(10));
  ASSERT_TRUE(chrome.ok) << chrome.error();
  EXPECT_EQ(chrome.value, "Chrome is connected.");
  auto edge = s_->host->call("local_connect_app", {{"app", "Edge"}, {"action", "read pages"}}, std::chrono::seconds(10));
  EXPECT_EQ(edge.error(), "Edge is not connected \xE2\x80\x94 the paired extension runs in Chrome.");
}

// A page with a 2,000,000-character title and a control whose id has 1,200,000 characters, and a
// flood of answered dialogs: each command answers within its bounds, and the link never drops.
TEST_F(ExtensionOnDesktop, HugeTitlesIdsAndDialogLogsStayWithinOneAnswer) {
  auto h = open(s_->http->url("/huge.html"));
  Json loaded = page("chromium_wait_for_load", {{"handle", h}});
  EXPECT_EQ(loaded["ready"], "complete");
  EXPECT_EQ(loaded["title"].get<std::string>(), std::string(1000, 'T'));
  Json read = page("chromium_read_page", {{"handle", h}});
  ASSERT_TRUE(read.is_object());
  bool long_id = false;
  for (const auto& row : read["elements"])
    if (row.value("text", "") == "Long id") {
      long_id = true;
      EXPECT_LT(row["selector"].get<std::string>().size(), 400u) << "the id is not used as the path";
    }
  EXPECT_TRUE(long_id);
  Json found = page("chromium_find_element", {{"handle", h}, {"query", "long id"}});
  EXPECT_EQ(found["ok"], true);
  auto current = act("chromium_current_page", Json::object());
  ASSERT_TRUE(current.ok) << current.error();
  ASSERT_TRUE(page("chromium_handle_dialog", {{"handle", h}, {"action", "accept"}}).is_object());
  Json flood =
      page("chromium_evaluate",
           {{"handle", h}, {"script", "for (let i = 0; i < 4000; i++) alert(i + ' ' + 'a'.repeat(300)); 'done'"}});
  EXPECT_EQ(flood["result"], "done");
  Json drained = page("chromium_handle_dialog", {{"handle", h}, {"action", "accept"}});
  ASSERT_TRUE(drained["seen"].is_array());
  EXPECT_EQ(drained["seen"].size(), 200u);
  std::string last = drained["seen"].back()["message"];
  EXPECT_TRUE(last.starts_with("3999 ")) << last.substr(0, 20);
  EXPECT_EQ(last.size(), 300u);
  int drops = 0;
  for (const auto& e : s_->host->events())
    if (e.name == "browser-extension-status" && e.payload.value("connected", true) == false) ++drops;
  EXPECT_EQ(drops, 0) << "the link dropped";
}

// Focus inside an open shadow root: a click on the host puts it in the password field, and no
// key is typed there; the field beside it takes keys. Editors marked contenteditable="" and
// "plaintext-only" are listed and filled like contenteditable="true".
TEST_F(ExtensionOnDesktop, APasswordFieldInAShadowRootTakesNoKeys) {
  auto h = open(s_->http->url("/shadow.html"));
  // A real click (the browser's own, at the host's centre) moves the focus the way a person's does.
  Json clicked = page("chromium_click", {{"handle", h}, {"selector", "#host"}, {"native", true}});
  EXPECT_EQ(clicked["ok"], true);
  Json focus = page("chromium_evaluate",
                    {{"handle", h}, {"script", "document.getElementById('host').shadowRoot.activeElement.id"}});
  ASSERT_EQ(focus["result"], "secret") << "the click did not focus the field in the shadow root";
  Json typed = page("chromium_press_keys", {{"handle", h}, {"keys", Json::array({"s", "e", "c"})}});
  EXPECT_EQ(typed["ok"], false);
  EXPECT_EQ(typed["keys"][0]["error"],
            "refused: typing into a password field \u2014 credentials and payment details are the user's to enter");
  Json value =
      page("chromium_evaluate",
           {{"handle", h}, {"script", "document.getElementById('host').shadowRoot.getElementById('secret').value"}});
  EXPECT_EQ(value["result"], "");
  // The elements of the shadow root are listed; its text field takes a fill by ref.
  Json read = page("chromium_read_page", {{"handle", h}});
  std::string user_ref, plain_ref, text_only_ref;
  for (const auto& row : read["elements"]) {
    if (row.value("text", "") == "User name") user_ref = row["ref"];
    if (row.value("text", "") == "Plain editor") plain_ref = row["ref"];
    if (row.value("text", "") == "Text-only editor") text_only_ref = row["ref"];
  }
  ASSERT_FALSE(user_ref.empty()) << read.dump();
  ASSERT_FALSE(plain_ref.empty()) << read.dump();
  ASSERT_FALSE(text_only_ref.empty()) << read.dump();
  Json fields = Json::array({Json{{"ref", user_ref}, {"value", "ada"}}, Json{{"ref", plain_ref}, {"value", "one"}},
                             Json{{"ref", text_only_ref}, {"value", "two"}}});
  Json filled = page("chromium_fill", {{"handle", h}, {"fields", fields.dump()}});
  ASSERT_EQ(filled.size(), 3u) << filled.dump();
  EXPECT_EQ(filled[0]["ok"], true);
  EXPECT_EQ(filled[1]["kind"], "contenteditable");
  EXPECT_EQ(filled[2]["kind"], "contenteditable");
  Json texts = page("chromium_evaluate", {{"handle", h},
                                          {"script",
                                           "[document.getElementById('host').shadowRoot.getElementById('user').value, "
                                           "document.getElementById('plain').textContent, "
                                           "document.getElementById('text-only').textContent]"}});
  EXPECT_EQ(texts["result"].dump(), R"(["ada","one","two"])");
}

// A form framed from another site (127.0.0.2 inside 127.0.0.1): read, filled and clicked by refs
// that name the frame; its password field is refused like any other.
TEST_F(ExtensionOnDesktop, AFieldInACrossOriginFrameIsFilled) {
  std::string other = s_->other->url("");
  auto h = open(s_->http->url("/frames.html?other=" + other));
  Json read;
  std::string city, pin, send, country;
  for (int i = 0; i < 40 && city.empty(); ++i) {
    read = page("chromium_read_page", {{"handle", h}});
    for (const auto& row : read["elements"]) {
      std::string ref = row.value("ref", "");
      if (row.value("text", "") == "City") city = ref;
      if (row.value("text", "") == "Card PIN") pin = ref;
      if (row.value("text", "") == "Send address") send = ref;
      if (row.value("tag", "") == "select") country = ref;
    }
    if (city.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_FALSE(city.empty()) << read.dump();
  EXPECT_TRUE(city.starts_with("f") && city.find(":ref_") != std::string::npos) << city;
  EXPECT_NE(read["text"].get<std::string>().find("Checkout"), std::string::npos);
  Json fields = Json::array({Json{{"ref", city}, {"value", "Lyon"}}, Json{{"ref", pin}, {"value", "1234"}}});
  Json filled = page("chromium_fill", {{"handle", h}, {"fields", fields.dump()}});
  ASSERT_EQ(filled.size(), 2u) << filled.dump();
  EXPECT_EQ(filled[0], Json::parse(R"({"selector":")" + city + R"(","ok":true})"));
  EXPECT_EQ(filled[1]["error"],
            "refused: a password field \u2014 credentials and payment details are the user's to enter");
  Json chosen = page("chromium_select", {{"handle", h}, {"elementRef", country}, {"value", "Germany"}});
  EXPECT_EQ(chosen["selected"], "Germany");
  Json clicked = page("chromium_click", {{"handle", h}, {"elementRef", send}});
  EXPECT_EQ(clicked["ok"], true);
  Json found = page("chromium_find_element", {{"handle", h}, {"query", "Sent Lyon"}});
  ASSERT_EQ(found["ok"], true) << found.dump();
  EXPECT_EQ(found["matches"][0]["ref"], send);
}

// An alert that nobody armed for, raised while the page loads: the wait answers at once that a
// dialog is open, handle_dialog answers it, and the page finishes loading.
TEST_F(ExtensionOnDesktop, AnAlertOnLoadIsAnsweredNotWaitedOut) {
  auto r = act("chromium_open_page", {{"url", s_->http->url("/alert.html")}, {"background", false}, {"owner", "Skiv"}});
  ASSERT_TRUE(r.ok) << r.error();
  std::string h = r.value["handle"];
  auto begun = std::chrono::steady_clock::now();
  auto waited = act("chromium_wait_for_load", {{"handle", h}});
  auto took = std::chrono::steady_clock::now() - begun;
  ASSERT_FALSE(waited.ok) << waited.value.dump();
  EXPECT_EQ(waited.error(),
            "A JavaScript alert dialog is open on this page (\"Welcome aboard\") \u2014 answer it with handle_dialog, "
            "then try again.");
  EXPECT_LT(took, std::chrono::seconds(6));
  Json answered = page("chromium_handle_dialog", {{"handle", h}, {"action", "accept"}});
  ASSERT_TRUE(answered.is_object());
  EXPECT_EQ(answered["seen"][0], Json::parse(R"({"type":"alert","message":"Welcome aboard"})"));
  EXPECT_EQ(page("chromium_wait_for_load", {{"handle", h}})["title"], "Welcome page");
}

// The extension reloaded, as its reload button or an update does: it links again by itself, with
// the key it stored, and the bridge drives the browser.
TEST_F(ExtensionOnDesktop, TheExtensionReloadedLinksAgain) {
  // An update: a new version on disk, then the reload.
  auto manifest = extension_dir() / "manifest.json";
  std::string text;
  {
    std::ifstream in(manifest);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto at = text.find("\"version\": \"");
  ASSERT_NE(at, std::string::npos);
  text.insert(text.find('"', at + 12), ".1");
  std::ofstream(manifest, std::ios::trunc) << text;
  auto targets = devtools_steps(profile_dir(), {{"Target.getTargets", Json::object()}}, false);
  ASSERT_TRUE(targets);
  std::string worker;
  for (const auto& t : (*targets)["targetInfos"])
    if (t.value("type", "") == "service_worker" && t.value("url", "").ends_with("/background.js"))
      worker = t.value("targetId", "");
  ASSERT_FALSE(worker.empty()) << targets->dump();
  ASSERT_TRUE(devtools_steps(profile_dir(),
                             {{"Target.attachToTarget", {{"targetId", worker}, {"flatten", true}}},
                              {"Runtime.evaluate", {{"expression", "chrome.runtime.reload()"}}}},
                             true));
  EXPECT_TRUE(wait_status(false, std::chrono::seconds(15))) << "the reload did not end the link";
  EXPECT_TRUE(wait_status(true, std::chrono::seconds(30))) << "the reloaded extension did not link again";
  auto h = open(s_->http->url("/second.html"));
  EXPECT_EQ(page("chromium_read_page", {{"handle", h}})["title"], "Second page");
}

// After the program restarts, a stranger's wrong codes come before the user's browser is back:
// code pairing backs off, yet the browser links again at once with its key.
TEST_F(ExtensionOnDesktop, AStrangersWrongCodesDoNotLockOutTheUsersBrowser) {
  ASSERT_TRUE(s_->chromium->signal_group(SIGSTOP).ok());
  struct Resume {
    ~Resume() { (void)s_->chromium->signal_group(SIGCONT); }
  } resume;
  s_->host.reset();
  std::string why;
  s_->host = start_host(&why);
  ASSERT_TRUE(s_->host) << why;
  auto code = s_->host->call("chromium_pairing_code");
  ASSERT_TRUE(code.ok) << code.error();
  std::string right = code.value.get<std::string>();
  ASSERT_EQ(stranger_hello({{"op", "hello"}, {"key", "0"}}), std::string(kStaleLinkText)) << s_->host->stderr_text();
  for (const char* guess : {"111111", "222222", "333333"}) {
    if (right == guess) continue;
    EXPECT_EQ(stranger_hello({{"op", "hello"}, {"code", guess}}), std::string(kBadCodeText));
  }
  EXPECT_EQ(stranger_hello({{"op", "hello"}, {"code", right}}), std::string(kBackoffText));
  auto back = std::chrono::steady_clock::now();
  (void)s_->chromium->signal_group(SIGCONT);
  ASSERT_TRUE(wait_status(true, std::chrono::seconds(20))) << "the user's browser did not link again";
  EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::seconds(15));
  auto h = open(s_->http->url("/second.html"));
  EXPECT_EQ(page("chromium_read_page", {{"handle", h}})["title"], "Second page");
}

}  // namespace
}  // namespace corvu::browser_bridge
