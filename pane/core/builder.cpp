/*
 * Creates application builders with a fresh random IPC key and handler name, and records plug-ins,
 * the setup hook and the command dispatcher in them. Both secrets come from random_bytes, which
 * reads the kernel random source until all 16 bytes are filled.
 */
#include "pane/core/builder.hpp"

#include <cxxabi.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "base/z85.hpp"

namespace pane {

std::array<std::uint8_t, 16> random_bytes() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // With flags 0 the call blocks until the source is ready. An interrupted call is retried, and
    // a short read continues where it stopped.
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    // Any other failure, or a read of zero bytes, ends the process; there is no fallback source.
    if (got <= 0) base::fatal("failed to draw random bytes: " + base::os_error_text(errno));
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

namespace {

std::string make_ipc_key() {
  auto key = base::z85_encode(random_bytes());
  if (!key) base::fatal(key.error().message);
  return *key;
}

std::string make_handler_name() {
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = "pane_";
  // Each byte becomes two lowercase hex digits, high nibble first, so the name is 'pane_' plus 32
  // characters.
  for (auto byte : random_bytes()) name.append({hex[byte >> 4], hex[byte & 15]});
  return name;
}

}  // namespace

std::string demangled_type_name(const char* mangled) {
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // Falls back to the mangled text when demangling fails; the buffer is freed either way, and free
  // on null does nothing.
  std::string name = status == 0 && readable ? readable : mangled;
  std::free(readable);
  return name;
}

AppBuilder new_app_builder() {
  AppBuilder builder;
  builder.ipc_key = make_ipc_key();
  builder.ipc_handler_name = make_handler_name();
  return builder;
}

void register_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin) {
  std::string_view name = plugin->name();
  if (name == "core" || name == FRAMEWORK_NAME) base::fatal("valid plugin");
  // Removing an earlier plug-in of the same name before appending means the latest registration
  // wins and moves to the end of the order.
  std::erase_if(builder.plugins, [name](const std::unique_ptr<Plugin>& p) { return p->name() == name; });
  builder.plugins.push_back(std::move(plugin));
}

void set_setup_hook(AppBuilder& builder, SetupHook hook) { builder.setup = hook; }

void set_command_dispatcher(AppBuilder& builder, CommandDispatcher dispatcher) { builder.dispatcher = dispatcher; }

}  // namespace pane
