// The yardstick for bench_startup: the least a GTK 3 + WebKitGTK program needs to do what the shell's
// start-up does. One window of the same size, the same start page served from memory under a scheme of
// its own, and the page's one call for the target answered by a script message handler with a reply;
// then the page moves on to OMBRELTA_TARGET_URL + "/app?platform=linux" as in the real program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/embedded.hpp"

namespace {

std::string target_address() {
  const char* base = std::getenv("OMBRELTA_TARGET_URL");
  std::string text = base ? base : "https://ombrelta.example";
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text + "/app?platform=linux";
}

// The page's bridge, reduced to the one call it makes.
constexpr const char* bridge_script =
    "window.__PANE__ = Object.freeze({core: Object.freeze({invoke: (command) =>"
    " window.webkit.messageHandlers.bare.postMessage(command)})});";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  auto target = target_address();
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), target.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer page) {
  auto* bytes = static_cast<GBytes*>(page);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  GError* error = nullptr;
  if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "no display: %s\n", error ? error->message : "unknown");
    return 1;
  }
  auto page = ombrelta::assets::make_asset_table().get("/index.html");
  if (!page) return 1;
  GBytes* page_bytes = g_bytes_new(page->data(), page->size());

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", on_scheme_request, page_bytes, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare webview");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
