#pragma once
// The running application as handlers see it. An ApplicationHandle is a cheap, shareable reference:
// copy it into every closure or thread that outlives its caller. Which thread may call what is noted
// on each member.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace pane {

class AppCore;
class Plugin;
class Runtime;
struct AppConfig;
struct PackageMetadata;
struct ScopeLists;

// A native event as listeners receive it: the name and the payload as JSON text.
struct Event {
  std::string name;
  std::string_view payload;  // the payload's JSON text, valid while the listener runs: a large one is not copied
};
using EventListener = std::function<void(const Event&)>;
using EventId = std::uint32_t;

struct WindowHandle;

// The process as the framework recorded it at start.
struct ProcessEnvironment {
  std::vector<std::string> arguments;     // the command line without the program name
  std::optional<std::string> appimage;    // APPIMAGE at start
  std::optional<std::string> appdir;      // APPDIR at start
  std::optional<std::string> executable;  // canonical path of the running program, as first found
};

class ApplicationHandle {
 public:
  ApplicationHandle() = default;
  explicit ApplicationHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Any thread. The name may hold only letters, digits and '-', '/', ':', '_'. Every page listening
  // for the name receives a PageEvent {event, payload, id}; then the native listeners run (on the
  // emitting thread, before this returns).
  base::Result<void> emit_event(std::string_view name, const nlohmann::json& payload) const;
  // The same for a payload that is already JSON text (valid UTF-8), which one text serves for every
  // listener without another copy.
  base::Result<void> emit_event_text(std::string_view name, std::string payload_json) const;
  // Any thread. Native listener for events of that name emitted to the whole application.
  base::Result<EventId> listen_event(std::string_view name, EventListener listener) const;
  void unlisten_event(EventId id) const;

  // Any thread: queues `work` for the main loop, also when called there (post_to_main_thread).
  void run_on_main_thread(std::move_only_function<void()> work) const;

  // Any thread. The application's runtime for work that waits (runtime.hpp).
  Runtime& runtime() const;
  // Main thread. Queues `work` for the main loop once the start is over: once a window has shown its
  // first page from outside the framework's own, or failed to load it (start_up.hpp). It is handed the
  // application then; until then it holds no reference to it.
  void after_start_up(std::move_only_function<void(const ApplicationHandle&)> work) const;

  // Any thread. What the program handed in: its configuration (identifier, product name, version,
  // windows, plug-in settings) and package metadata. Read-only.
  const AppConfig& config() const;
  const PackageMetadata& package() const;
  // Any thread. The file and URL scopes of the grant, by scope name (e.g. "fs").
  const ScopeLists* global_scope(std::string_view name) const;
  // Any thread. The command line, APPIMAGE, APPDIR and the running executable, as recorded at start.
  ProcessEnvironment environment() const;
  // Any thread. The facility or plug-in registered under that name, or nullptr.
  Plugin* find_plugin(std::string_view name) const;

  // Main thread. The webview window with that label, or nothing.
  std::optional<WindowHandle> get_webview_window(std::string_view label) const;
  // Main thread. Every webview window, by label.
  std::vector<WindowHandle> webview_windows() const;

  // Managed state by type; fatal "state() called before manage() for {}" when none is managed.
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_by_type(typeid(T)));
  }

  // Asks the main loop to end with this exit code (any thread).
  void exit(int code) const;
  // Sets the restart-on-exit flag and asks the main loop to end with RESTART_EXIT_CODE (any thread).
  void request_restart() const;
  // Main thread. The clean-up before exit (the windows, the runtime; the plug-ins get no exit event), then
  // the process ends at once with this code; the main loop is not returned to.
  [[noreturn]] void exit_now(int code) const;
  // Main thread. The same clean-up, then the program is started again as after a restart request, and
  // the process ends with status 0.
  [[noreturn]] void restart_now() const;

  // The framework's own core (app_core.hpp); plug-ins and the program use the members above.
  AppCore& core() const { return *core_; }
  explicit operator bool() const { return static_cast<bool>(core_); }

 private:
  void* state_by_type(std::type_index type) const;
  std::shared_ptr<AppCore> core_;
};

// A window with its webview. The pointers are for the main thread only; the requests may be made
// from any thread (they are carried out on the main thread, at once when the caller is there).
struct WindowHandle {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  ApplicationHandle app;

  base::Result<void> show() const;
  base::Result<void> unminimize() const;
  base::Result<void> set_focus() const;
  base::Result<void> eval_script(std::string script) const;
};

inline constexpr int RESTART_EXIT_CODE = 2147483647;

}  // namespace pane
