#pragma once
// The web process of a benchmark side, and CPU times that do not depend on the machine's load: a thread's or
// a process's time on a CPU, in nanoseconds.
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

namespace bench {

// This process's web process: the child that runs WebKit's web process program (under a tool such as
// valgrind too); -1 when there is none.
inline pid_t web_process() {
  DIR* proc = opendir("/proc");
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos || std::atoi(text.c_str() + close + 4) != getpid()) continue;
    std::ifstream command_line(fmt::format("/proc/{}/cmdline", pid));
    std::string arguments((std::istreambuf_iterator<char>(command_line)), {});
    if (arguments.find("WebKitWebProcess") != std::string::npos) found = pid;
  }
  closedir(proc);
  return found;
}

inline std::int64_t clock_ns(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return 0;
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Time on a CPU of the calling thread, of this whole process, of another whole process (its threads that
// ended included), and of one thread of another process (the scheduler's own count, in nanoseconds).
inline std::int64_t this_thread_cpu_ns() { return clock_ns(CLOCK_THREAD_CPUTIME_ID); }
inline std::int64_t this_process_cpu_ns() { return clock_ns(CLOCK_PROCESS_CPUTIME_ID); }
inline std::int64_t process_cpu_ns(pid_t pid) {
  clockid_t clock;
  return clock_getcpuclockid(pid, &clock) == 0 ? clock_ns(clock) : 0;
}
inline std::int64_t thread_cpu_ns(pid_t pid, pid_t tid) {
  std::ifstream in(fmt::format("/proc/{}/task/{}/schedstat", pid, tid));
  std::int64_t running = 0;
  in >> running;
  return running;
}

// The four counts at one moment: this process's main thread (the caller) and all of it, the web process's
// main thread and all of it.
struct CpuSnapshot {
  std::int64_t ui_main = 0, ui_all = 0, web_main = 0, web_all = 0;

  static CpuSnapshot now(pid_t web) {
    return {this_thread_cpu_ns(), this_process_cpu_ns(), thread_cpu_ns(web, web), process_cpu_ns(web)};
  }
};

}  // namespace bench
