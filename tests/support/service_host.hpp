#pragma once
// The compiled-in service origin's host, which the end-to-end tests serve through the HTTPS harness.
#include <string>
#include <string_view>

#include "config/deployment.hpp"

namespace test_support {

inline std::string service_host() {
  std::string_view origin = ombrelta::deployment::service_origin;
  origin.remove_prefix(origin.find("://") + 3);
  return std::string(origin);
}

}  // namespace test_support
