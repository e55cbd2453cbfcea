#pragma once
// Child processes for tests that run the real program (or a helper) and look at it from outside: a given
// environment on top of the inherited one, captured output, bounded waits, and no leftovers. Each child
// leads its own process group, which the destructor kills whole, so the webview's helper processes go
// with it; a child also dies with the thread that started it.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

// Variable name and value; no value removes the variable from the child's environment.
using EnvironmentChange = std::pair<std::string, std::optional<std::string>>;

// A file or folder mounted over another in a mount namespace of the child's own, so that what the child
// sees at `target` is `source` while the rest of the system keeps the original.
struct BindMount {
  std::filesystem::path source;
  std::filesystem::path target;
};

struct ChildOptions {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // without the program name
  std::vector<EnvironmentChange> environment;
  // Not empty: the child enters a private mount namespace with these mounts before it executes (root only).
  std::vector<BindMount> bind_mounts;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(), with `code`
  int code = 0;
  int signal = 0;       // ended by this signal otherwise
  bool success() const { return exited && code == 0; }
};
std::string describe(const ExitStatus& status);

class ChildProcess {
 public:
  // Throws std::runtime_error when the process cannot be started.
  explicit ChildProcess(const ChildOptions& options);
  // Kills the whole process group and reaps the child.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, once the child has ended within `timeout`; nothing while it still runs.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout);
  bool running();
  // Kills the process group now and waits for the child.
  ExitStatus kill_group();
  // True while any process of the child's group is left (the child itself once reaped excluded).
  bool group_alive() const;

  std::string standard_output() const;
  std::string standard_error() const;
  // Waits until standard output holds `text`; false at the deadline.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout) const;
  // Waits until every writer has closed the output pipes (the child and anything that inherited them).
  bool wait_for_end_of_output(std::chrono::milliseconds timeout) const;

 private:
  void read_output();
  void release();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int wake_fd_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable grew_;
  std::string out_;
  std::string err_;
  bool output_closed_ = false;
  std::thread reader_;
};

// HOME and the XDG base folders, all below `root` (which must exist), so the child never sees the real home.
std::vector<EnvironmentChange> isolated_home(const std::filesystem::path& root);

// The real program, with `environment` applied after isolated_home(home); OMBRELTA_TARGET_URL unset unless
// given, and with no session bus to autolaunch when the test has none.
ChildOptions program_options(const std::filesystem::path& home, std::vector<EnvironmentChange> environment = {},
                             std::vector<std::string> arguments = {});

// Runs a tool to its end and returns its standard output; nothing when it cannot start, fails or overruns.
std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Repeats `probe` every `interval` until it holds or `timeout` passes; returns its last result.
template <class Probe>
bool eventually(Probe&& probe, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(25)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (probe()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace test_support
