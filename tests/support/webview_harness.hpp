#pragma once
// A bare GTK window with one WebKitWebView, for tests of page-side behaviour: user scripts at document
// start, navigations away from the test's own pages recorded and stopped (so nothing leaves the machine),
// and script evaluation with a JSON answer. Header-only: only suites that link WebKitGTK include it.
// Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/main_loop.hpp"

namespace test_support {

// True when a display is there and GTK starts on it.
inline bool display_available() {
  static const bool available = std::getenv("DISPLAY") != nullptr && gtk_init_check(nullptr, nullptr);
  return available;
}

// Activates the menu item and, inside the About dialog's own loop, hands the dialog to `read`, then closes
// it as the user would. False when no About dialog showed.
inline bool read_about_dialog(GtkMenuItem* item, const std::function<void(GtkAboutDialog*)>& read) {
  struct Reading {
    const std::function<void(GtkAboutDialog*)>* read;
    bool found = false;
  } reading{&read};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* reading = static_cast<Reading*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* at = windows; at && !reading->found; at = at->next) {
          if (!GTK_IS_ABOUT_DIALOG(at->data) || !gtk_widget_get_visible(GTK_WIDGET(at->data))) continue;
          reading->found = true;
          (*reading->read)(GTK_ABOUT_DIALOG(at->data));
          gtk_dialog_response(GTK_DIALOG(at->data), GTK_RESPONSE_DELETE_EVENT);
        }
        g_list_free(windows);
        return reading->found ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &reading);
  gtk_menu_item_activate(item);
  return reading.found;
}

// Evaluates the script in the main world of the page in `view` and returns its value as JSON ("null" for
// undefined), or nothing when it threw. As a function body, a returned promise is awaited.
inline std::optional<std::string> evaluate_in(WebKitWebView* view, const std::string& script,
                                              bool function_body = false) {
  struct Pending {
    bool finished = false;
    bool function_body = false;
    std::optional<std::string> json;
  } pending;
  pending.function_body = function_body;
  auto done = [](GObject* source, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    GError* error = nullptr;
    JSCValue* value = p->function_body
                          ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)
                          : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) {
      char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
      p->json = json ? json : "null";
      g_free(json);
      g_object_unref(value);
    } else {
      g_error_free(error);
    }
    p->finished = true;
  };
  if (function_body) {
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, done,
                                                   &pending);
  } else {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, done, &pending);
  }
  run_main_loop_until([&] { return pending.finished; });
  return pending.json;
}

// Evaluates `condition` in `view` every 50 ms until it is true (or the guard runs out); returns the last answer.
inline bool wait_for_script(WebKitWebView* view, const std::string& condition, unsigned guard_seconds = 30) {
  bool expired = false;
  const guint guard = g_timeout_add_seconds(
      guard_seconds, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &expired);
  bool holds = false;
  while (!(holds = evaluate_in(view, condition) == "true") && !expired) {
    bool tick = false;
    g_timeout_add(50, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &tick);
    while (!tick) g_main_context_iteration(nullptr, TRUE);
  }
  if (!expired) g_source_remove(guard);
  return holds;
}

class WebviewHarness {
 public:
  // Navigations to URIs that begin with `allowed_prefix` go ahead; all others are recorded and stopped.
  // `context` may be null for the default one; the harness does not own it.
  explicit WebviewHarness(std::string allowed_prefix, WebKitWebContext* context = nullptr)
      : allowed_prefix_(std::move(allowed_prefix)) {
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, "web-context",
                                         context ? context : webkit_web_context_get_default(), nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Shown, so that the page is not treated as hidden and its timers are not throttled.
    gtk_widget_show_all(window_);
  }
  ~WebviewHarness() {
    gtk_widget_destroy(window_);
    g_object_unref(content_);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  WebviewHarness(const WebviewHarness&) = delete;
  WebviewHarness& operator=(const WebviewHarness&) = delete;

  WebKitWebView* view() const { return view_; }

  // Runs at the start of every top-level document, before the document's own scripts.
  void add_user_script(const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  // Every navigation that was stopped, in order.
  const std::vector<std::string>& stopped_navigations() const { return stopped_; }

  // Runs the main loop until `done` holds or the guard (against a hung test, not a measurement)
  // runs out; returns whether `done` holds.
  bool run_until(const std::function<bool()>& done, unsigned guard_seconds = 30) {
    return run_main_loop_until(done, guard_seconds);
  }

  // Evaluates the script in the page's main world and returns its value as JSON ("null" for undefined),
  // or nothing when it threw.
  std::optional<std::string> evaluate(const std::string& script) { return run_script(script, false); }

  // Like evaluate, for one expression; a promise is awaited and its value returned (nothing if it rejects).
  std::optional<std::string> settle(const std::string& expression) {
    return run_script("return (" + expression + ");", true);
  }

  // Evaluates `condition` every 50 ms until it is true (or the guard runs out); returns the last answer.
  bool wait_for(const std::string& condition, unsigned guard_seconds = 30) {
    return wait_for_script(view_, condition, guard_seconds);
  }

 private:
  std::optional<std::string> run_script(const std::string& script, bool function_body) {
    return evaluate_in(view_, script, function_body);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   WebviewHarness* self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target.starts_with(self->allowed_prefix_)) {
      webkit_policy_decision_use(decision);
    } else {
      self->stopped_.emplace_back(target);
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  std::string allowed_prefix_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::vector<std::string> stopped_;
};

}  // namespace test_support
