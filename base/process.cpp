/*
 * Starts programs with posix_spawn and keeps track of them afterwards. spawn_process first makes
 * the piped streams: a one-way socket pair for input and pipes for output. A SpawnPlan then
 * gathers the path, argument and environment arrays and the file actions, and only after that is
 * the program spawned. The returned Child owns our stream ends and reaps the pid when it is waited
 * for or dropped. spawn_detached reuses SpawnPlan but forks an intermediate process, which spawns
 * the program and sends the posix_spawn result back through a pipe.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace base {
namespace {

constexpr std::string_view DEFAULT_PATH = "/usr/local/bin:/usr/bin:/bin";

std::unexpected<Error> os_error(int error_number) { return error(os_error_text(error_number)); }

bool is_executable_file(const std::string& path) {
  struct stat details;
  // S_ISREG is needed because access(X_OK) also succeeds on a searchable directory; a name that
  // fails either check makes the PATH search move on to the next folder.
  return ::stat(path.c_str(), &details) == 0 && S_ISREG(details.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ExitStatus decode_status(int status) {
  if (WIFEXITED(status)) return {.exited = true, .code = WEXITSTATUS(status)};
  // Any end other than exit() is reported as not exited; signal is the terminating signal when
  // there was one, and 0 otherwise.
  return {.exited = false, .code = 0, .signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// This process's environment with the changes applied, in order.
std::vector<std::string> child_environment(const std::vector<EnvironmentChange>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  for (const auto& [name, value] : changes) {
    std::erase_if(entries, [&name](const std::string& entry) {
      // Only an entry of the form NAME=... matches, so changing "PATH" leaves "PATHEXT=..." alone.
      // Every earlier entry for the name is removed before the new one is added, so a later change
      // to the same name wins.
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    });
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// Returns the first entry with exactly that name. A present but empty value ("PATH=") gives "",
// which the caller then uses instead of the default and which finds no program.
std::optional<std::string_view> variable(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment)
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string_view(entry).substr(name.size() + 1);
  return std::nullopt;
}

// Everything posix_spawn needs, made before any process is started (nothing here may allocate between a
// fork and the spawn that follows it).
class SpawnPlan {
 public:
  SpawnPlan() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  // The child end of each stream is left to us to make; `child_ends` are the descriptors to put in place.
  Result<void> prepare(const Command& command, const int child_ends[3]) {
    // The environment is built first because the PATH used for the lookup is read from the child's
    // environment, not from ours.
    environment_ = child_environment(command.environment);
    if (command.program.empty()) return os_error(ENOENT);
    if (command.program.find('/') != std::string::npos) {
      path_ = command.program;
    } else {
      auto found = find_program(command.program, variable(environment_, "PATH").value_or(DEFAULT_PATH));
      if (!found) return os_error(ENOENT);
      path_ = std::move(*found);
    }
    // argv[0] is the program text as given, not the resolved path.
    argv_storage_.push_back(command.program);
    for (const auto& argument : command.arguments) argv_storage_.push_back(argument);
    // argv_ and envp_ point into argv_storage_ and environment_, which are complete by now and
    // must not change afterwards; the plan must outlive every spawn call.
    for (auto& argument : argv_storage_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
    for (auto& entry : environment_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);

    const Stdio modes[3] = {command.standard_input, command.standard_output, command.standard_error};
    for (int target = 0; target < 3; ++target) {
      // A stream with a child end gets it dup2'ed onto descriptor 0, 1 or 2. A pipe stream without
      // an end (spawn_detached passes none) falls back to /dev/null, and inherit adds no action.
      if (child_ends[target] >= 0) {
        posix_spawn_file_actions_adddup2(&actions_, child_ends[target], target);
      } else if (modes[target] == Stdio::null || modes[target] == Stdio::pipe) {
        posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      }
    }
    // Nothing of ours leaks into the program, whatever forgot O_CLOEXEC.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    // The folder change is an action in the child, after the stream actions above, so our own
    // working folder is never changed.
    if (command.working_directory)
      posix_spawn_file_actions_addchdir_np(&actions_, command.working_directory->c_str());
    // A clean start: no signal blocked, none ignored, whatever the starting thread had.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    // The mask and the signal defaults set above take effect only with these flags.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return {};
  }

  // 0 or the error number.
  int spawn(pid_t* pid) const { return posix_spawn(pid, path_.c_str(), &actions_, &attributes_, argv_.data(), envp_.data()); }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  std::string path_;
  std::vector<std::string> argv_storage_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Ours and the child's end of one stream.
struct StreamPair {
  UniqueFd ours;
  UniqueFd child;
};

// Returns our end first. For input that is the socket end we write to, and the two shutdowns make
// the pair one-way. For output, ours is the pipe's read end fds[0] and the child gets the write
// end.
Result<StreamPair> make_stream(int target) {
  int fds[2];
  if (target == 0) {
    // A socket, so that writing to a child that quit gives EPIPE instead of SIGPIPE (send with MSG_NOSIGNAL).
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return os_error(errno);
    ::shutdown(fds[0], SHUT_RD);
    ::shutdown(fds[1], SHUT_WR);
    return StreamPair{UniqueFd(fds[0]), UniqueFd(fds[1])};
  }
  // Both ends are close-on-exec. The child's end still reaches the program because dup2 onto 0 to
  // 2 makes a copy without that flag, while our ends never reach it.
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_error(errno);
  return StreamPair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Result<ExitStatus> wait_for(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait; any other failure, such as ECHILD, is returned.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return os_error(errno);
  return decode_status(status);
}

}  // namespace

std::optional<std::string> find_program(std::string_view program, std::string_view path_variable) {
  // Tries each ':'-separated folder in order, and the first executable match wins; with
  // "/usr/bin:" and "ls", "/usr/bin/ls" is tried and the empty entry after it is skipped.
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) return std::string(program);
  std::size_t start = 0;
  // The condition is start <= size so that the entry after the last ':' is also looked at.
  while (start <= path_variable.size()) {
    auto end = path_variable.find(':', start);
    if (end == std::string_view::npos) end = path_variable.size();
    std::string_view folder = path_variable.substr(start, end - start);
    // An empty entry would mean the working folder; a program is never looked up there.
    if (!folder.empty()) {
      std::string candidate(folder);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate.append(program);
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<Child> spawn_process(const Command& command) {
  const Stdio modes[3] = {command.standard_input, command.standard_output, command.standard_error};
  // Our ends stay in these pairs until the spawn succeeds, so an early return closes them. The
  // child ends are closed when the function returns in every case, because only the program needs
  // its copies.
  StreamPair streams[3];
  int child_ends[3] = {-1, -1, -1};
  for (int target = 0; target < 3; ++target) {
    if (modes[target] != Stdio::pipe) continue;
    auto stream = make_stream(target);
    if (!stream) return std::unexpected(stream.error());
    streams[target] = std::move(*stream);
    child_ends[target] = streams[target].child.get();
  }
  SpawnPlan plan;
  if (auto prepared = plan.prepare(command, child_ends); !prepared) return std::unexpected(prepared.error());
  Child child;
  // posix_spawn returns its error number instead of setting errno.
  if (const int failed = plan.spawn(&child.pid_); failed != 0) return os_error(failed);
  child.kill_on_drop_ = command.kill_on_drop;
  child.stdin_ = std::move(streams[0].ours);
  child.stdout_ = std::move(streams[1].ours);
  child.stderr_ = std::move(streams[2].ours);
  return child;
}

// The source's pid becomes -1, so its destructor neither kills nor waits.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      kill_on_drop_(other.kill_on_drop_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child this object held is reaped, or killed first with kill_on_drop, before it takes
    // over the other's.
    reap_on_drop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    kill_on_drop_ = other.kill_on_drop_;
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { reap_on_drop(); }

void Child::reap_on_drop() {
  // Our ends go first, so a child blocked on one of them sees it closed.
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  // A moved-from Child or one whose status is already known has nothing left to reap.
  if (pid_ < 0 || status_) return;
  // Waiting follows the kill so that no zombie is left; a wait error is ignored because a
  // destructor cannot report it.
  if (kill_on_drop_) ::kill(pid_, SIGKILL);
  (void)wait_for(pid_);
  pid_ = -1;
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ < 0) return os_error(ECHILD);
  stdin_.reset();  // a child reading its input to the end would wait for us otherwise
  auto status = wait_for(pid_);
  // Only a successful wait is remembered, so a failed one can be tried again.
  if (status) status_ = *status;
  return status;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ < 0) return os_error(ECHILD);
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0)
    if (errno != EINTR) return os_error(errno);
  // WNOHANG returns 0 while the child is still running.
  if (done == 0) return std::optional<ExitStatus>();
  status_ = decode_status(status);
  return status_;
}

Result<void> Child::kill(int signal) {
  // A child that has been reaped is not signalled, because its pid may already belong to another
  // process.
  if (status_ || pid_ < 0) return {};
  // ESRCH means the child has ended but is not yet reaped; that counts as success.
  if (::kill(pid_, signal) != 0 && errno != ESRCH) return os_error(errno);
  return {};
}

Result<ProcessOutput> Child::communicate(std::string_view input) {
  ProcessOutput output;
  // Empty input closes standard input at once, so the child sees end of input without waiting for
  // a poll round.
  if (stdin_ && input.empty()) stdin_.reset();
  // Non-blocking, together with MSG_DONTWAIT, so that a large input is sent only as far as the
  // socket buffer takes it, and output keeps being drained in between.
  if (stdin_) ::fcntl(stdin_.get(), F_SETFL, ::fcntl(stdin_.get(), F_GETFL) | O_NONBLOCK);
  char buffer[65536];
  // Runs until all our ends are closed. Input closes when it is fully sent or refused, and each
  // output closes at end of file or on a read error.
  while (stdin_ || stdout_ || stderr_) {
    pollfd fds[3];
    nfds_t count = 0;
    int in_at = -1, out_at = -1, err_at = -1;
    if (stdin_) fds[in_at = static_cast<int>(count++)] = {stdin_.get(), POLLOUT, 0};
    if (stdout_) fds[out_at = static_cast<int>(count++)] = {stdout_.get(), POLLIN, 0};
    if (stderr_) fds[err_at = static_cast<int>(count++)] = {stderr_.get(), POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    // Any event, whether POLLOUT, POLLERR or POLLHUP, leads to a send, and a failing send closes
    // standard input.
    if (in_at >= 0 && fds[in_at].revents) {
      const ssize_t sent = ::send(stdin_.get(), input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        input.remove_prefix(static_cast<std::size_t>(sent));
        if (input.empty()) stdin_.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        stdin_.reset();  // the child closed its input: what it did not read is dropped
      }
    }
    const auto drain = [&buffer](UniqueFd& fd, const pollfd& polled, std::string& into) -> Result<void> {
      // POLLHUP without data also gets here; the read then returns 0, which closes that end.
      if (!polled.revents) return {};
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0) {
        fd.reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        const int failed = errno;
        fd.reset();
        return os_error(failed);
      }
      return {};
    };
    if (out_at >= 0)
      if (auto read = drain(stdout_, fds[out_at], output.standard_output); !read) return std::unexpected(read.error());
    if (err_at >= 0)
      if (auto read = drain(stderr_, fds[err_at], output.standard_error); !read) return std::unexpected(read.error());
  }
  // wait runs only once every stream is closed, so it never waits on a child blocked on a full
  // pipe.
  auto status = wait();
  if (!status) return std::unexpected(status.error());
  output.status = *status;
  return output;
}

Result<ProcessOutput> run_process(const Command& command, std::string_view input) {
  auto child = spawn_process(command);
  if (!child) return std::unexpected(child.error());
  return child->communicate(input);
}

// The plan is prepared in the parent, so the forked intermediate only calls posix_spawn, write and
// _exit.
Result<void> spawn_detached(const Command& command) {
  SpawnPlan plan;
  const int no_ends[3] = {-1, -1, -1};
  if (auto prepared = plan.prepare(command, no_ends); !prepared) return prepared;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return os_error(errno);
  UniqueFd read_end(report[0]), write_end(report[1]);
  // The intermediate exits right after spawning, so the program it started loses its parent and is
  // never ours to reap.
  const pid_t intermediate = ::fork();
  if (intermediate < 0) return os_error(errno);
  if (intermediate == 0) {
    // Only async-signal-safe work from here: the plan was made before the fork.
    pid_t program;
    int failed = plan.spawn(&program);
    (void)!::write(write_end.get(), &failed, sizeof failed);
    ::_exit(0);
  }
  write_end.reset();
  int failed = 0;
  ssize_t got;
  // Reads the posix_spawn result that the intermediate wrote; if the intermediate ends without
  // writing, the read returns 0.
  while ((got = ::read(read_end.get(), &failed, sizeof failed)) < 0 && errno == EINTR) {
  }
  // The intermediate is reaped before the result is judged, so it never lingers as a zombie.
  if (auto reaped = wait_for(intermediate); !reaped) return std::unexpected(reaped.error());
  // A short read, such as the intermediate ending before its write, is reported as ECHILD.
  if (got != static_cast<ssize_t>(sizeof failed)) return os_error(ECHILD);
  if (failed != 0) return os_error(failed);
  return {};
}

}  // namespace base
