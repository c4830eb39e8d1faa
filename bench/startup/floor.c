/* The floor of the start-up comparison: the least a GTK 3 + WebKitGTK 4.1 program does to show a
 * 1440 x 900 window with a web page. Given a folder, it serves that folder through a custom
 * scheme of the same name (uncompressed, no policy, a bridge that answers nothing), so it paints the same page the
 * program embeds. Built and run by run.sh only. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><body style=\"margin:0;background:#06121a;color:#f28c28;font:32px sans-serif;"
    "display:flex;align-items:center;justify-content:center;height:100vh\">Corvu OS floor</body></html>";

static const char* root_dir = NULL;

/* The page looks for the native bridge; the floor has no native side, so every call fails. */
static const char kStubBridge[] =
    "window.__CORVU_IPC__ = Object.freeze({ windowLabel: 'main',"
    " invoke: function () { return Promise.reject('Not available in the floor.'); },"
    " listen: function () { return Promise.resolve(function () {}); } });";

static const char* mime_for(const char* path) {
  const char* dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (!strcmp(dot, ".html")) return "text/html";
  if (!strcmp(dot, ".js")) return "text/javascript";
  if (!strcmp(dot, ".css")) return "text/css";
  if (!strcmp(dot, ".svg")) return "image/svg+xml";
  if (!strcmp(dot, ".png")) return "image/png";
  if (!strcmp(dot, ".woff2")) return "font/woff2";
  if (!strcmp(dot, ".json")) return "application/json";
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || !strcmp(path, "/") || strstr(path, "..")) path = "/index.html";
  gchar* file = g_build_filename(root_dir, path, NULL);
  gchar* data = NULL;
  gsize len = 0;
  if (!g_file_get_contents(file, &data, &len, NULL)) {
    g_free(file);
    file = g_build_filename(root_dir, "index.html", NULL);
    path = "/index.html";
    if (!g_file_get_contents(file, &data, &len, NULL)) {
      data = g_strdup("");
      len = 0;
    }
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, (gssize)len, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)len, mime_for(path));
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Corvu Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (argc > 1) {
    WebKitUserScript* script = webkit_user_script_new(kStubBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (argc > 1) {
    root_dir = argv[1];
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "corvu", serve, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "corvu");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvu");
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "corvu://localhost/index.html");
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
