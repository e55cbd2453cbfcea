#pragma once
// Lets the unmodified program reach a test's loopback HttpServer under public host names, over https on
// 443 and 8443 and plain http on 80, as if it were the remote service. Nothing system-wide changes: the
// program runs in a private mount namespace that sees, bind-mounted over the system's files, a hosts file
// mapping the names to 127.0.0.1 (and resolving nothing else), and a CA bundle of the system's
// certificates plus a CA made for this run. A TLS front on 127.0.0.1 forwards to the server.
// Needs root (the mount namespace and the low ports); one harness at a time per machine, so a harness
// waits for the previous one to go.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program.hpp"
#include "tests/support/temp_dir.hpp"

namespace test_support {

class HttpsHarness {
 public:
  static constexpr std::uint16_t https_port = 443;
  static constexpr std::uint16_t other_https_port = 8443;
  static constexpr std::uint16_t http_port = 80;

  // Why the harness cannot run here (not root, no mount namespaces, a tool missing); nothing when it can.
  static std::optional<std::string> unavailable_reason();

  // `host_names` get the certificate and the hosts entries; `upstream_port` is the HttpServer's;
  // `uncertified_names` get hosts entries only, so the certificate is not valid for them.
  // Throws std::runtime_error when the certificates or the front cannot be made.
  HttpsHarness(std::vector<std::string> host_names, std::uint16_t upstream_port,
               std::vector<std::string> uncertified_names = {});
  ~HttpsHarness();
  HttpsHarness(const HttpsHarness&) = delete;
  HttpsHarness& operator=(const HttpsHarness&) = delete;

  // For ChildOptions::bind_mounts of the program.
  std::vector<BindMount> bind_mounts() const;
  const std::filesystem::path& ca_certificate() const { return ca_certificate_; }
  // From now on exactly these names resolve (to 127.0.0.1), also for a program that already runs.
  void resolve_only(const std::vector<std::string>& names);
  // Connections to the TLS ports so far, handshakes that failed included.
  std::size_t tls_connections() const;

 private:
  // Held for the harness's life; closing the descriptor releases it.
  struct MachineLock {
    int fd = -1;
    MachineLock();
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;
  };

  MachineLock lock_;
  TempDir folder_;
  std::filesystem::path ca_certificate_;
  std::filesystem::path bundle_;
  std::filesystem::path hosts_;
  std::filesystem::path nsswitch_;
  std::unique_ptr<ChildProcess> front_;
};

}  // namespace test_support
