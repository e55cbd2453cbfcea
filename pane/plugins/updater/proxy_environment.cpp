/*
 * Reads the proxy variables into a ProxyEnvironment and turns it into a GIO simple resolver.
 * all_proxy becomes the default proxy, the http and https proxies are set per scheme, and no_proxy
 * entries become the ignored hosts. No resolver is made when no proxy is set or when no_proxy
 * holds "*".
 */
#include "pane/plugins/updater/proxy_environment.hpp"

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "base/ascii.hpp"

namespace pane::updater {
namespace {

std::string first_set(std::initializer_list<const char*> names) {
  // An empty variable counts as unset, so the next name is tried.
  for (const char* name : names)
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

// A proxy named without a scheme is an HTTP proxy.
std::string proxy_uri(const std::string& proxy) {
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace

ProxyEnvironment read_proxy_environment() {
  return {first_set({"http_proxy"}), first_set({"https_proxy", "HTTPS_PROXY"}), first_set({"all_proxy", "ALL_PROXY"}),
          first_set({"no_proxy", "NO_PROXY"})};
}

base::GRef<GProxyResolver> proxy_resolver(const ProxyEnvironment& environment) {
  if (environment.http.empty() && environment.https.empty() && environment.all.empty()) return nullptr;
  std::vector<std::string> ignored;
  std::string_view list = environment.no_proxy;
  while (!list.empty()) {
    const auto comma = list.find(',');
    // Entries are trimmed of spaces and tabs, and empty ones are dropped; "localhost, .lan ,,"
    // gives localhost and .lan.
    const auto host = base::trim(list.substr(0, comma), " \t");
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (host == "*") return nullptr;
    if (!host.empty()) ignored.emplace_back(host);
  }
  std::vector<const char*> hosts;
  for (const auto& host : ignored) hosts.push_back(host.c_str());
  // GIO takes a null-terminated array, and its pointers stay valid while ignored lives.
  hosts.push_back(nullptr);
  const std::string all = environment.all.empty() ? std::string() : proxy_uri(environment.all);
  auto resolver = base::GRef<GProxyResolver>::adopt(
      g_simple_proxy_resolver_new(all.empty() ? nullptr : all.c_str(), const_cast<char**>(hosts.data())));
  auto* simple = G_SIMPLE_PROXY_RESOLVER(resolver.get());
  if (!environment.http.empty())
    g_simple_proxy_resolver_set_uri_proxy(simple, "http", proxy_uri(environment.http).c_str());
  if (!environment.https.empty())
    g_simple_proxy_resolver_set_uri_proxy(simple, "https", proxy_uri(environment.https).c_str());
  return resolver;
}

}  // namespace pane::updater
