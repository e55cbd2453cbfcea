// Peak memory of the program's own process with the start page loaded (the webview's helper processes
// are listed apart). The target is a loopback socket that never answers, so the start page stays.
//
//   bench_start_page_memory [seconds to wait]      default 3; needs DISPLAY
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// "VmHWM" and "VmRSS" of a process, in kB.
std::pair<long, long> memory_of(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  long peak = 0, resident = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
    if (line.starts_with("VmRSS:")) resident = std::stol(line.substr(6));
  }
  return {peak, resident};
}

std::string command_of(pid_t pid) {
  std::ifstream comm(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  int wait_seconds = argc > 1 ? std::atoi(argv[1]) : 3;

  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(silent, 16) != 0 ||
      getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }

  test_support::TempDir home;
  test_support::ChildProcess program(test_support::program_options(
      home.path(), {{"OMBRELTA_TARGET_URL", fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port))}}));
  std::this_thread::sleep_for(std::chrono::seconds(wait_seconds));

  auto [peak, resident] = memory_of(program.pid());
  std::printf("memory with the start page loaded, after %d s\n", wait_seconds);
  std::printf("  ombrelta-desktop (own process)  peak %7.1f MiB  resident %7.1f MiB\n", peak / 1024.0,
              resident / 1024.0);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0 || pid == program.pid() || getpgid(pid) != program.pid()) continue;
    auto [child_peak, child_resident] = memory_of(pid);
    std::printf("  %-31s peak %7.1f MiB  resident %7.1f MiB\n", command_of(pid).c_str(), child_peak / 1024.0,
                child_resident / 1024.0);
  }
  close(silent);
  return 0;
}
