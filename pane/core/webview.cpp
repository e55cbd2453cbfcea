#include "pane/core/webview.hpp"

#include <filesystem>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/url.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/ipc_bridge.hpp"
#include "pane/core/ipc_router.hpp"
#include "pane/core/load_retry.hpp"
#include "pane/core/main_thread.hpp"
#include "pane/core/webkit_ref.hpp"

namespace pane {

const bool devtools_by_default = PANE_DEVTOOLS_DEFAULT;

namespace {

bool has_gpu_device() {
  std::error_code ignored;
  return std::filesystem::exists("/dev/dri", ignored);
}

void apply_geometry(GtkWindow* window, const WindowSettings& s) {
  GdkGeometry geometry{};
  int hints = 0;
  if (s.min_width || s.min_height) {
    geometry.min_width = static_cast<int>(s.min_width.value_or(0));
    geometry.min_height = static_cast<int>(s.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (s.max_width || s.max_height) {
    geometry.max_width = static_cast<int>(s.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(s.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

void apply_icon(GtkWindow* window, const WindowIcon& icon) {
  if (icon.pixels.size() != std::size_t{icon.width} * icon.height * 4 || icon.width == 0) return;
  // The pixbuf refers to the compiled-in pixels; nothing is copied.
  auto pixbuf = base::GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
      static_cast<int>(icon.width * 4), nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
  // Windows the toolkit makes itself take the default icon: the About dialog shows it as its logo where
  // it would otherwise show a missing-image placeholder. A copy, since it outlives the application.
  gtk_window_set_default_icon(base::GRef<GdkPixbuf>::adopt(gdk_pixbuf_copy(pixbuf.get())).get());
}

// An absolute address as it is, anything else under the application's own pages.
std::string page_url(std::string_view url) {
  if (auto absolute = base::Url::parse(url)) return absolute->href();
  std::string_view path = url;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(OWN_ORIGIN) + "/" + std::string(path);
}

std::string start_url(const WindowSettings& s) { return page_url(s.url); }

// Each runs at the start of every top-level document, in order, before the document's own scripts.
void add_page_scripts(WebKitUserContentManager* content, const std::vector<std::string>& scripts) {
  for (const auto& script : scripts) {
    auto user_script = base::GRef<WebKitUserScript>::adopt(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, user_script.get());
  }
}

// Scheme, host and port: unlike the origin this tells opaque origins of different schemes apart.
std::string origin_of(const std::string& url) {
  auto parsed = base::Url::parse(url);
  if (!parsed) return {};
  return std::string(parsed->scheme()) + "://" + parsed->hostname() + ":" + parsed->port();
}

}  // namespace

base::Result<std::unique_ptr<Webview>> Webview::create(AppCore& core, const WindowSettings& s) {
  assert_main_thread("Webview::create");
  std::unique_ptr<Webview> self(new Webview());
  self->core_ = &core;
  self->label_ = s.label;
  self->maximizable_ = s.maximizable;
  self->minimizable_ = s.minimizable;

  GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_widget) return base::error("the window could not be created");
  self->window_ = GTK_WINDOW(window_widget);
  GtkWindow* window = self->window_;
  if (core.gtk_application) gtk_window_set_application(window, core.gtk_application.get());
  gtk_window_set_title(window, s.title.value_or(core.context.config.product_name).c_str());
  gtk_window_set_default_size(window, static_cast<int>(s.width), static_cast<int>(s.height));
  apply_geometry(window, s);
  gtk_window_set_resizable(window, s.resizable);
  gtk_window_set_decorated(window, s.decorations);
  gtk_window_set_deletable(window, s.closable);
  gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
  gtk_window_set_keep_above(window, s.always_on_top);
  gtk_window_set_keep_below(window, s.always_on_bottom);
  gtk_window_set_accept_focus(window, s.focusable);
  gtk_window_set_focus_on_map(window, s.focus);
  if (s.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (s.x && s.y) gtk_window_move(window, static_cast<int>(*s.x), static_cast<int>(*s.y));
  if (s.maximized) gtk_window_maximize(window);
  if (s.fullscreen) gtk_window_fullscreen(window);
  if (s.visible_on_all_workspaces) gtk_window_stick(window);
  if (s.theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", *s.theme == Theme::dark, nullptr);
  }
  apply_icon(window, core.context.default_window_icon);

  self->box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), self->box_);

  // The page scripts may still wait for facts gathered at start (the OS version). A start page of our
  // own is served by this main loop, so its document cannot begin before scripts added on this turn: they
  // are added once its load is under way, and the web process starts meanwhile. Any other address gets
  // them before it is asked for.
  const std::string start = start_url(s);
  const bool served_here = start.starts_with(std::string(OWN_ORIGIN) + "/");
  auto content = base::GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (!served_here) add_page_scripts(content.get(), core.page_scripts());
  self->webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context.get(),
                                                "user-content-manager", content.get(), nullptr));
  install_ipc_bridge(core, *self, content.get());

  WebKitSettings* settings = webkit_web_view_get_settings(self->webview_);
  webkit_settings_set_enable_javascript(settings, !s.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, s.devtools.value_or(devtools_by_default));
  if (s.user_agent) webkit_settings_set_user_agent(settings, s.user_agent->c_str());
  // Without a GPU, accelerated compositing renders through a software GL stack that some X servers
  // never show; drawing without it is what works there.
  if (!has_gpu_device())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (!s.background_color) {
    // Until the first document has loaded the window's own background shows through, so the window
    // never flashes the webview's default white before its page paints (see settle_background).
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(self->webview_, &clear);
    self->clear_until_loaded_ = true;
  } else {
    GdkRGBA rgba{s.background_color->red / 255.0, s.background_color->green / 255.0,
                 s.background_color->blue / 255.0, s.background_color->alpha / 255.0};
    webkit_web_view_set_background_color(self->webview_, &rgba);
  }

  gtk_box_pack_end(GTK_BOX(self->box_), GTK_WIDGET(self->webview_), TRUE, TRUE, 0);
  g_signal_connect(self->webview_, "load-changed", G_CALLBACK(on_load_changed), self.get());
  g_signal_connect(self->webview_, "load-failed", G_CALLBACK(on_load_failed), self.get());
  g_signal_connect(self->webview_, "notify::uri", G_CALLBACK(on_uri_changed), self.get());
  g_signal_connect(self->webview_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get());
  if (s.retry_page)
    self->load_retry_ = std::make_unique<LoadRetry>(self->webview_, std::string(OWN_ORIGIN), page_url(*s.retry_page));

  webkit_web_view_load_uri(self->webview_, start.c_str());
  if (served_here) add_page_scripts(content.get(), core.page_scripts());
  if (s.visible) gtk_widget_show_all(window_widget);
  if (s.visible && s.focus) gtk_window_present(window);
  return self;
}

void Webview::hold_unanswered(WebKitScriptMessageReply* reply) {
  // Letting one go would settle its promise, so none is let go before its document is. Only a script
  // that knows the handler's name can post here, and the framework's own never sends a wrong key.
  unanswered_.push_back(base::GRef<WebKitScriptMessageReply>::retain(reply));
  // Each costs a few hundred bytes for as long as its document lives; no longer taking the document's
  // messages would settle those on their way here, so past the bound the document itself goes.
  if (unanswered_.size() >= MAX_UNANSWERED && webview_) webkit_web_view_terminate_web_process(webview_);
}

void Webview::release_unanswered() {
  unanswered_.clear();
}

Webview::~Webview() {
  release_unanswered();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (webview_) g_signal_handlers_disconnect_by_data(webview_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void Webview::eval_script(const std::string& script) {
  assert_main_thread("Webview::eval_script");
  if (!webview_) return;
  webkit_web_view_evaluate_javascript(webview_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Webview::on_load_changed(WebKitWebView* view, int event, Webview* self) {
  const char* address = webkit_web_view_get_uri(view);
  const std::string_view uri = address ? address : "";
  if (self->clear_until_loaded_) self->settle_background(event, uri);
  if (event == WEBKIT_LOAD_FINISHED) self->core_->start_up.page_settled(uri);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->set_committed_url(std::string(uri));
  // A new document has none of the old one's listeners, calls or handles.
  self->core_->document_gone(self->label_);
  self->release_unanswered();
}

void Webview::settle_background(int event, std::string_view uri) {
  if (event == WEBKIT_LOAD_FINISHED) first_loaded_ = true;
  // The framework's own pages paint their own background: while one is shown the webview stays clear,
  // and the next document gets the white as it commits. Turning white makes the web process paint the
  // page again, which would otherwise fall just when the start page moves on to its target.
  if (!first_loaded_ || uri.starts_with(OWN_ORIGIN)) return;
  if (event != WEBKIT_LOAD_FINISHED && event != WEBKIT_LOAD_COMMITTED) return;
  clear_until_loaded_ = false;
  GdkRGBA white{1, 1, 1, 1};
  webkit_web_view_set_background_color(webview_, &white);
}

int Webview::on_load_failed(WebKitWebView*, int, char* uri, void* error, Webview* self) {
  // A load that another took the place of says nothing about the start.
  if (!g_error_matches(static_cast<GError*>(error), WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    self->core_->start_up.page_settled(uri ? uri : "");
  return FALSE;  // the retries of an unreachable page, or the webview's error page, still follow
}

void Webview::on_web_process_terminated(WebKitWebView*, int, Webview* self) {
  // The document went with its process: so do its listeners, calls, handles and held replies.
  self->core_->document_gone(self->label_);
  self->release_unanswered();
}

void Webview::on_uri_changed(WebKitWebView* view, void*, Webview* self) {
  // Same-document navigation (history.pushState, fragments) keeps the origin; a change of origin only
  // counts once its load commits.
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || self->committed_url_.empty()) return;
  if (origin_of(uri) == origin_of(self->committed_url_)) self->set_committed_url(uri);
}

void Webview::set_committed_url(std::string url) {
  committed_url_ = std::move(url);
  caller_ = caller_origin(*core_, committed_url_);
}

void Webview::on_destroy(GtkWidget*, Webview* self) {
  AppCore* core = self->core_;
  self->window_ = nullptr;
  self->webview_ = nullptr;
  core->document_gone(self->label_);
  auto found = core->webviews.find(self->label_);
  if (found != core->webviews.end()) core->webviews.erase(found);  // destroys self
  if (core->webviews.empty()) core->quit(0);
}

}  // namespace pane
