#pragma once
// The proxies that the usual environment variables name, for the updater's requests: what the HTTP
// client honours when no proxy is set explicitly. Read from the environment, not from the desktop's
// proxy settings, so that a request needs none of GIO's proxy modules.
#include <gio/gio.h>

#include <string>

#include "base/gref.hpp"

namespace pane::updater {

struct ProxyEnvironment {
  std::string http;      // http_proxy; never HTTP_PROXY, which a web server may set from a request header
  std::string https;     // https_proxy, else HTTPS_PROXY
  std::string all;       // all_proxy, else ALL_PROXY: for a scheme without a proxy of its own
  std::string no_proxy;  // no_proxy, else NO_PROXY: comma-separated hosts, domains, addresses; "*" for all
  bool operator==(const ProxyEnvironment&) const = default;
};

ProxyEnvironment read_proxy_environment();

// Nothing when no request goes through a proxy.
base::GRef<GProxyResolver> proxy_resolver(const ProxyEnvironment& environment);

}  // namespace pane::updater
