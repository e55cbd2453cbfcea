#pragma once
// Unicode IDNA Compatibility Processing (UTS #46), as the WHATWG URL Standard's domain parser runs it.
#include <optional>
#include <string>
#include <string_view>

namespace base {

// UTS #46 ToASCII of a UTF-8 domain with the flags of the URL Standard's host parser: nontransitional,
// CheckHyphens off, CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off, VerifyDnsLength off,
// IgnoreInvalidPunycode off. Nothing when an error was recorded. Invalid UTF-8 counts as U+FFFD.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace base
