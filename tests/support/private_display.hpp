#pragma once
// An X server of one test's own (Xvfb on a display number it picks itself), optionally with a window
// manager (openbox): for tests that need what only a window manager does (frames, maximising) or that
// would disturb the display the other tests share.
#include <memory>
#include <string>

#include "tests/support/program.hpp"

namespace test_support {

class PrivateDisplay {
 public:
  // Throws std::runtime_error when the server or the window manager does not come up.
  PrivateDisplay(int width, int height, bool window_manager);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> manager_;
  std::string name_;
};

}  // namespace test_support
