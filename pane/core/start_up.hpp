#pragma once
// Work that can wait until the program has shown its first page (a registration with the desktop, an
// update check): it starts processes and threads that would otherwise compete with the start itself.
// It runs on the main loop once a webview has finished loading its first document from outside the
// framework's own pages, or failed to load it, and at the latest `limit` after the start began.
// Main thread only.
#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

namespace pane {

class StartUp {
 public:
  static constexpr std::chrono::milliseconds default_limit{5000};

  explicit StartUp(std::chrono::milliseconds limit = default_limit) : limit_(limit) {}
  ~StartUp();
  StartUp(const StartUp&) = delete;
  StartUp& operator=(const StartUp&) = delete;

  // The start begins: from now on the limit runs.
  void begin();
  // Runs `work` once the start is over; when it is over already, on a later turn of the main loop.
  void after(std::move_only_function<void()> work);
  // A webview's load of `uri` finished or failed.
  void page_settled(std::string_view uri);

 private:
  void finish();

  std::chrono::milliseconds limit_;
  bool over_ = false;
  unsigned timer_ = 0;
  std::vector<std::move_only_function<void()>> waiting_;
};

}  // namespace pane
