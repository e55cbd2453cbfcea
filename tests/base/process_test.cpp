// The child-process runner with real programs: lookup, status, streams, environment, kill on drop and
// the detached start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "base/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using base::Command;
using base::Stdio;

Command shell(std::string script, Stdio out = Stdio::pipe, Stdio err = Stdio::pipe) {
  return {.program = "sh", .arguments = {"-c", std::move(script)}, .standard_output = out, .standard_error = err};
}

TEST(Process, StatusAndOutputOfRealPrograms) {
  struct Case {
    const char* name;
    Command command;
    std::string input;
    base::ExitStatus status;
    std::string out;
    std::string err;
  };
  Command cat{.program = "cat", .standard_input = Stdio::pipe, .standard_output = Stdio::pipe};
  const Case cases[] = {
      {"success", shell("printf out; printf err >&2"), "", {.exited = true, .code = 0}, "out", "err"},
      {"non-zero status", shell("exit 3"), "", {.exited = true, .code = 3}, "", ""},
      {"killed by a signal", shell("kill -TERM $$"), "", {.exited = false, .code = 0, .signal = SIGTERM}, "", ""},
      // cat ends only once its input is closed, so this also shows that the input is closed after feeding.
      {"stdin fed and closed", cat, "line one\nline two", {.exited = true, .code = 0}, "line one\nline two", ""},
      {"no input to a piped stdin", cat, "", {.exited = true, .code = 0}, "", ""},
      {"a child that does not read its input", {.program = "true", .standard_input = Stdio::pipe},
       std::string(1 << 20, 'x'), {.exited = true, .code = 0}, "", ""},
      {"streams to /dev/null", shell("echo gone; echo gone >&2", Stdio::null, Stdio::null), "",
       {.exited = true, .code = 0}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = base::run_process(c.command, c.input);
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output->status, c.status);
    EXPECT_EQ(output->standard_output, c.out);
    EXPECT_EQ(output->standard_error, c.err);
  }
  EXPECT_EQ((base::ExitStatus{.exited = false, .code = 0, .signal = 9}).shell_code(), 137);
}

TEST(Process, AMissingProgramIsAnErrorNotAStatus) {
  for (const char* program : {"no-such-program-anywhere", "/no/such/folder/program", ""}) {
    SCOPED_TRACE(program);
    auto output = base::run_process({.program = program});
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().message, "No such file or directory (os error 2)");
  }
}

TEST(Process, TenMegabytesEachWayDoNotStall) {
  // cat writes back what it reads: unless both pipes are served while the input is fed, both sides block.
  const std::string input(10 << 20, 'a');
  auto output = base::run_process({.program = "sh",
                                   .arguments = {"-c", "cat; head -c 10485760 /dev/zero | tr '\\0' e >&2"},
                                   .standard_input = Stdio::pipe,
                                   .standard_output = Stdio::pipe,
                                   .standard_error = Stdio::pipe},
                                  input);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->standard_output.size(), input.size());
  EXPECT_EQ(output->standard_output, input);
  EXPECT_EQ(output->standard_error, std::string(10 << 20, 'e'));
}

TEST(Process, EnvironmentChangesWorkingFolderAndLookupOnTheChildsPath) {
  test_support::TempDir dir;
  const auto stand_in = dir.write("bin/stand-in", "#!/bin/sh\necho \"stand-in $1 $KEPT ${REMOVED-unset} $(pwd)\"\n");
  ::chmod(stand_in.c_str(), 0755);
  ::setenv("REMOVED", "present", 1);
  ::setenv("KEPT", "kept", 1);
  auto output = base::run_process({.program = "stand-in",
                                   .arguments = {"arg with spaces; $(not expanded)"},
                                   .environment = {{"PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin"},
                                                   {"REMOVED", std::nullopt}},
                                   .working_directory = dir.path(),
                                   .standard_output = Stdio::pipe});
  ::unsetenv("REMOVED");
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->standard_output,
            "stand-in arg with spaces; $(not expanded) kept unset " + std::filesystem::canonical(dir.path()).string() + "\n");

  EXPECT_EQ(base::find_program("stand-in", (dir.path() / "bin").string()), stand_in.string());
  EXPECT_EQ(base::find_program("stand-in", "::/nowhere"), std::nullopt);  // never the working folder
}

TEST(Process, KillOnDropEndsAndReapsTheChild) {
  pid_t pid = -1;
  {
    auto child = base::spawn_process({.program = "sleep", .arguments = {"600"}, .kill_on_drop = true});
    ASSERT_TRUE(child) << child.error().message;
    pid = child->pid();
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value());
  }
  // Reaped, not a zombie: the pid is no longer ours to wait for.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, ADetachedStartLeavesNoChildOfOurs) {
  test_support::TempDir dir;
  const auto fifo = dir.path() / "started";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  // The program tells its pid and its parent's through the fifo, then lives on a little.
  auto started = base::spawn_detached(
      {.program = "sh", .arguments = {"-c", "echo $$ $PPID > \"$0\"; sleep 2", fifo.string()}, .standard_input = Stdio::null});
  ASSERT_TRUE(started) << started.error().message;
  pollfd polled{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&polled, 1, 10000), 1);
  char buffer[64] = {};
  ASSERT_GT(::read(reader, buffer, sizeof buffer - 1), 0);
  ::close(reader);
  int pid = 0, parent = 0;
  ASSERT_EQ(std::sscanf(buffer, "%d %d", &pid, &parent), 2);
  EXPECT_NE(parent, ::getpid());
  // Neither the program nor the intermediate process is a child of ours.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ::kill(pid, SIGKILL);

  auto missing = base::spawn_detached({.program = "no-such-program-anywhere"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

}  // namespace
