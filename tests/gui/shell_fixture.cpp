// A small program over the real GTK shell for the window tests. Its pages call commands that the
// program itself never offers (handlers that throw) and its pop-outs answer, ignore or answer late
// a held close; each page shows what it saw in its window title, which the test reads through the
// window manager.
// With the argument "keychain" its page calls the program's own keychain and platform rows instead,
// through the real dispatcher and the system credential store.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "app/keychain_commands.h"
#include "app/platform_commands.h"
#include "platform/secrets/secrets.h"
#include "platform/shell/gtk/gtk_shell.h"

namespace {

using corvu::shell::gtk::AssetReply;

// The main page: calls the throwing commands, puts their answers in its title, then opens the
// three pop-outs. "detached-" labels are the ones whose close the shell holds.
constexpr std::string_view kMainPage = R"HTML(<!doctype html><html><body><script>
(async function () {
  var ipc = window.__CORVU_IPC__;
  async function answer(cmd) {
    try { return 'ok ' + JSON.stringify(await ipc.invoke(cmd, {})); } catch (e) { return String(e); }
  }
  var a = await answer('fixture_throw');
  var b = await answer('fixture_throw_other');
  var c = await answer('fixture_after');
  await ipc.invoke('plugin:window|set_title', { value: a + ' | ' + b + ' | ' + c });
  for (var kind of ['answering', 'silent', 'late']) {
    await ipc.invoke('plugin:webview|create_webview_window',
      { label: 'detached-' + kind, options: { url: kind + '.html', title: 'fixture-' + kind, width: 300, height: 200 } });
  }
})();
</script></body></html>)HTML";

// Docks at once: destroys its window when the close is held, as the product's pop-outs do. Its
// title says when it listens: a close held before that reaches no listener.
constexpr std::string_view kAnsweringPage = R"HTML(<!doctype html><html><body><script>
window.__CORVU_IPC__.listen('window-close-requested', function () {
  window.__CORVU_IPC__.invoke('plugin:window|destroy', {}).catch(function (e) {
    window.__CORVU_IPC__.invoke('plugin:window|set_title', { value: 'fixture-answering: ' + String(e) });
  });
});
window.__CORVU_IPC__.invoke('plugin:window|set_title', { value: 'fixture-answering ready' });
</script></body></html>)HTML";

// Never answers: it only shows that the held close reached it.
constexpr std::string_view kSilentPage = R"HTML(<!doctype html><html><body><script>
var held = 0;
window.__CORVU_IPC__.listen('window-close-requested', function () {
  held += 1;
  window.__CORVU_IPC__.invoke('plugin:window|set_title', { value: 'fixture-silent held ' + held });
});
window.__CORVU_IPC__.invoke('plugin:window|set_title', { value: 'fixture-silent ready' });
</script></body></html>)HTML";

// Docks like the answering page, but starts listening only when its window is first resized
// (the test's cue, given after the close): a close held before the page listens must still
// reach it.
constexpr std::string_view kLatePage = R"HTML(<!doctype html><html><body><script>
window.addEventListener('resize', function () {
  window.__CORVU_IPC__.listen('window-close-requested', function () {
    window.__CORVU_IPC__.invoke('plugin:window|destroy', {});
  });
}, { once: true });
window.__CORVU_IPC__.invoke('plugin:window|set_title', { value: 'fixture-late ready' });
</script></body></html>)HTML";

// The keychain page: a lookup the credential store may hold behind a prompt, left pending while
// each resize asks host_platform and shows how long the answer took; then a store, a lookup, a
// clear and a lookup, in order. Every step shows in the title.
constexpr std::string_view kKeychainPage = R"HTML(<!doctype html><html>
<body style="margin:0;background:rgb(200,40,40)"><script>
(function () {
  var ipc = window.__CORVU_IPC__;
  var keychain = 'pending', platform = 'no resize';
  function show() {
    return ipc.invoke('plugin:window|set_title', { value: 'keychain ' + keychain + ' | ' + platform });
  }
  function text(p) {
    return p.then(function (v) { return 'ok ' + JSON.stringify(v); }, function (e) { return 'error ' + String(e); });
  }
  window.addEventListener('resize', function () {
    var size = window.innerWidth + 'x' + window.innerHeight;
    var start = performance.now();
    text(ipc.invoke('host_platform', {})).then(function (r) {
      document.body.style.background = 'rgb(40,40,200)';
      platform = 'resized ' + size + ' host_platform ' + r + ' in ' + Math.round(performance.now() - start) + ' ms';
      show();
    });
  });
  show();
  (async function () {
    var got = await text(ipc.invoke('keychain_get', { key: 'fixture-key' }));
    keychain = 'get ' + got;
    await show();
    var set = await text(ipc.invoke('keychain_set', { key: 'fixture-key', value: 'second' }));
    var again = await text(ipc.invoke('keychain_get', { key: 'fixture-key' }));
    var del = await text(ipc.invoke('keychain_delete', { key: 'fixture-key' }));
    var gone = await text(ipc.invoke('keychain_get', { key: 'fixture-key' }));
    keychain = 'get ' + got + ', set ' + set + ', get ' + again + ', delete ' + del + ', get ' + gone;
    show();
  })();
})();
</script></body></html>)HTML";

bool keychain_mode = false;

AssetReply serve(std::string_view uri) {
  auto path = uri.substr(std::min(uri.size(), std::string_view("corvu://localhost").size()));
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  std::string_view body;
  if (path == "/" || path == "/index.html")
    body = keychain_mode ? kKeychainPage : kMainPage;
  else if (path == "/answering.html")
    body = kAnsweringPage;
  else if (path == "/silent.html")
    body = kSilentPage;
  else if (path == "/late.html")
    body = kLatePage;
  else
    return AssetReply{404, "text/plain", "not found", {}};
  return AssetReply{200, "text/html", std::string(body), {}};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvu;
  keychain_mode = argc > 1 && std::string_view(argv[1]) == "keychain";
  shell::gtk::ShellBuilder builder;
  static app::Dispatcher dispatcher;
  if (keychain_mode) {
    app::bind_keychain_commands(dispatcher, std::shared_ptr<secrets::SecretStore>(secrets::make_system_store()),
                                "com.corvuos.shellfixture");
    app::bind_platform_commands(dispatcher);
    builder.invoke_handler(dispatcher.handler());
  } else {
    builder.invoke_handler([](shell::Invocation&& call, shell::AppHandle&) -> bool {
      if (call.command == "fixture_throw") throw std::runtime_error("the fixture's reason");
      if (call.command == "fixture_throw_other") throw 42;
      if (call.command == "fixture_after") {
        call.reply(true, "\"still answering\"");
        return true;
      }
      return false;
    });
  }
  shell::gtk::ShellContext ctx;
  ctx.product_name = "Shell Fixture";
  ctx.version = "0.0.0";
  ctx.identifier = "com.corvuos.shellfixture";
  shell::gtk::WindowSpec main_window;
  main_window.title = "fixture-main";
  main_window.width = 400;
  main_window.height = 300;
  ctx.windows.push_back(main_window);
  ctx.serve_asset = serve;
  ctx.check_access = [](std::string_view, std::string_view, std::string_view) -> Result<void> { return ok(); };
  ctx.shell_open_allowed = [](std::string_view) { return false; };
  auto shell = builder.build(std::move(ctx));
  if (!shell) {
    std::fprintf(stderr, "shell fixture: %s\n", shell.error().message.c_str());
    return 1;
  }
  return shell.value()->run({});
}
