// build_and_run_app: the application's core, the toolkit, the facilities and plug-ins, the windows,
// the main loop, and the way out (exit code or restart).
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/xdg_user_dirs.hpp"
#include "pane/core/app_core.hpp"
#include "pane/core/asset_scheme.hpp"
#include "pane/core/color_scheme.hpp"
#include "pane/core/facilities.hpp"
#include "pane/core/ipc_router.hpp"
#include "pane/core/restart.hpp"
#include "pane/core/webview.hpp"

namespace pane {

namespace {

// The kernel ends each argument with a NUL, so splitting on '\0' gives them in order: the bytes
// app, NUL, --x, NUL yield "app" and "--x", and dropping the first leaves "--x"; an unreadable
// file gives an empty list.
std::vector<std::string> read_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  std::string argument;
  while (std::getline(in, argument, '\0')) arguments.push_back(argument);
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program name
  return arguments;
}

// An unset variable gives nothing, while one set to an empty string gives an empty string.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

base::GRef<WebKitWebContext> make_web_context(const AppCore& core) {
  // The webview keeps the remote page's data in a folder named after the application's identifier.
  std::string data_dir, cache_dir;
  if (auto data = base::data_home()) data_dir = (*data / core.context.config.identifier).string();
  // XDG_CACHE_HOME counts only when absolute: /tmp/c with identifier com.x gives /tmp/c/com.x,
  // otherwise the home's .cache folder is used; a folder left empty is passed to WebKit as
  // nullptr.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
    cache_dir = (std::filesystem::path(cache) / core.context.config.identifier).string();
  else if (auto home = base::home_dir())
    cache_dir = (*home / ".cache" / core.context.config.identifier).string();
  auto data_manager = base::GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
      cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr));
  return base::GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
}

// The toolkit's application and the desktop's colour scheme both wait on the session bus, so they come
// once the first windows' pages are loading; still before the main loop draws anything.
void start_application(AppCore& core) {
  base::GErrorPtr error;
  // G_APPLICATION_NON_UNIQUE with no application id lets every launch run as its own instance; a
  // failed registration is fatal.
  core.gtk_application = base::GRef<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  if (!g_application_register(G_APPLICATION(core.gtk_application.get()), nullptr, error.out()))
    base::fatal(fmt::format("Failed to initialize gtk backend!: {}", base::error_message(error, "register failed")));
  // The first windows were made before this application existed, so they are attached to it now.
  for (const auto& entry : core.webviews)
    if (GtkWindow* window = entry.second->window()) gtk_window_set_application(window, core.gtk_application.get());
  follow_desktop_color_scheme(core);
}

// Runs once from the idle source, as it returns G_SOURCE_REMOVE: the windows marked create, the
// toolkit application, the setup callback, then every facility's and plug-in's on_ready, in that
// order; a window or setup failure ends the process.
gboolean on_ready(gpointer data) {
  auto* core = static_cast<AppCore*>(data);
  ApplicationHandle handle(core->shared_from_this());
  core->start_up.begin();
  for (const auto& settings : core->context.config.windows) {
    if (!settings.create) continue;
    auto webview = Webview::create(*core, settings);
    if (!webview) base::fatal(fmt::format("Failed to setup app: {}", webview.error().message));
    core->webviews[settings.label] = std::move(*webview);
  }
  start_application(*core);
  if (core->setup) {
    App app(handle);
    if (auto done = core->setup(app); !done) base::fatal(fmt::format("Failed to setup app: {}", done.error().message));
  }
  for (const auto& facility : core->facilities) facility->on_ready(handle);
  for (const auto& plugin : core->plugins) plugin->on_ready(handle);
  return G_SOURCE_REMOVE;
}

// The stdio buffers are flushed by hand because _exit skips atexit handlers and static
// destructors; a restart always exits with 0, whatever exit_code holds.
[[noreturn]] void exit_process(AppCore& core, bool exit_event = true) {
  run_exit_cleanup(core, exit_event);
  if (core.restart_on_exit) relaunch(core);
  std::fflush(nullptr);
  _exit(core.restart_on_exit ? 0 : core.exit_code);
}

}  // namespace

void ApplicationHandle::exit_now(int code) const {
  assert_main_thread("exit_now");
  // An earlier restart request is cancelled so the given code becomes the exit status; the
  // plug-ins get no exit event.
  core().restart_on_exit = false;
  core().exit_code = code;
  exit_process(core(), /*exit_event=*/false);
}

void ApplicationHandle::restart_now() const {
  assert_main_thread("restart_now");
  core().restart_on_exit = true;
  exit_process(core(), /*exit_event=*/false);
}

// Plug-ins hear the exit before the facilities; the webviews then go, and every resource table is
// cleared and retired, so a worker adding a handle later has it dropped at once.
void run_exit_cleanup(AppCore& core, bool exit_event) {
  ApplicationHandle handle(core.shared_from_this());
  if (exit_event)
    for (const auto& plugin : core.plugins) plugin->on_exit(handle);
  for (const auto& facility : core.facilities) facility->on_exit(handle);
  core.webviews.clear();
  core.resources.clear_all();
  core.transfers.clear();
  // Queued work is dropped; work that runs is not waited for: the process ends around it.
  core.runtime.shutdown();
}

void fill_framework_script_values(AppCore& core) {
  core.script_values["PANE_IPC_KEY"] = core.ipc_key;
  core.script_values["PANE_IPC_HANDLER"] = core.ipc_handler_name;
  core.script_values["PANE_CALL_LIMIT"] = std::to_string(CALL_SIZE_LIMIT);
  core.script_values["PANE_CALL_TOO_LARGE"] = call_too_large_text("{}");
  core.script_values["PANE_OS_NAME"] = "linux";
  core.script_values["PANE_FETCH_COMMAND"] = std::string(CHANNEL_FETCH_COMMAND);
  core.script_values["PANE_INLINE_EVENT"] = std::to_string(INLINE_EVENT_PAYLOAD);
}

base::Error build_and_run_app(AppBuilder&& builder, GeneratedContext&& context) {
  std::promise<GeneratedContext> made;
  // An already fulfilled future lets a ready context take the same path as one still being made.
  made.set_value(std::move(context));
  return build_and_run_app(std::move(builder), made.get_future());
}

base::Error build_and_run_app(AppBuilder&& builder, std::future<GeneratedContext> context) {
  // The thread id equals the process id only on the process's first thread.
  if (syscall(SYS_gettid) != getpid())
    base::fatal("the main loop must be created on the process's first thread");
  base::GErrorPtr error;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, error.out()))
    base::fatal(fmt::format("Failed to initialize gtk backend!: {}", base::error_message(error, "cannot open display")));
  auto core = std::make_shared<AppCore>(std::move(builder), context.get());
  ApplicationHandle handle(core);

  core->facilities = make_facilities();
  core->process.arguments = read_command_line();
  core->process.appimage = environment("APPIMAGE");
  core->process.appdir = environment("APPDIR");
  record_executable(*core);

  // The framework's values go in before the plug-ins initialise, so a plug-in that sets the same
  // name overwrites them.
  fill_framework_script_values(*core);
  for (const auto& plugin : core->plugins) {
    PluginContext plugin_context{handle, core->context, core->script_values};
    auto member = core->context.config.plugins.find(std::string(plugin->name()));
    // A plug-in with no member in the settings gets JSON null.
    const nlohmann::json& settings = member == core->context.config.plugins.end() ? nlohmann::json() : member->second;
    // The first plug-in that fails stops the start-up: the rest are not initialised and the error
    // is returned before any main loop exists.
    if (auto ready = plugin->initialize(plugin_context, settings); !ready)
      return base::Error{fmt::format("failed to initialize plugin `{}`: {}", plugin->name(), ready.error().message)};
  }

  core->web_context = make_web_context(*core);
  register_asset_scheme(*core, core->web_context.get());

  core->main_loop = base::GRef<GMainLoop>::adopt(g_main_loop_new(nullptr, FALSE));
  // At high priority, on_ready runs as soon as the loop starts; the raw pointer stays valid
  // because `core` lives in this frame, which never returns once the loop ends.
  g_idle_add_full(G_PRIORITY_HIGH, on_ready, core.get(), nullptr);
  g_main_loop_run(core->main_loop.get());
  // Reached when the main loop ends; unlike exit_now and restart_now, this path delivers the exit
  // event to the plug-ins.
  exit_process(*core);
}

}  // namespace pane
