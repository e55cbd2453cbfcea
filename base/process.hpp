#pragma once
// Child processes: the one way the program starts another program. An argument vector, never a shell;
// the program looked up on PATH; the environment changed on top of ours; each standard stream
// inherited, connected to /dev/null or a pipe to us.
//
//   base::Command command{.program = "xdg-mime", .arguments = {"default", entry, mime}};
//   auto status = base::run_process(command);                    // waits; ExitStatus or an error
//
//   command.standard_output = base::Stdio::pipe;                  // capture (stdout, stderr, or both)
//   auto output = base::run_process(command, "fed to stdin\n");   // stdin needs Stdio::pipe too
//
//   base::spawn_detached({.program = "xdg-open", .arguments = {url}, .standard_input = base::Stdio::null, ...});
//
// Every call blocks until the program has started (or failed to); run_process and Child::wait block
// until it ends, so on the GTK main loop use them only through the runtime's workers. Any thread.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace base {

enum class Stdio {
  inherit,  // the stream of this process
  null,     // /dev/null
  pipe,     // a pipe to us: Child's standard_input()/standard_output()/standard_error(), or run_process
};

// A variable's name and value; no value removes it from the child's environment.
using EnvironmentChange = std::pair<std::string, std::optional<std::string>>;

struct Command {
  // Looked up on the child's PATH (after the changes below) unless it holds a '/'.
  std::string program;
  std::vector<std::string> arguments;  // without the program name
  std::vector<EnvironmentChange> environment;
  std::optional<std::filesystem::path> working_directory;
  Stdio standard_input = Stdio::inherit;
  Stdio standard_output = Stdio::inherit;
  Stdio standard_error = Stdio::inherit;
  // A Child dropped before it was waited for is killed (SIGKILL) and reaped.
  bool kill_on_drop = false;
};

struct ExitStatus {
  bool exited = false;  // ended by exit(), with `code`
  int code = 0;
  int signal = 0;  // the signal that ended it otherwise
  bool success() const { return exited && code == 0; }
  // The shells' convention: the exit code, or 128 plus the signal.
  int shell_code() const { return exited ? code : 128 + signal; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct ProcessOutput {
  ExitStatus status;
  std::string standard_output;  // empty unless that stream was Stdio::pipe
  std::string standard_error;
};

// A started child. Not copyable. Dropping it reaps the child: killed first with kill_on_drop, otherwise
// waited for, so drop a Child only once it has ended or on a thread that may wait.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Our ends of the streams that are Stdio::pipe (invalid otherwise); take them with std::move to use
  // them yourself. Writing to standard input never raises SIGPIPE: it is a socket, written with send.
  UniqueFd& standard_input() { return stdin_; }
  UniqueFd& standard_output() { return stdout_; }
  UniqueFd& standard_error() { return stderr_; }

  // Blocks until the child ends.
  Result<ExitStatus> wait();
  // The status when the child has ended, nothing while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Sends the signal (no effect once the child has been reaped).
  Result<void> kill(int signal);
  // Writes `input` to standard input and then closes it, while reading standard output and error as
  // they come, so that no pipe fills up and stalls the child; then waits. A child that stops reading
  // its input early is no error (the rest is dropped).
  Result<ProcessOutput> communicate(std::string_view input = {});

 private:
  friend Result<Child> spawn_process(const Command& command);
  Child() = default;
  void reap_on_drop();
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  bool kill_on_drop_ = false;
  UniqueFd stdin_, stdout_, stderr_;
};

// Starts the program. Errors: the system's text, e.g. "No such file or directory (os error 2)" for a
// program that is not found.
Result<Child> spawn_process(const Command& command);

// Starts the program, feeds it `input` (standard input must then be Stdio::pipe), collects what it
// writes to the piped streams and waits for it.
Result<ProcessOutput> run_process(const Command& command, std::string_view input = {});

// Starts the program without keeping it as our child: it is started through a short-lived intermediate
// process that is reaped at once, so it never becomes our zombie and no thread waits for it. Pipes are
// not offered (Stdio::pipe counts as Stdio::null); kill_on_drop does not apply. The result tells whether
// the program itself started.
Result<void> spawn_detached(const Command& command);

// The file that `program` names on `path_variable` (a PATH value), as the process runner looks it up.
std::optional<std::string> find_program(std::string_view program, std::string_view path_variable);

}  // namespace base
