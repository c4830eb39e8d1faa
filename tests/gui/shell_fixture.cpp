// A small program over the real GTK shell for the window tests. Its pages call commands that the
// program itself never offers (handlers that throw) and its pop-outs answer or ignore a held close;
// each page shows what it saw in its window title, which the test reads through the window manager.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/shell/gtk/gtk_shell.h"

namespace {

using corvu::shell::gtk::AssetReply;

// The main page: calls the throwing commands, puts their answers in its title, then opens the
// two pop-outs. "detached-" labels are the ones whose close the shell holds.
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
  for (var kind of ['answering', 'silent']) {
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

AssetReply serve(std::string_view uri) {
  auto path = uri.substr(std::min(uri.size(), std::string_view("corvu://localhost").size()));
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  std::string_view body;
  if (path == "/" || path == "/index.html")
    body = kMainPage;
  else if (path == "/answering.html")
    body = kAnsweringPage;
  else if (path == "/silent.html")
    body = kSilentPage;
  else
    return AssetReply{404, "text/plain", "not found", {}};
  return AssetReply{200, "text/html", std::string(body), {}};
}

}  // namespace

int main() {
  using namespace corvu;
  shell::gtk::ShellBuilder builder;
  builder.invoke_handler([](shell::Invocation&& call, shell::AppHandle&) -> bool {
    if (call.command == "fixture_throw") throw std::runtime_error("the fixture's reason");
    if (call.command == "fixture_throw_other") throw 42;
    if (call.command == "fixture_after") {
      call.reply(true, "\"still answering\"");
      return true;
    }
    return false;
  });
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
