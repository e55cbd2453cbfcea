/*
 * Starts and watches child processes for tests. The constructor finds the executable, builds argv,
 * the merged environment and the mount paths before fork, so the child only indexes prepared
 * memory. It learns of a failed exec through a close-on-exec report pipe. A reader thread drains
 * standard output and error into buffers guarded by mutex_ and wakes waiters on grew_, and
 * release() stops that thread through the eventfd. The exit status is polled with waitpid and
 * cached in status_. program_options and run_tool build on ChildProcess for the real program and
 * for short tools.
 */
#include "tests/support/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace test_support {
namespace {

// Only async-signal-safe calls between fork and exec: the test process has other threads.
[[noreturn]] void fail_in_child(int report_fd, const char* what) {
  // errno is saved before the writes can change it; the parent reads exactly these bytes as the
  // cause it reports.
  int error = errno;
  [[maybe_unused]] auto a = write(report_fd, &error, sizeof error);
  [[maybe_unused]] auto b = write(STDERR_FILENO, what, std::strlen(what));
  _exit(127);
}

// A name with a folder part is used as given. Otherwise each PATH entry is tried in order, so PATH
// "/a:/b" tries /a/name, then /b/name. When none is executable, the bare name comes back and
// execve fails later, through the report pipe.
std::filesystem::path find_executable(const std::filesystem::path& name) {
  if (name.has_parent_path()) return name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return name;
    rest.remove_prefix(colon + 1);
  }
}

// The inherited variables go into a map, so a change replaces a variable rather than adding a
// second entry. Changes apply in order, so a later change to the same name wins, and a change
// without a value erases the name. Inherited entries without '=' are dropped, and the result is
// sorted by name.
std::vector<std::string> child_environment(const std::vector<EnvironmentChange>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals != std::string_view::npos) variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) variables[name] = *value;
    else variables.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
  return out;
}

// The pointers point into `texts`, which must outlive them and must not grow; the trailing nullptr
// ends the list, as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string describe(const ExitStatus& status) {
  if (status.exited) return "exit status " + std::to_string(status.code);
  return "signal " + std::to_string(status.signal) + " (" + strsignal(status.signal) + ")";
}

ChildProcess::ChildProcess(const ChildOptions& options) {
  // Everything that allocates happens before fork, because the forked child of a threaded process
  // may only make async-signal-safe calls.
  auto executable = find_executable(options.executable);
  std::vector<std::string> argv_texts{executable.string()};
  argv_texts.insert(argv_texts.end(), options.arguments.begin(), options.arguments.end());
  auto env_texts = child_environment(options.environment);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);
  std::vector<std::string> mount_texts;
  for (const auto& mount : options.bind_mounts) {
    mount_texts.push_back(mount.source.string());
    mount_texts.push_back(mount.target.string());
  }

  int out_pipe[2], err_pipe[2], report_pipe[2];
  // Each pipe end is close-on-exec; dup2 clears the flag only on the ends moved onto 1 and 2. A
  // successful exec therefore closes the report pipe's write end, and the parent's read returns 0.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(report_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Taken before fork, so the child can tell whether its parent had already died before the death
  // signal was set up.
  pid_t parent = getpid();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // The child leads its own group, so kill(-pid_) also reaches the helpers it starts.
    setpgid(0, 0);
    // Dies with the test even when the test itself is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent exited before prctl took effect, no death signal would ever arrive, so the
    // child leaves at once.
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    // The mask is inherited from the forking thread; clearing it starts the program with no signal
    // blocked.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(null_fd, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    // A mount namespace is entered only when bind mounts are asked for.
    if (!mount_texts.empty()) {
      if (unshare(CLONE_NEWNS) != 0) fail_in_child(report_pipe[1], "unshare(CLONE_NEWNS) failed\n");
      // Private, so the mounts below never show outside this namespace.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail_in_child(report_pipe[1], "making / private failed\n");
      // mount_texts holds source and target pairs, hence the step of two.
      for (std::size_t i = 0; i + 1 < mount_texts.size(); i += 2)
        if (mount(mount_texts[i].c_str(), mount_texts[i + 1].c_str(), nullptr, MS_BIND, nullptr) != 0)
          fail_in_child(report_pipe[1], "bind mount failed\n");
    }
    // argv[0] is already the resolved path, since execve does no PATH search.
    execve(argv[0], argv.data(), envp.data());
    fail_in_child(report_pipe[1], "execve failed\n");
  }
  setpgid(pid_, pid_);  // also here, so a kill of the group right after fork cannot miss
  // The parent's copies of the write ends are closed; otherwise the reader would never see end of
  // file.
  close(null_fd);
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(report_pipe[1]);
  int child_error = 0;
  ssize_t got;
  // This blocks until exec closes the write end (0 bytes) or the child writes its errno (more than
  // 0 bytes); EINTR is retried.
  do got = read(report_pipe[0], &child_error, sizeof child_error);
  while (got < 0 && errno == EINTR);
  close(report_pipe[0]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  // The reader starts even on failure, so the text written by fail_in_child can go into the
  // exception.
  reader_ = std::thread([this] { read_output(); });
  // On failure, the child is given 5 seconds to exit with 127, and its standard error is added
  // only if it ended.
  if (got > 0) {
    auto status = wait_exit(std::chrono::seconds(5));
    std::string message = "cannot start " + executable.string() + ": " + std::strerror(child_error);
    if (status) {
      std::lock_guard lock(mutex_);
      message += " (" + err_ + ")";
    }
    // A throwing constructor runs no destructor, so the group is killed and the descriptors closed
    // here.
    release();
    throw std::runtime_error(message);
  }
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  // pid_ is set to -1 at the end, so a second call does nothing.
  if (pid_ <= 0) return;
  // The group outlives its leader when helpers are left, so it is killed even after the child ended.
  ::kill(-pid_, SIGKILL);
  // An unreaped child is waited for, so no zombie is left.
  if (!status_) kill_group();
  std::uint64_t one = 1;
  // The eventfd makes the reader's poll return at once, so the join does not wait for pipes that
  // helpers still hold open.
  [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
  if (reader_.joinable()) reader_.join();
  close(out_fd_);
  close(err_fd_);
  close(wake_fd_);
  pid_ = -1;
}

std::optional<ExitStatus> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  // Once reaped, the pid cannot be waited for again, so the cached status is returned.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int raw = 0;
    // WNOHANG polling every 5 ms until the deadline; a zero timeout checks once.
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      ExitStatus status;
      status.exited = WIFEXITED(raw);
      status.code = status.exited ? WEXITSTATUS(raw) : 0;
      status.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
      status_ = status;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// This may reap the child, after which status_ answers every later call.
bool ChildProcess::running() { return !wait_exit(std::chrono::milliseconds(0)); }

ExitStatus ChildProcess::kill_group() {
  ::kill(-pid_, SIGKILL);
  if (auto status = wait_exit(std::chrono::seconds(30))) return *status;
  throw std::runtime_error("child " + std::to_string(pid_) + " survived SIGKILL");
}

// Signal 0 only tests whether any process with group id pid_ exists.
bool ChildProcess::group_alive() const { return ::kill(-pid_, 0) == 0; }

std::string ChildProcess::standard_output() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string ChildProcess::standard_error() const {
  std::lock_guard lock(mutex_);
  return err_;
}

bool ChildProcess::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate searches the whole buffer, so text split across two chunks is still found.
  return grew_.wait_for(lock, timeout, [&] { return out_.find(text) != std::string::npos; });
}

bool ChildProcess::wait_for_end_of_output(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return grew_.wait_for(lock, timeout, [&] { return output_closed_; });
}

// A pipe that has closed is passed as -1, which poll ignores. The loop ends when both pipes reach
// end of file, meaning every writer, including inheriting grandchildren, has gone, or on wake, or
// on a poll error other than EINTR.
void ChildProcess::read_output() {
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{wake_fd_, POLLIN, 0}, {out_open ? out_fd_ : -1, POLLIN, 0}, {err_open ? err_fd_ : -1, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake is checked before any read, so release stops the reader even with data pending.
    if (fds[0].revents) break;
    for (int i = 1; i < 3; ++i) {
      if (!fds[i].revents) continue;
      char chunk[8192];
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      // End of file, or a read error other than EINTR, marks that pipe closed.
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        (i == 1 ? out_open : err_open) = false;
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        (i == 1 ? out_ : err_).append(chunk, static_cast<std::size_t>(n));
      }
      grew_.notify_all();
    }
  }
  {
    std::lock_guard lock(mutex_);
    output_closed_ = true;
  }
  grew_.notify_all();
}

std::vector<EnvironmentChange> isolated_home(const std::filesystem::path& root) {
  return {
      {"HOME", root.string()},
      {"XDG_CONFIG_HOME", (root / ".config").string()},
      {"XDG_DATA_HOME", (root / ".local/share").string()},
      {"XDG_CACHE_HOME", (root / ".cache").string()},
      {"XDG_STATE_HOME", (root / ".local/state").string()},
  };
}

// Changes are applied in this order: OMBRELTA_TARGET_URL unset, then the isolated home, then the
// bus address, then the test's own. child_environment lets the later change win, so a test's
// {"HOME", "/x"} overrides the isolated home.
ChildOptions program_options(const std::filesystem::path& home, std::vector<EnvironmentChange> environment,
                             std::vector<std::string> arguments) {
  ChildOptions options;
  options.executable = OMBRELTA_EXECUTABLE;
  options.arguments = std::move(arguments);
  options.environment = {{"OMBRELTA_TARGET_URL", std::nullopt}};
  for (auto& change : isolated_home(home)) options.environment.push_back(std::move(change));
  // Without a session bus, GLib would autolaunch one that outlives the test; a dead address stops that.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    options.environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-session-bus").string());
  for (auto& change : environment) options.environment.push_back(std::move(change));
  return options;
}

std::optional<std::string> run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  if (argv.empty()) return std::nullopt;
  ChildOptions options;
  options.executable = argv.front();
  options.arguments.assign(argv.begin() + 1, argv.end());
  // A start failure, a failing exit or an overrun all give nothing. On an overrun, the destructor
  // kills the tool's group. Each of the two waits may take the full timeout.
  try {
    ChildProcess tool(options);
    auto status = tool.wait_exit(timeout);
    if (!status || !status->success()) return std::nullopt;
    // The child has ended, but its output may still be in the pipe.
    if (!tool.wait_for_end_of_output(timeout)) return std::nullopt;
    return tool.standard_output();
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace test_support
