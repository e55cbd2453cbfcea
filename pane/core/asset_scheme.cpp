/*
 * Registers the framework's own URL scheme with a WebKit context and answers each request on it.
 * Transfer URLs go to serve_transfer_request; every other URL is looked up in the embedded assets
 * by serve_asset, and the result becomes a WebKit response with its status, content type, headers
 * and body. The AppCore passed at registration comes back to on_request as raw user data, so it
 * has to stay alive while the context can still call into the scheme.
 */
#include "pane/core/asset_scheme.hpp"

#include <webkit2/webkit2.h>

#include "base/gref.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/transfer.hpp"

namespace pane {

namespace {

// Runs once for each request on the scheme. A null URI is served as an empty address, which
// serve_asset turns into an empty path and so into index.html.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<AppCore*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri && std::string_view(uri).starts_with(TRANSFER_URL_PREFIX)) return serve_transfer_request(*core, request);
  AssetResponse answer = serve_asset(core->context.assets, uri ? uri : "", OWN_ORIGIN,
                                     core->context.config.security.content_security_policy);

  using Body = std::vector<std::uint8_t>;
  // The body vector is moved into heap user data so the GBytes can point at its storage without a
  // copy; GLib calls UserData<Body>::destroy on it once the bytes are released.
  gpointer body = base::UserData<Body>::make(std::move(answer.body));
  auto bytes = base::GRef<GBytes>::adopt(g_bytes_new_with_free_func(
      base::UserData<Body>::of(body).data(), base::UserData<Body>::of(body).size(), base::UserData<Body>::destroy, body));
  auto stream = base::GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = base::GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  // Carries serve_asset's headers: Content-Type, the allow-origin for the own origin and, when one
  // is configured, the content security policy.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(AppCore& core, WebKitWebContext* context) {
  std::string scheme(OWN_SCHEME);
  // The core's address is the user data of every request callback; no destroy function is given,
  // so nothing is freed when the scheme goes.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marks the scheme secure and CORS-enabled, so its pages are treated like https pages and
  // fetches to it pass through CORS checks, which the Access-Control-Allow-Origin header from
  // serve_asset answers.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace pane
