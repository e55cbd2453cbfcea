#pragma once
// One window with its webview, built from WindowSettings. Main thread only.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/gref.hpp"
#include "pane/core/webkit_ref.hpp"
#include "pane/core/acl.hpp"
#include "pane/core/config.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

namespace pane {

class AppCore;
class LoadRetry;

// Whether a window whose settings leave `devtools` unset offers the webview's inspector: set when the
// framework is built (PANE_DEVTOOLS; on in Debug builds unless configured otherwise).
extern const bool devtools_by_default;

class Webview {
 public:
  static base::Result<std::unique_ptr<Webview>> create(AppCore& core, const WindowSettings& settings);
  ~Webview();

  const std::string& label() const { return label_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  GtkWidget* content_box() const { return box_; }
  // What the settings allow beyond what the toolkit keeps: GTK has no notion of either.
  bool maximizable() const { return maximizable_; }
  bool minimizable() const { return minimizable_; }
  // The URL of the document that is shown: updated when a load commits and on same-document
  // navigation, never for a provisional load, so a page cannot pose as the one it navigates to.
  const std::string& committed_url() const { return committed_url_; }
  // The committed document's caller classification for the access check.
  const std::shared_ptr<const RequestOrigin>& caller() const { return caller_; }

  void eval_script(const std::string& script);

  // A call that gets no answer (wrong key, not a bridge message) keeps its reply here until the
  // document goes away: a dropped reply would settle the page's promise. A document that reaches
  // MAX_UNANSWERED of them is ended, its web process stopped: none of its promises settles, and what
  // they held is freed.
  void hold_unanswered(WebKitScriptMessageReply* reply);
  static constexpr std::size_t MAX_UNANSWERED = 65536;

 private:
  Webview() = default;
  static void on_load_changed(WebKitWebView* view, int event, Webview* self);
  static int on_load_failed(WebKitWebView* view, int event, char* uri, void* error, Webview* self);
  static void on_uri_changed(WebKitWebView* view, void* property, Webview* self);
  static void on_destroy(GtkWidget* widget, Webview* self);
  static void on_web_process_terminated(WebKitWebView* view, int reason, Webview* self);

  AppCore* core_ = nullptr;
  std::string label_;
  GtkWindow* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  WebKitWebView* webview_ = nullptr;
  std::string committed_url_;
  bool maximizable_ = true, minimizable_ = true;
  bool clear_until_loaded_ = false;
  bool first_loaded_ = false;  // a document has finished loading
  // Ends the clear background once a document has loaded, at a load event of a page not our own.
  void settle_background(int event, std::string_view uri);
  std::shared_ptr<const RequestOrigin> caller_;
  void set_committed_url(std::string url);
  std::deque<base::GRef<WebKitScriptMessageReply>> unanswered_;
  void release_unanswered();
  std::unique_ptr<LoadRetry> load_retry_;
};

}  // namespace pane
