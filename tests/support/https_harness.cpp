/*
 * Prepares the machine so the real program, run in a private mount namespace, reaches a local
 * server under chosen host names. The constructor makes a CA and a leaf certificate with openssl,
 * writes a CA bundle, a hosts file and an nsswitch.conf into its temporary folder, and starts a
 * Python TLS front that forwards to the upstream port. bind_mounts() then lays those files over
 * the system's copies for the program, and resolve_only() can rewrite the hosts file while it
 * runs. A machine-wide file lock, taken before anything else as the first member, keeps harnesses
 * from sharing the fixed ports.
 */
#include "tests/support/https_harness.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

constexpr const char* system_bundle = "/etc/ssl/certs/ca-certificates.crt";

// Prefers the system interpreter when it is executable, otherwise leaves the lookup to PATH.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// A file that cannot be opened yields an empty string rather than an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each call is limited to 30 seconds; a failure throws naming the subcommand, such as "openssl req
// failed", so `arguments` must not be empty.
void openssl(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (!run_tool(argv, std::chrono::seconds(30))) throw std::runtime_error("openssl " + arguments.front() + " failed");
}

// The system's copy with names resolved from the hosts file only, so nothing reaches a DNS server.
std::string files_only_nsswitch() {
  std::istringstream in(read_file("/etc/nsswitch.conf"));
  std::string out, line;
  bool replaced = false;
  while (std::getline(in, line)) {
    // Matches lines that start with "hosts:", so "hosts: files dns" becomes "hosts: files"; every
    // other line is copied unchanged.
    if (line.rfind("hosts:", 0) == 0) {
      line = "hosts: files";
      replaced = true;
    }
    out += line + "\n";
  }
  // Without a hosts line the system default could still consult DNS, so one is added.
  if (!replaced) out += "hosts: files\n";
  return out;
}

}  // namespace

std::optional<std::string> HttpsHarness::unavailable_reason() {
  if (geteuid() != 0) return "needs root for a private mount namespace and ports 80, 443 and 8443";
  for (const char* tool : {"openssl"})
    if (!run_tool({"sh", "-c", std::string("command -v ") + tool})) return std::string(tool) + " is missing";
  if (!run_tool({python(), "-c", "import ssl, asyncio"})) return "python3 with ssl is missing";
  if (access(system_bundle, R_OK) != 0) return std::string(system_bundle) + " is missing";
  // A bind mount in a private namespace, tried on two scratch files.
  TempDir scratch;
  auto over = scratch.write("over", "over");
  auto under = scratch.write("under", "under");
  ChildOptions probe{"sh", {"-c", "grep -q over " + under.string()}, {}, {{over, under}}};
  try {
    ChildProcess child(probe);
    auto status = child.wait_exit(std::chrono::seconds(10));
    if (!status || !status->success()) return "bind mounts in a private mount namespace do not work here";
  } catch (const std::runtime_error& error) {
    return std::string("no private mount namespace: ") + error.what();
  }
  return std::nullopt;
}

HttpsHarness::MachineLock::MachineLock() {
  // The ports are the machine's: parallel tests take turns.
  auto path = std::filesystem::temp_directory_path() / "ombrelta-https-harness.lock";
  // O_CLOEXEC keeps started children from inheriting the descriptor, since an inherited copy of
  // the open file would keep the flock held after the harness goes.
  fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  // Tries the non-blocking lock every 50 ms for up to four minutes instead of blocking, so a stuck
  // holder ends in an error rather than a hung test.
  bool locked = eventually([&] { return flock(fd, LOCK_EX | LOCK_NB) == 0; }, std::chrono::minutes(4),
                           std::chrono::milliseconds(50));
  if (!locked) {
    close(fd);
    throw std::runtime_error("another HTTPS harness held the ports for too long");
  }
}

HttpsHarness::MachineLock::~MachineLock() { close(fd); }

HttpsHarness::HttpsHarness(std::vector<std::string> host_names, std::uint16_t upstream_port,
                           std::vector<std::string> uncertified_names) {
  const auto& dir = folder_.path();
  auto ca_key = dir / "ca.key", leaf_key = dir / "leaf.key", leaf_request = dir / "leaf.csr";
  auto leaf_certificate = dir / "leaf.pem";
  ca_certificate_ = dir / "ca.pem";
  std::string names;
  // Builds the subjectAltName list, e.g. {"a.test", "b.test"} gives "DNS:a.test,DNS:b.test".
  for (const auto& name : host_names) names += (names.empty() ? "DNS:" : ",DNS:") + name;
  auto extensions = folder_.write("leaf.ext", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                              "extendedKeyUsage=serverAuth\nsubjectAltName=" + names + "\n");
  // A self-signed CA valid for two days; the leaf below takes its common name from the first host
  // name, so at least one name is expected.
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
           "-subj", "/CN=Ombrelta test CA", "-addext", "basicConstraints=critical,CA:TRUE",
           "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", ca_key.string(),
           "-out", ca_certificate_.string()});
  openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-subj", "/CN=" + host_names.front(), "-keyout", leaf_key.string(), "-out", leaf_request.string()});
  openssl({"x509", "-req", "-in", leaf_request.string(), "-CA", ca_certificate_.string(), "-CAkey", ca_key.string(),
           "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out", leaf_certificate.string()});

  // The system's certificates stay in the bundle, so the program still trusts real servers as well
  // as this run's CA.
  bundle_ = folder_.write("ca-certificates.crt", read_file(system_bundle) + "\n" + read_file(ca_certificate_));
  hosts_ = folder_.path() / "hosts";
  // Uncertified names are added only after the certificate was signed, so they get hosts entries
  // but no subjectAltName.
  host_names.insert(host_names.end(), uncertified_names.begin(), uncertified_names.end());
  resolve_only(host_names);
  nsswitch_ = folder_.write("nsswitch.conf", files_only_nsswitch());

  ChildOptions front{python(),
                     {SOURCE_DIR "/tests/support/tls_front.py", "--upstream", std::to_string(upstream_port),
                      "--cert", leaf_certificate.string(), "--key", leaf_key.string(),
                      "--tls", std::to_string(https_port), "--tls", std::to_string(other_https_port),
                      "--plain", std::to_string(http_port)},
                     {},
                     {}};
  front_ = std::make_unique<ChildProcess>(front);
  // The front prints "ready" once it listens; its stderr is read before reset() ends the process
  // so the error can carry it.
  if (!front_->wait_for_output("ready\n", std::chrono::seconds(20))) {
    std::string error = front_->standard_error();
    front_.reset();
    throw std::runtime_error("the TLS front did not start: " + error);
  }
}

// Members go in reverse order: the front stops first, then the folder is removed, and the machine
// lock is released last.
HttpsHarness::~HttpsHarness() = default;

void HttpsHarness::resolve_only(const std::vector<std::string>& names) {
  std::string hosts = "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n";
  for (const auto& name : names) hosts += "127.0.0.1 " + name + "\n";
  // Rewritten in place: the program's namespace has this very file mounted over /etc/hosts.
  std::ofstream out(hosts_, std::ios::binary | std::ios::trunc);
  out << hosts;
  out.close();
  // Checked after close() so that errors while flushing are caught too.
  if (!out) throw std::runtime_error("cannot write " + hosts_.string());
}

std::size_t HttpsHarness::tls_connections() const {
  const std::string output = front_->standard_output();
  std::size_t count = 0;
  // The search resumes on the closing newline, which lets back-to-back lines share it:
  // "\ntls\ntls\n" counts 2.
  for (auto at = output.find("\ntls\n"); at != std::string::npos; at = output.find("\ntls\n", at + 4)) ++count;
  return count;
}

std::vector<BindMount> HttpsHarness::bind_mounts() const {
  std::vector<BindMount> mounts{{hosts_, "/etc/hosts"}, {bundle_, system_bundle}};
  // Mounted only when the system has the file, since a bind mount needs an existing target.
  if (std::filesystem::exists("/etc/nsswitch.conf")) mounts.push_back({nsswitch_, "/etc/nsswitch.conf"});
  return mounts;
}

}  // namespace test_support
