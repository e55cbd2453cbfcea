// ApplicationHandle, WindowHandle and the shared core.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/gref.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/main_thread.hpp"
#include "pane/core/transfer.hpp"
#include "pane/core/webview.hpp"

namespace pane {

namespace {

// Replaces each "@@name@@" whose name is in values, in one left-to-right pass; inserted values are
// not rescanned. An unknown name keeps its opening "@@", and the search restarts right after it,
// so its closing "@@" may open the next placeholder. Example: for "@@a@@b@@" with only b known,
// the first "@@" is kept, "a" is copied, and "@@b@@" is filled, giving "@@a" followed by b's
// value. An unclosed "@@" is copied as is.
std::string fill_values(std::string_view script, const std::map<std::string, std::string>& values) {
  std::string result;
  result.reserve(script.size());
  std::size_t at = 0;
  while (true) {
    auto open = script.find("@@", at);
    if (open == std::string_view::npos) break;
    auto close = script.find("@@", open + 2);
    if (close == std::string_view::npos) break;
    auto found = values.find(std::string(script.substr(open + 2, close - open - 2)));
    if (found == values.end()) {
      result.append(script.substr(at, open + 2 - at));
      at = open + 2;
      continue;
    }
    result.append(script.substr(at, open - at)).append(found->second);
    at = close + 2;
  }
  result.append(script.substr(at));
  return result;
}

}  // namespace

const std::vector<std::string>& AppCore::page_scripts() {
  assert_main_thread("page_scripts");
  // Filled once, on the first call; later calls reuse the list without resolving the values again.
  if (!page_scripts_filled) {
    const auto& values = script_values.resolve();
    page_scripts_filled.emplace();
    for (auto script : context.page_scripts) page_scripts_filled->push_back(fill_values(script, values));
  }
  return *page_scripts_filled;
}

AppCore::AppCore(AppBuilder&& builder, GeneratedContext&& ctx)
    : context(std::move(ctx)),
      plugins(std::move(builder.plugins)),
      states(std::move(builder.states)),
      setup(builder.setup),
      dispatcher(builder.dispatcher),
      ipc_key(std::move(builder.ipc_key)),
      ipc_handler_name(std::move(builder.ipc_handler_name)) {
  // The base URL is the own origin with a trailing "/", and the own scheme is the only registered
  // scheme.
  local_origin_rules.own_scheme = std::string(OWN_SCHEME);
  local_origin_rules.base_url = base::Url::parse(std::string(OWN_ORIGIN) + "/");
  local_origin_rules.registered_schemes = {std::string(OWN_SCHEME)};
}

AppCore::~AppCore() = default;

Plugin* AppCore::find_plugin(std::string_view name) const {
  // Facilities are searched before plug-ins, so a facility hides a plug-in of the same name.
  for (const auto& facility : facilities)
    if (facility->name() == name) return facility.get();
  for (const auto& plugin : plugins)
    if (plugin->name() == name) return plugin.get();
  return nullptr;
}

void* AppCore::state(std::type_index type) const {
  // Returns the first state whose type matches, or null when none was managed.
  for (const auto& s : states)
    if (s.type == type) return s.value.get();
  return nullptr;
}

// Drops every piece of per-page state kept under this webview's label: page event targets, open
// channels, pending transfers and page resources.
void AppCore::document_gone(const std::string& webview) {
  events.clear_page(webview);
  channels.close_all(webview);
  transfers.document_gone(webview);
  resources.document_gone(webview);
}

void AppCore::quit(int code) {
  // The exit code is stored even when no main loop is running yet; only the quit itself needs the
  // loop.
  exit_code = code;
  if (main_loop) g_main_loop_quit(main_loop.get());
}

void* ApplicationHandle::state_by_type(std::type_index type) const {
  void* value = core_->state(type);
  // A missing state is fatal here instead of returning null, so callers can dereference the
  // result.
  if (!value) base::fatal(fmt::format("state() called before manage() for {}", demangled_type_name(type.name())));
  return value;
}

void ApplicationHandle::run_on_main_thread(std::move_only_function<void()> work) const {
  post_to_main_thread(std::move(work));
}

Runtime& ApplicationHandle::runtime() const { return core_->runtime; }

void ApplicationHandle::after_start_up(std::move_only_function<void(const ApplicationHandle&)> work) const {
  // The weak pointer keeps the deferred work from holding the core alive; if the core is gone by
  // then, the work is skipped.
  core_->start_up.after([core = std::weak_ptr<AppCore>(core_), work = std::move(work)]() mutable {
    if (auto alive = core.lock()) work(ApplicationHandle(std::move(alive)));
  });
}

const AppConfig& ApplicationHandle::config() const { return core_->context.config; }

const PackageMetadata& ApplicationHandle::package() const { return core_->context.package; }

const ScopeLists* ApplicationHandle::global_scope(std::string_view name) const {
  const auto& scopes = core_->context.access.grant.global_scopes;
  // Looked up without a string copy through the transparent comparator; null when no scope-only
  // permission of that plug-in was granted.
  auto found = scopes.find(name);
  return found == scopes.end() ? nullptr : &found->second;
}

ProcessEnvironment ApplicationHandle::environment() const {
  // Returned by value, as a copy of the core's environment.
  return core_->process;
}

Plugin* ApplicationHandle::find_plugin(std::string_view name) const { return core_->find_plugin(name); }

namespace {

// The page side parses the payload itself: handing it over as a string value keeps the engine from
// compiling it as script source, and one text serves every webview. A large payload is fetched by the
// page script from a transfer of the one text; the events behind it wait for it.
constexpr const char* DISPATCH_EVENT = "if (window.__PANE__) window.__PANE__.__dispatchEvent(name, payload);";
constexpr const char* DISPATCH_LARGE_EVENT =
    "if (window.__PANE__) window.__PANE__.__dispatchLargeEvent(name, transfer, size);";

base::GRef<GVariant> event_arguments(std::string_view name, const std::shared_ptr<const std::string>& payload) {
  // The payload's bytes (with their NUL) become the string value as they are.
  auto* keep = new std::shared_ptr<const std::string>(payload);
  auto bytes = base::GRef<GBytes>::adopt(g_bytes_new_with_free_func(
      payload->c_str(), payload->size() + 1,
      [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, keep));
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(std::string(name).c_str()));
  // The length includes the NUL that a string value from bytes must end with; TRUE tells GLib to
  // take the bytes as a well-formed string without checking them.
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes.get(), TRUE));
  // sink takes ownership of the builder's floating reference.
  return base::GRef<GVariant>::sink(g_variant_builder_end(&builder));
}

base::GRef<GVariant> large_event_arguments(std::string_view name, const nlohmann::json& marker) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(std::string(name).c_str()));
  g_variant_builder_add(&builder, "{sv}", "transfer",
                        g_variant_new_string(marker["__PANE_TRANSFER__"].get<std::string>().c_str()));
  g_variant_builder_add(&builder, "{sv}", "size",
                        g_variant_new_double(static_cast<double>(marker["size"].get<std::uint64_t>())));
  return base::GRef<GVariant>::sink(g_variant_builder_end(&builder));
}

void dispatch_to_page(AppCore& core, const std::string& label, std::string_view name,
                      const std::shared_ptr<const std::string>& payload, base::GRef<GVariant>& inline_arguments) {
  auto found = core.webviews.find(label);
  // A label that is gone, or has no live view, is skipped silently.
  if (found == core.webviews.end() || !found->second->webview()) return;
  WebKitWebView* view = found->second->webview();
  if (payload->size() <= INLINE_EVENT_PAYLOAD) {
    // Built at most once per emit and then reused for every target, since name and payload are the
    // same for each page.
    if (!inline_arguments) inline_arguments = event_arguments(name, payload);
    webkit_web_view_call_async_javascript_function(view, DISPATCH_EVENT, -1, inline_arguments.get(), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // Each webview gets its own transfer, all reading the one shared text; a null marker means
  // nothing was offered, and that page misses the event.
  auto marker = offer_transfer(core, label, std::make_shared<SharedTextSource>(payload));
  if (marker.is_null()) return;
  webkit_web_view_call_async_javascript_function(view, DISPATCH_LARGE_EVENT, -1,
                                                 large_event_arguments(name, marker).get(), nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
}

}  // namespace

base::Result<void> ApplicationHandle::emit_event(std::string_view name, const nlohmann::json& payload) const {
  if (auto valid = check_event_name(name); !valid) return valid;
  // Valid UTF-8 whatever the value holds, as the page's string values need.
  return emit_event_text(name, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

base::Result<void> ApplicationHandle::emit_event_text(std::string_view name, std::string payload_json) const {
  if (auto valid = check_event_name(name); !valid) return valid;
  auto json = std::make_shared<const std::string>(std::move(payload_json));

  // Page delivery is posted to the main thread, while native listeners run right here on the
  // caller's thread, so they may see the event before any page does.
  auto targets = core_->events.page_targets(name);
  if (!targets.empty()) {
    run_on_main_thread([core = core_, targets = std::move(targets), name = std::string(name), json] {
      base::GRef<GVariant> inline_arguments;
      for (const auto& label : targets) dispatch_to_page(*core, label, name, json, inline_arguments);
    });
  }
  auto listeners = core_->events.native_listeners(name);
  if (listeners.empty()) return {};
  // The event holds its own copy of the text, separate from the shared payload given to pages.
  Event event{std::string(name), *json};
  for (const auto& listener : listeners) listener(event);
  return {};
}

base::Result<EventId> ApplicationHandle::listen_event(std::string_view name, EventListener listener) const {
  if (auto valid = check_event_name(name); !valid) return std::unexpected(valid.error());
  return core_->events.add_native(std::string(name), std::move(listener));
}

void ApplicationHandle::unlisten_event(EventId id) const { core_->events.remove_native(id); }

std::optional<WindowHandle> ApplicationHandle::get_webview_window(std::string_view label) const {
  // The webviews map is read only on the main thread.
  assert_main_thread("get_webview_window");
  auto found = core_->webviews.find(label);
  // A label without a live webview yields nullopt rather than a handle with null widgets.
  if (found == core_->webviews.end() || !found->second->webview()) return std::nullopt;
  return WindowHandle{.label = std::string(label),
                      .window = found->second->window(),
                      .webview = found->second->webview(),
                      .app = *this};
}

std::vector<WindowHandle> ApplicationHandle::webview_windows() const {
  assert_main_thread("webview_windows");
  std::vector<WindowHandle> windows;
  for (const auto& [label, webview] : core_->webviews)
    if (webview->webview())
      windows.push_back({.label = label, .window = webview->window(), .webview = webview->webview(), .app = *this});
  return windows;
}

void ApplicationHandle::exit(int code) const {
  // The quit is posted to the main thread, whatever thread calls exit.
  run_on_main_thread([core = core_, code] { core->quit(code); });
}

void ApplicationHandle::request_restart() const {
  // The flag is set on the caller's thread before the quit is posted with RESTART_EXIT_CODE.
  core_->restart_on_exit = true;
  exit(RESTART_EXIT_CODE);
}

namespace {

// Runs the request on the main thread against the window of that label, if it still exists.
base::Result<void> on_window(const WindowHandle& handle, std::function<void(Webview&)> request) {
  // Success is returned before the request runs; a window closed in the meantime turns the request
  // into a silent no-op.
  if (!handle.app) return base::error("window handle without application");
  handle.app.run_on_main_thread([app = handle.app, label = handle.label, request = std::move(request)] {
    assert_main_thread("a window request");
    auto found = app.core().webviews.find(label);
    // The label is looked up again when the posted task runs, so the request only reaches a window
    // that still exists then.
    if (found != app.core().webviews.end() && found->second->window()) request(*found->second);
  });
  return {};
}

}  // namespace

base::Result<void> WindowHandle::show() const {
  return on_window(*this, [](Webview& w) { gtk_widget_show(GTK_WIDGET(w.window())); });
}

base::Result<void> WindowHandle::unminimize() const {
  return on_window(*this, [](Webview& w) { gtk_window_deiconify(w.window()); });
}

base::Result<void> WindowHandle::set_focus() const {
  return on_window(*this, [](Webview& w) { gtk_window_present(w.window()); });
}

base::Result<void> WindowHandle::eval_script(std::string script) const {
  return on_window(*this, [script = std::move(script)](Webview& w) { w.eval_script(script); });
}

}  // namespace pane
