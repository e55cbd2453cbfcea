#pragma once
// Percent-encoding and -decoding after the WHATWG URL Standard ("Percent-encoded bytes"), with its
// percent-encode sets under the standard's names.
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// A percent-encode set. Every code point above U+007E is in every set of the standard, so only the
// ASCII members are recorded and UTF-8 text is encoded byte by byte (which is what UTF-8
// percent-encoding a code point amounts to).
class PercentEncodeSet {
 public:
  constexpr bool contains(unsigned char byte) const {
    if (byte >= 0x80) return true;
    return ((byte < 64 ? low_ >> byte : high_ >> (byte - 64)) & 1U) != 0;
  }

  // This set together with the ASCII characters of `members`.
  constexpr PercentEncodeSet with(std::string_view members) const {
    PercentEncodeSet result = *this;
    for (const char member : members) result.add(static_cast<unsigned char>(member));
    return result;
  }
  constexpr PercentEncodeSet with_range(unsigned char first, unsigned char last) const {
    PercentEncodeSet result = *this;
    for (unsigned byte = first; byte <= last; ++byte) result.add(static_cast<unsigned char>(byte));
    return result;
  }

 private:
  constexpr void add(unsigned char byte) {
    if (byte < 64) low_ |= std::uint64_t{1} << byte;
    else if (byte < 128) high_ |= std::uint64_t{1} << (byte - 64);
  }
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
};

// C0 controls and everything above U+007E.
inline constexpr PercentEncodeSet c0_control_percent_encode_set = PercentEncodeSet{}.with_range(0x00, 0x1F).with("\x7F");
inline constexpr PercentEncodeSet fragment_percent_encode_set = c0_control_percent_encode_set.with(" \"<>`");
inline constexpr PercentEncodeSet query_percent_encode_set = c0_control_percent_encode_set.with(" \"#<>");
inline constexpr PercentEncodeSet special_query_percent_encode_set = query_percent_encode_set.with("'");
inline constexpr PercentEncodeSet path_percent_encode_set = query_percent_encode_set.with("?^`{}");
inline constexpr PercentEncodeSet userinfo_percent_encode_set = path_percent_encode_set.with("/:;=@[\\]|");
inline constexpr PercentEncodeSet component_percent_encode_set = userinfo_percent_encode_set.with("$%&+,");
inline constexpr PercentEncodeSet application_x_www_form_urlencoded_percent_encode_set =
    component_percent_encode_set.with("!'()~");

// Appends the UTF-8 percent-encoding of `input` (UTF-8) with `set` to `output`.
void utf8_percent_encode(std::string_view input, const PercentEncodeSet& set, std::string& output);
std::string utf8_percent_encode(std::string_view input, const PercentEncodeSet& set);

// The percent-decoding of `input`: "%" and two hex digits become that byte, anything else stays.
std::string percent_decode(std::string_view input);

}  // namespace base
