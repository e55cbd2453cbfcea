#include "base/idna.hpp"

#include <idn2.h>

#include <cstdlib>

namespace base {

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const std::string input(domain);
  std::uint8_t* output = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()), &output, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return std::nullopt;
  std::string result(reinterpret_cast<const char*>(output));
  std::free(output);
  return result;
}

}  // namespace base
