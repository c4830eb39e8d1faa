// The asset scheme: every request of the scheme is answered by the program's asset server, with
// the status, type and headers it names.
#include "platform/shell/gtk/asset_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/shell/gtk/main_loop.h"

namespace corvu::shell::gtk {
namespace {

// Turns each request of the custom scheme into a call of ctx.serve_asset and hands WebKit the
// reply's body, status, type and headers. Registration passes the address of the shell context as
// callback data, without a copy or a destroy function, and each request reads it again through
// that pointer.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* ctx = static_cast<const ShellContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null address reaches the server as an empty string; with no server set the page gets a plain
  // 500 reply.
  AssetReply reply =
      ctx->serve_asset ? ctx->serve_asset(uri ? uri : "") : AssetReply{500, "text/plain", "No asset server.", {}};
  // g_bytes_new copies the body, so the stream can still be read after `reply` is gone at the end
  // of this function.
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  if (!reply.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references; WebKit holds its own for as long as it reads. The
  // headers are not released here, since the response owns them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(const ShellContext& ctx) {
  // The default web context belongs to the GTK main thread, so a call from another thread is
  // caught before it is touched.
  assert_main_thread();
  WebKitWebContext* web = webkit_web_context_get_default();
  // The web context only reads the context through the pointer.
  webkit_web_context_register_uri_scheme(web, ctx.asset_scheme.c_str(), serve_scheme_request,
                                         const_cast<ShellContext*>(&ctx), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, ctx.asset_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ctx.asset_scheme.c_str());
}

}  // namespace corvu::shell::gtk
