#pragma once
// The application's shared core behind every ApplicationHandle. Framework-internal.
#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "base/gref.hpp"
#include "pane/core/builder.hpp"
#include "pane/core/channels.hpp"
#include "pane/core/context.hpp"
#include "pane/core/event_bus.hpp"
#include "pane/core/plugin.hpp"
#include "pane/core/resources.hpp"
#include "pane/core/runtime.hpp"
#include "pane/core/start_up.hpp"
#include "pane/core/transfer.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GDBusConnection GDBusConnection;

namespace pane {

class Webview;

// The framework's own URL scheme and the origin of the application's own pages.
inline constexpr std::string_view OWN_SCHEME = "pane";
inline constexpr std::string_view OWN_ORIGIN = "pane://localhost";

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppBuilder&& builder, GeneratedContext&& context);
  ~AppCore();

  GeneratedContext context;
  std::vector<std::unique_ptr<Plugin>> facilities;  // the framework's own parts, in start order
  std::vector<std::unique_ptr<Plugin>> plugins;     // registration order
  std::vector<ManagedState> states;
  SetupHook setup = nullptr;
  CommandDispatcher dispatcher = nullptr;
  std::string ipc_key;
  std::string ipc_handler_name;
  ScriptValues script_values;
  // The context's page scripts with the values filled in, made when the first webview asks. Main thread.
  const std::vector<std::string>& page_scripts();
  EventBus events;
  LocalOriginRules local_origin_rules;
  std::mutex authority_lock;  // guards the access decision

  ProcessEnvironment process;  // recorded at start

  // Main-thread state.
  base::GRef<GMainLoop> main_loop;
  base::GRef<GtkApplication> gtk_application;
  base::GRef<WebKitWebContext> web_context;
  base::GRef<GDBusConnection> settings_bus;  // while it follows the desktop's colour scheme
  std::map<std::string, std::unique_ptr<Webview>, std::less<>> webviews;  // by label
  ChannelStore channels;  // large answers on their way to pages
  ResourceStore resources;  // page-owned handles, per webview
  TransferTickets transfers;  // answers and uploads waiting for the page's request
  bool transfer_sweep_scheduled = false;
  StartUp start_up;  // holds the work that waits until the first page is shown
  int exit_code = 0;
  std::atomic<bool> restart_on_exit = false;
  // Last, so that it stops (and its workers are joined) before anything they might reach goes.
  Runtime runtime;

  Plugin* find_plugin(std::string_view name) const;
  std::optional<std::vector<std::string>> page_scripts_filled;

  // A webview's document went (a new one committed, or the webview closed): its page listeners,
  // channels, transfers and resources go with it.
  void document_gone(const std::string& webview);
  // Ends the main loop with this exit code (main thread).
  void quit(int code);
  void* state(std::type_index type) const;
};

// The values of the framework's own page script (the key, the handler's name, the call limit...).
void fill_framework_script_values(AppCore& core);

}  // namespace pane
