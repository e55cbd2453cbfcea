#include "tests/support/private_display.hpp"

#include <chrono>
#include <stdexcept>

namespace test_support {

using namespace std::chrono_literals;

PrivateDisplay::PrivateDisplay(int width, int height, bool window_manager) {
  // -displayfd: the server takes the first free display and writes its number once it accepts clients.
  server_ = std::make_unique<ChildProcess>(
      ChildOptions{.executable = "Xvfb",
                   .arguments = {"-displayfd", "1", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"}});
  if (!server_->wait_for_output("\n", 30s))
    throw std::runtime_error("Xvfb did not start: " + server_->standard_error());
  auto number = server_->standard_output();
  name_ = ":" + number.substr(0, number.find('\n'));
  if (!window_manager) return;

  manager_ = std::make_unique<ChildProcess>(
      ChildOptions{.executable = "openbox", .arguments = {"--sm-disable"}, .environment = {{"DISPLAY", name_}}});
  // The window manager is in charge once it names itself on the root window.
  const bool managing = eventually(
      [&] {
        auto root = run_tool({"xprop", "-display", name_, "-root", "_NET_SUPPORTING_WM_CHECK"});
        return root && root->find("window id") != std::string::npos;
      },
      30s, 50ms);
  if (!managing) throw std::runtime_error("openbox did not start: " + manager_->standard_error());
}

PrivateDisplay::~PrivateDisplay() {
  manager_.reset();
  server_.reset();
}

}  // namespace test_support
