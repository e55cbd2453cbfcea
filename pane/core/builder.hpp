#pragma once
// Assembling an application: plug-ins, managed state, the setup procedure and the command dispatcher,
// then building it and running the main loop. All of it on the process's first thread.
#include <any>
#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "base/error.hpp"
#include "pane/core/command.hpp"
#include "pane/core/context.hpp"
#include "pane/core/framework.hpp"
#include "pane/core/plugin.hpp"

namespace pane {

// What the setup procedure receives.
class App {
 public:
  explicit App(ApplicationHandle handle) : handle_(std::move(handle)) {}
  const ApplicationHandle& handle() const { return handle_; }

 private:
  ApplicationHandle handle_;
};

using SetupHook = base::Result<void> (*)(App& app);
// Returns false when it does not handle the command ("Command {} not found").
using CommandDispatcher = bool (*)(CommandCall& call);

struct ManagedState {
  std::type_index type;
  std::string type_name;
  std::shared_ptr<void> value;
};

struct AppBuilder {
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<ManagedState> states;
  SetupHook setup = nullptr;
  CommandDispatcher dispatcher = nullptr;
  std::string ipc_key;  // 20 characters, Z85 of 16 random bytes
  // The name of the pages' script message handler, as unguessable as the key: a frame cannot list
  // the handlers, so without the name it finds nothing to post to.
  std::string ipc_handler_name;
};

// The channel-fetch command; the framework's own name (framework.hpp) is reserved for its plug-in
// registrations.
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:__pane__|fetch";

AppBuilder new_app_builder();
// Appends the plug-in; one of the same name already registered is removed first. "core" and the
// framework's own name are refused with the fatal error "valid plugin".
void register_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin);
void set_setup_hook(AppBuilder& builder, SetupHook hook);
void set_command_dispatcher(AppBuilder& builder, CommandDispatcher dispatcher);

std::string demangled_type_name(const char* mangled);

// 16 bytes from the system's random source (fatal when it fails).
std::array<std::uint8_t, 16> random_bytes();
inline std::string demangled_type_name(const std::type_info& type) { return demangled_type_name(type.name()); }

// Stores the value under its type; a second value of the same type is the fatal error
// "state for type '{}' is already being managed".
template <class T>
void manage_state(AppBuilder& builder, std::shared_ptr<T> value) {
  for (const auto& state : builder.states)
    if (state.type == std::type_index(typeid(T)))
      base::fatal("state for type '" + demangled_type_name(typeid(T)) + "' is already being managed");
  builder.states.push_back({std::type_index(typeid(T)), demangled_type_name(typeid(T)), std::move(value)});
}

// Builds the application and runs the main loop; the process exits inside. Returns only when the
// application cannot be built, with the error.
base::Error build_and_run_app(AppBuilder&& builder, GeneratedContext&& context);
// The same with a context still being made (on a thread of its own): the toolkit starts meanwhile, and
// the context is waited for when the application's core is made.
base::Error build_and_run_app(AppBuilder&& builder, std::future<GeneratedContext> context);

}  // namespace pane
