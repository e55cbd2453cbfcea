/*
 * Parses URLs with the standard's basic URL parser and serializes them, working on UTF-8 bytes.
 * prepare_input first trims and strips the text. UrlParser::run then drives a state machine that
 * writes the scheme, credentials, serialized host, port, path segments, query and fragment
 * straight into a Url, and reserialize rebuilds the cached string from those fields. Hosts pass
 * through parse_host, which picks IPv6, opaque, domain or IPv4 parsing and returns the serialized
 * form. Most setters rerun the machine from a later state through run_on, which strips tabs and
 * newlines first and reserializes whatever the outcome; the others reserialize themselves.
 */
#include "base/url.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "base/idna.hpp"
#include "base/percent_encoding.hpp"

namespace base {
namespace {

// Widened bytes run from 0 to 255, so -1 can never be confused with input; the parser sees it once
// the pointer reaches the input's size.
constexpr int eof = -1;  // the standard's EOF code point

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char ascii_lowercase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
// Only meaningful for a hex digit: OR-ing with 0x20 folds 'A' to 'F' onto 'a' to 'f', so 'C'
// (0x43) becomes 'c' and gives 12.
int hex_digit_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
bool is_tab_or_newline(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lowercase(a[i]) != ascii_lowercase(b[i])) return false;
  return true;
}

// Ten characters hold 4294967295, the largest 32-bit value; the callers here pass ports (at most
// 65535) and IPv4 bytes.
void append_number(std::string& output, unsigned value) {
  char digits[10];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  output.append(digits, end);
}

// ---- Input: UTF-8 that may be ill-formed. The parser works on UTF-8 bytes, which is equivalent to
// working on code points because every percent-encode set holds all non-ASCII code points.

// Length of the well-formed UTF-8 sequence at input[i], or 0 when there is none; then `skip` is how
// far the Encoding Standard's decoder moves on for the one U+FFFD it emits.
std::size_t utf8_sequence_length(std::string_view input, std::size_t i, std::size_t& skip) {
  const auto lead = static_cast<unsigned char>(input[i]);
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead < 0x80) return 1;
  // C0 and C1 could only encode ASCII in an overlong form, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // After E0 the next byte must be A0 or more, which rules out overlong three-byte forms.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    // F0 needs 90 or more (no overlong four-byte form) and F4 allows at most 8F, keeping code
    // points at or below U+10FFFF.
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 to FF is one bad byte: one U+FFFD, and the decoder
    // moves on by one.
    skip = 1;
    return 0;
  }
  std::size_t seen = 0;
  while (seen < needed && i + 1 + seen < input.size()) {
    const auto next = static_cast<unsigned char>(input[i + 1 + seen]);
    if (next < lower || next > upper) break;
    // Only the first continuation byte has the narrowed range; later ones take the plain 80 to BF.
    lower = 0x80;
    upper = 0xBF;
    ++seen;
  }
  if (seen == needed) return needed + 1;
  // The valid prefix of a broken sequence goes with it: E2 82 followed by 'A' gives seen 1 and
  // skip 2, so one U+FFFD replaces both bytes and 'A' is read next; the same holds when the input
  // ends after E2 82.
  skip = seen + 1;
  return 0;
}

// Url::parse trims and strips, setters going through run_on only strip, and set_username and
// set_password do neither, only replacing ill-formed UTF-8.
enum class InputCleanup { trim_and_strip_tab_newline, strip_tab_newline, none };

// The input as the parser reads it: trimmed of leading and trailing C0 control or space, without
// ASCII tab or newline (as the cleanup says), ill-formed UTF-8 replaced by U+FFFD. A view of the
// caller's text when nothing has to change, which is the common case.
std::string_view prepare_input(std::string_view input, InputCleanup cleanup, std::string& storage) {
  // Every byte up to 0x20 is a C0 control or a space, so one comparison covers both.
  if (cleanup == InputCleanup::trim_and_strip_tab_newline) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  }
  const bool strip = cleanup != InputCleanup::none;
  bool clean = true;
  // A first pass only looks for a byte that must change and stops at the first one; when none is
  // found the caller's view comes back with no copy.
  for (std::size_t i = 0; i < input.size() && clean;) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (byte < 0x80) {
      clean = !(strip && is_tab_or_newline(byte));
      ++i;
      continue;
    }
    std::size_t skip = 0;
    const std::size_t length = utf8_sequence_length(input, i, skip);
    clean = length != 0;
    i += length;
  }
  if (clean) return input;

  storage.clear();
  // Replacing a single bad byte with the three bytes of U+FFFD can grow the text, so the reserve
  // is only a starting capacity.
  storage.reserve(input.size() + 8);
  for (std::size_t i = 0; i < input.size();) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (byte < 0x80) {
      if (!(strip && is_tab_or_newline(byte))) storage.push_back(input[i]);
      ++i;
      continue;
    }
    std::size_t skip = 0;
    const std::size_t length = utf8_sequence_length(input, i, skip);
    if (length != 0) {
      storage.append(input.substr(i, length));
      i += length;
    } else {
      storage.append("\xEF\xBF\xBD");
      // skip is at least one in every case utf8_sequence_length returns 0, so the loop always
      // moves forward.
      i += skip;
    }
  }
  // The result points into `storage` here, so the caller must keep that string alive for as long
  // as it reads the result.
  return storage;
}

// ---- Schemes, paths and drive letters ("URL miscellaneous")

bool is_windows_drive_letter(std::string_view s) {
  // '|' is accepted in place of the colon; the normalized check below allows only ':'.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  // The letter pair must end the text or be followed by a slash, backslash, '?' or '#': "c:" and
  // "c:/x" qualify, "c:x" does not.
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}
// Percent-encoded dots count, in either case: "%2E" is a single-dot segment and ".%2e" a
// double-dot one, so they are removed like plain dots.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// Where the authority state stops collecting (its step 2).
bool ends_authority(char c, bool special) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); }
// The code points that the host state treats other than by appending them.
bool is_host_state_delimiter(char c, bool special) {
  // Colon and brackets join the authority's delimiters because the host state acts on a port colon
  // and tracks brackets; any other byte is only appended.
  return c == ':' || c == '[' || c == ']' || ends_authority(c, special);
}
// Where the path state ends a segment (its step 1).
bool ends_path_segment(char c, bool special, bool has_override) {
  // Under a state override '?' and '#' are path data; the test matches the path state's step 1 so
  // a batched run stops exactly where that step must act.
  return c == '/' || (special && c == '\\') || (!has_override && (c == '?' || c == '#'));
}

// ---- Hosts ("Host parsing", "Host serializing")

constexpr std::array<bool, 256> code_point_table(std::string_view members, bool c0_controls_and_delete) {
  // Built at compile time; each byte value indexes its own flag, so a lookup is a single array
  // read.
  std::array<bool, 256> table{};
  for (const char c : members) table[static_cast<unsigned char>(c)] = true;
  if (c0_controls_and_delete) {
    for (unsigned c = 0; c <= 0x1F; ++c) table[c] = true;
    table[0x7F] = true;
  }
  return table;
}
// The length is given explicitly because the literal begins with NUL, which would otherwise make
// the view empty; the 17 covers NUL through '|'.
constexpr std::string_view forbidden_host_code_points{"\0\t\n\r #/:<>?@[\\]^|", 17};
constexpr auto forbidden_host_code_point_table = code_point_table(forbidden_host_code_points, false);
// Domains also forbid '%', the C0 controls and DEL on top of the host set.
constexpr auto forbidden_domain_code_point_table = code_point_table(std::string(forbidden_host_code_points) + "%", true);

bool is_forbidden_host_code_point(unsigned char c) { return forbidden_host_code_point_table[c]; }
bool is_forbidden_domain_code_point(unsigned char c) { return forbidden_domain_code_point_table[c]; }

// The IPv4 number parser. Values past 2^32 saturate: every caller rejects them alike.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // The prefix picks the radix: "0x7f" is hex 127, "010" octal 8, "10" decimal; "09" fails because
  // 9 is not an octal digit, and a bare "0x" gives 0.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(c)) digit = static_cast<unsigned>(hex_digit_value(c));
    else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) digit = static_cast<unsigned>(c - '0');
    else return std::nullopt;
    // Capping at 2^33 keeps value * 16 + 15 within 64 bits on every step, and a capped value is
    // above every limit parse_ipv4 accepts, so it is still rejected.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return value;
}

// The ends in a number checker.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const auto dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // The all-digits shortcut lets "09" count as a number here even though parse_ipv4_number rejects
  // it, so parse_ipv4 then fails the whole host.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

// The IPv4 parser.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // A single empty last part goes (the IPv4-empty-part validation error).
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  // Parts are split on dots, at most four: "192.168.1" gives 192, 168 and 1, while a second
  // trailing dot leaves an empty last part that fails the number parse.
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (;;) {
    const auto dot = input.find('.');
    // The count is checked before parsing, so a fifth part fails even when it is numeric.
    if (count == 4) return std::nullopt;  // IPv4-too-many-parts
    const auto number = parse_ipv4_number(input.substr(0, dot));
    if (!number) return std::nullopt;  // IPv4-non-numeric-part
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills the bytes the others leave: with one part it must be below 2^32, with
  // three below 2^16, with four below 256; for "192.168.1" the 1 fits and the sum is 192.168.0.1.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  // Each earlier part goes into its own byte, counting down from the most significant.
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::uint32_t address, std::string& output) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_number(output, (address >> shift) & 0xFF);
    if (shift != 0) output.push_back('.');
  }
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// The IPv6 parser.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  // Pieces are filled left to right; compress records where "::" stood, and the pieces written
  // after it are moved to the end once the input is read.
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto c = [&]() -> int { return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : eof; };
  // A leading colon must begin "::"; both are consumed and compress marks where the missing zero
  // pieces will go.
  if (c() == ':') {
    if (pointer + 1 >= input.size() || input[pointer + 1] != ':') return std::nullopt;  // IPv6-invalid-compression
    pointer += 2;
    compress = ++piece_index;
  }
  while (c() != eof) {
    if (piece_index == 8) return std::nullopt;  // IPv6-too-many-pieces
    if (c() == ':') {
      if (compress) return std::nullopt;  // IPv6-multiple-compression
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits make a piece; a fifth is then neither ':' nor '.' and fails below,
    // so "12345::" is rejected.
    while (length < 4 && is_ascii_hex_digit(c())) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(c()));
      ++pointer;
      ++length;
    }
    // A '.' means the digits just read begin a dotted IPv4 tail: the pointer rewinds over them so
    // they are reread as decimal, and the tail needs two free pieces, hence at most six already
    // used.
    if (c() == '.') {
      if (length == 0) return std::nullopt;  // IPv4-in-IPv6-invalid-code-point
      pointer -= length;
      if (piece_index > 6) return std::nullopt;  // IPv4-in-IPv6-too-many-pieces
      int numbers_seen = 0;
      while (c() != eof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) ++pointer;
          else return std::nullopt;  // IPv4-in-IPv6-invalid-code-point
        }
        if (!is_ascii_digit(c())) return std::nullopt;  // IPv4-in-IPv6-invalid-code-point
        while (is_ascii_digit(c())) {
          const auto number = static_cast<unsigned>(c() - '0');
          // A part that starts with 0 may not go on: "01" fails, while "0" alone is accepted.
          if (!ipv4_piece) ipv4_piece = number;
          else if (*ipv4_piece == 0) return std::nullopt;  // IPv4-in-IPv6-invalid-code-point
          else ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;  // IPv4-in-IPv6-out-of-range-part
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;  // IPv4-in-IPv6-too-few-parts
      break;
    }
    // A single colon must be followed by more text, so "1:" fails.
    if (c() == ':') {
      ++pointer;
      if (c() == eof) return std::nullopt;  // IPv6-invalid-code-point
    } else if (c() != eof) {
      return std::nullopt;  // IPv6-invalid-code-point
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // The pieces after compress slide to the end: for "::1", compress is 1 and piece_index 2, so one
  // swap moves address[1] = 1 into address[7] and leaves zeros before it.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must be written out.
    return std::nullopt;  // IPv6-too-few-pieces
  }
  return address;
}

// Find the IPv6 address compressed piece index: the first longest run of two or more zero pieces.
std::optional<std::size_t> ipv6_compressed_piece_index(const Ipv6Address& address) {
  // longest_size starts at 1 so a lone zero piece never compresses, and only a strictly longer run
  // replaces the current one, keeping the first of equal runs: {1,0,0,2,0,0,3,4} compresses at
  // index 1 and prints "1::2:0:0:3:4".
  std::optional<std::size_t> longest_index;
  std::size_t longest_size = 1;
  std::optional<std::size_t> found_index;
  std::size_t found_size = 0;
  for (std::size_t piece_index = 0; piece_index < address.size(); ++piece_index) {
    if (address[piece_index] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) found_index = piece_index;
      ++found_size;
    }
  }
  // A run that reaches the last piece never meets a nonzero piece inside the loop, so it is
  // compared here.
  if (found_size > longest_size) return found_index;
  return longest_index;
}

// The IPv6 serializer, inside the brackets that the host serializer adds.
void serialize_ipv6(const Ipv6Address& address, std::string& output) {
  static constexpr char hex[] = "0123456789abcdef";
  const auto compress = ipv6_compressed_piece_index(address);
  bool ignore0 = false;
  for (std::size_t piece_index = 0; piece_index < address.size(); ++piece_index) {
    if (ignore0 && address[piece_index] == 0) continue;
    ignore0 = false;
    if (compress == piece_index) {
      // At index 0 no earlier piece has written its colon, so two are needed; elsewhere the
      // previous piece's trailing colon completes the pair, and ignore0 then skips the rest of the
      // zero run.
      output.append(piece_index == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    const unsigned piece = address[piece_index];
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Leading zero digits are dropped but the last digit is always written, so a zero piece
      // prints "0" and 0x00ab prints "ab".
      if (digit == 0 && leading && shift != 0) continue;
      leading = false;
      output.push_back(hex[digit]);
    }
    if (piece_index != 7) output.push_back(':');
  }
}

// The opaque-host parser.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  // Only forbidden host code points fail; anything else, '%' and non-ASCII included, is kept and
  // percent-encoded with the C0 control set.
  for (const char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;  // host-invalid-code-point
  return utf8_percent_encode(input, c0_control_percent_encode_set);
}

// The domain parser with beStrict false: ASCII input is only lowercased (whatever ToASCII would
// say, for web compatibility); anything else goes through UTS #46 ToASCII.
std::optional<std::string> parse_domain(std::string_view domain) {
  std::string result;
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // ASCII is only lowercased, "EXAMPLE.com" becoming "example.com", and never goes through
  // ToASCII; non-ASCII goes through uts46_to_ascii, whose failure fails the host.
  if (ascii) {
    result.resize(domain.size());
    std::transform(domain.begin(), domain.end(), result.begin(), ascii_lowercase);
  } else {
    auto converted = uts46_to_ascii(domain);
    if (!converted) return std::nullopt;  // domain-to-ASCII
    result = std::move(*converted);
  }
  // An empty domain fails even when the conversion succeeded.
  if (result.empty()) return std::nullopt;
  // The check runs on the converted text, so a '%' left after percent-decoding, as in "a%25b"
  // decoding to "a%b", fails here.
  for (const char c : result)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;  // domain-invalid-code-point
  return result;
}

// The host parser; the result is the serialized host, which is all that a URL keeps of it.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // Brackets mean IPv6: "[" alone fails for its size and "[]" because it gives no pieces.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;  // IPv6-unclosed
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    std::string output = "[";
    serialize_ipv6(*address, output);
    output.push_back(']');
    return output;
  }
  // Non-special schemes take the opaque host path and skip decoding, domain conversion and IPv4
  // handling.
  if (is_opaque) return parse_opaque_host(input);
  // UTF-8 decode without BOM of the percent-decoding; ill-formed UTF-8 fails in ToASCII as U+FFFD would.
  std::string decoded;
  std::string_view domain = input;
  // Decoding runs only when a '%' is present, so most hosts stay views with no copy; "%41.com"
  // decodes to "A.com" and then lowercases to "a.com".
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  auto ascii_domain = parse_domain(domain);
  if (!ascii_domain) return std::nullopt;
  if (ends_in_a_number(*ascii_domain)) {
    const auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    std::string output;
    serialize_ipv4(*address, output);
    return output;
  }
  return ascii_domain;
}

}  // namespace

// ---- The basic URL parser

struct UrlParser {
  // One value per state of the basic URL parser; host and hostname share code and differ only in
  // how a port colon is handled under an override.
  enum class State : std::uint8_t {
    scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
    relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
    hostname, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
  };
  // How a run ends: through to the end, by a "return" that leaves the URL as it was (only with a
  // state override), or in failure.
  enum class Outcome : std::uint8_t { done, ignored, failure };

  static Outcome run(std::string_view input, const Url* base, Url& url, std::optional<State> state_override);

  // Maps the public override onto the parser's state; the return after the switch covers a value
  // outside the enumerators.
  static State state_of(Url::StateOverride state_override) {
    switch (state_override) {
      case Url::StateOverride::scheme_start: return State::scheme_start;
      case Url::StateOverride::host: return State::host;
      case Url::StateOverride::hostname: return State::hostname;
      case Url::StateOverride::port: return State::port;
      case Url::StateOverride::path_start: return State::path_start;
      case Url::StateOverride::opaque_path: return State::opaque_path;
      case Url::StateOverride::query: return State::query;
      case Url::StateOverride::fragment: return State::fragment;
    }
    return State::scheme_start;
  }

  // Setters' text has tabs and newlines stripped but is not trimmed; the URL is reserialized
  // whatever the outcome, so the cached string matches any fields the run changed before it
  // stopped.
  static Outcome run_on(Url& url, std::string_view value, State state) {
    std::string storage;
    const auto input = prepare_input(value, InputCleanup::strip_tab_newline, storage);
    const auto outcome = run(input, nullptr, url, state);
    url.reserialize();
    return outcome;
  }

  // Empty username and password both count as no credentials.
  static bool includes_credentials(const Url& url) { return !url.username_.empty() || !url.password_.empty(); }

  // Shorten a URL's path.
  static void shorten_path(Url& url) {
    auto& path = url.path_;
    if (url.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
};

UrlParser::Outcome UrlParser::run(std::string_view input, const Url* base, Url& url,
                                  std::optional<State> state_override) {
  // Without an override the run starts at the scheme; an override picks the start and makes
  // several states stop early or treat '?' and '#' as data.
  State state = state_override.value_or(State::scheme_start);
  const bool has_override = state_override.has_value();
  // Collects the text of the current component (scheme, userinfo, host, port or path segment)
  // until its state acts on it.
  std::string buffer;
  bool at_sign_seen = false;
  // Keeps a colon inside "[::1]" from being read as the port separator.
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Recomputed whenever the scheme changes, since backslash handling and host parsing depend on
  // it.
  bool special = is_special_scheme(url.scheme_);
  const auto size = static_cast<std::ptrdiff_t>(input.size());

  // The signed pointer lets states step back to -1 or one before the current byte, so the
  // increment lands on the byte to reread; the input's end is visited as the eof code point.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const int c = pointer < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(pointer)]) : eof;
    // "remaining starts with": the code points after c.
    const auto remaining_starts_with = [&](char next) {
      return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == next;
    };
    const auto rest = [&] { return input.substr(static_cast<std::size_t>(pointer)); };

    switch (state) {
      case State::scheme_start:  // scheme start state
        if (is_ascii_alpha(c)) {  // 1. lowercased c to buffer
          buffer.push_back(ascii_lowercase(static_cast<char>(c)));
          state = State::scheme;
        } else if (!has_override) {  // 2.
          state = State::no_scheme;
          // Stepping back makes the same byte be read again in the new state.
          --pointer;
        } else {  // 3.
          return Outcome::failure;
        }
        break;

      case State::scheme:  // scheme state
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {  // 1.
          buffer.push_back(ascii_lowercase(static_cast<char>(c)));
        } else if (c == ':') {  // 2.
          if (has_override) {  // 2.1: no switch between special and not, nor into file with credentials or port
            const bool buffer_special = is_special_scheme(buffer);
            if (special != buffer_special) return Outcome::ignored;
            if ((includes_credentials(url) || url.port_) && buffer == "file") return Outcome::ignored;
            // Under an override a file URL with an empty host cannot change scheme either.
            if (url.scheme_ == "file" && url.host_ && url.host_->empty()) return Outcome::ignored;
          }
          url.scheme_ = buffer;  // 2.2
          special = is_special_scheme(url.scheme_);
          if (has_override) {  // 2.3
            if (url.port_ && url.port_ == default_port(url.scheme_)) url.port_.reset();
            // Anything after the colon is left unread, so set_protocol("https:x") changes only the
            // scheme.
            return Outcome::done;
          }
          buffer.clear();  // 2.4
          if (url.scheme_ == "file") {  // 2.5
            state = State::file;
          } else if (special && base && base->scheme_ == url.scheme_) {  // 2.6
            state = State::special_relative_or_authority;
          } else if (special) {  // 2.7
            state = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {  // 2.8
            state = State::path_or_authority;
            ++pointer;
          } else {  // 2.9
            // A non-special scheme without a slash after the colon, as in "mailto:a", gets an
            // opaque path whose single segment collects the rest.
            url.path_.assign(1, std::string());
            url.opaque_path_ = true;
            state = State::opaque_path;
          }
        } else if (!has_override) {  // 3. start over as a URL without scheme
          buffer.clear();
          state = State::no_scheme;
          // Minus one so the increment restarts at the first byte, with the buffer cleared.
          pointer = -1;
        } else {  // 4.
          return Outcome::failure;
        }
        break;

      case State::no_scheme:  // no scheme state
        // Only a fragment-only reference can resolve against an opaque base: "#x" against
        // "mailto:a" copies the base and gives it the new fragment.
        if (!base || (base->opaque_path_ && c != '#')) {  // 1. missing-scheme-non-relative-URL
          return Outcome::failure;
        } else if (base->opaque_path_ && c == '#') {  // 2.
          url.scheme_ = base->scheme_;
          special = is_special_scheme(url.scheme_);
          url.path_ = base->path_;
          url.opaque_path_ = true;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = State::fragment;
        } else if (base->scheme_ != "file") {  // 3.
          state = State::relative;
          --pointer;
        } else {  // 4.
          state = State::file;
          --pointer;
        }
        break;

      case State::special_relative_or_authority:  // special relative or authority state
        if (c == '/' && remaining_starts_with('/')) {  // 1.
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {  // 2.
          state = State::relative;
          --pointer;
        }
        break;

      case State::path_or_authority:  // path or authority state
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::relative:  // relative state
        // base is non-null here: both ways into this state come from states that required a base.
        url.scheme_ = base->scheme_;  // 2.
        special = is_special_scheme(url.scheme_);
        if (c == '/') {  // 3.
          state = State::relative_slash;
        } else if (special && c == '\\') {  // 4.
          state = State::relative_slash;
        } else {  // 5.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {  // 5.2
            url.query_.emplace();
            state = State::query;
          } else if (c == '#') {  // 5.3
            url.fragment_.emplace();
            state = State::fragment;
          } else if (c != eof) {  // 5.4
            url.query_.reset();
            shorten_path(url);
            state = State::path;
            --pointer;
          }
        }
        break;

      case State::relative_slash:  // relative slash state
        if (special && (c == '/' || c == '\\')) {  // 1.
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {  // 2.
          state = State::authority;
        } else {  // 3.
          // A path-absolute reference keeps the base's credentials, host and port but builds its
          // path from scratch.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::path;
          --pointer;
        }
        break;

      case State::special_authority_slashes:  // special authority slashes state
        // Missing slashes are tolerated for special schemes: "http:example.com" still reads
        // "example.com" as the host.
        if (c == '/' && remaining_starts_with('/')) {  // 1.
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {  // 2. special-scheme-missing-following-solidus
          state = State::special_authority_ignore_slashes;
          --pointer;
        }
        break;

      case State::special_authority_ignore_slashes:  // special authority ignore slashes state
        if (c != '/' && c != '\\') {  // 1.
          state = State::authority;
          --pointer;
        }  // 2. otherwise the slash is skipped
        break;

      case State::authority:  // authority state
        // Each '@' moves the buffer into the userinfo; a later '@' shows the earlier one was data,
        // so it comes back as "%40": "a@b@c" gives username "a%40b" and host "c".
        if (c == '@') {  // 1. invalid-credentials
          if (at_sign_seen) buffer.insert(0, "%40");  // 1.2
          at_sign_seen = true;
          // The first colon switches from username to password; later colons are password data.
          // Encoding byte by byte equals encoding whole code points because every non-ASCII byte
          // is encoded.
          for (const char code_point : buffer) {  // 1.4
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            utf8_percent_encode(std::string_view(&code_point, 1), userinfo_percent_encode_set,
                                password_token_seen ? url.password_ : url.username_);
          }
          buffer.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {  // 2.
          if (at_sign_seen && buffer.empty()) return Outcome::failure;  // host-missing
          // Steps back over the buffer and one more, so the increment lands on the buffer's first
          // byte, which the host state then reads again.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {  // 3. c, and with it the code points up to the next "@" or the end of the authority
          std::size_t stop = static_cast<std::size_t>(pointer);
          while (stop < input.size() && input[stop] != '@' && !ends_authority(input[stop], special)) ++stop;
          if ((stop == input.size() || input[stop] != '@') && buffer.empty()) {
            // No "@" before the end: step 2 would rewind to here, so go to the host state at once.
            state = State::host;
            --pointer;
          } else {
            buffer.append(input.substr(static_cast<std::size_t>(pointer), stop - static_cast<std::size_t>(pointer)));
            pointer = static_cast<std::ptrdiff_t>(stop) - 1;
          }
        }
        break;

      case State::host:  // host state
      case State::hostname:  // hostname state
        // A file URL under an override takes its host through the file host state, which turns
        // "localhost" into the empty host.
        if (has_override && url.scheme_ == "file") {  // 1.
          --pointer;
          state = State::file_host;
        } else if (c == ':' && !inside_brackets) {  // 2.
          if (buffer.empty()) return Outcome::failure;  // host-missing
          // set_hostname refuses text with a port: "a:80" fails rather than setting the port.
          if (has_override && *state_override == State::hostname) return Outcome::failure;
          auto host = parse_host(buffer, !special);
          if (!host) return Outcome::failure;
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {  // 3.
          --pointer;
          if (special && buffer.empty()) return Outcome::failure;  // host-missing
          // Under an override an empty host is refused while credentials or a port would be left
          // without one.
          if (has_override && buffer.empty() && (includes_credentials(url) || url.port_)) return Outcome::failure;
          auto host = parse_host(buffer, !special);
          if (!host) return Outcome::failure;
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::path_start;
          // Under an override the run ends once the host is set, so set_host("a.com/x") leaves the
          // path alone.
          if (has_override) return Outcome::done;
        } else {  // 4.
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          // Brackets are tracked as bytes are taken, and the batched scan below stops at every
          // bracket, so each one passes through this tracking.
          buffer.push_back(static_cast<char>(c));
          // The code points after c that no step above looks at go along at once.
          std::size_t end = static_cast<std::size_t>(pointer) + 1;
          while (end < input.size() && !is_host_state_delimiter(input[end], special)) ++end;
          buffer.append(input.substr(static_cast<std::size_t>(pointer) + 1, end - static_cast<std::size_t>(pointer) - 1));
          pointer = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::port:  // port state
        // Digits are kept as text until the port ends.
        if (is_ascii_digit(c)) {  // 1.
          buffer.push_back(static_cast<char>(c));
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\') || has_override) {  // 2.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char digit : buffer) {
              // Checked at every digit, so a long digit run fails before the 32-bit value can
              // wrap: the largest value before the check is 65535 × 10 + 9.
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              if (port > 65535) return Outcome::failure;  // port-out-of-range
            }
            if (port == default_port(url.scheme_)) url.port_.reset();
            else url.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
            if (has_override) return Outcome::done;
          }
          // With an override an empty port, as from set_port("x"), fails.
          if (has_override) return Outcome::failure;
          state = State::path_start;
          --pointer;
        } else {  // 3. port-invalid
          return Outcome::failure;
        }
        break;

      case State::file:  // file state
        // Entering this state makes the URL a file URL with an empty host, whatever scheme came
        // before.
        url.scheme_ = "file";  // 1.
        special = true;
        url.host_.emplace();  // 2.
        if (c == '/' || c == '\\') {  // 3.
          state = State::file_slash;
        } else if (base && base->scheme_ == "file") {  // 4.
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {  // 4.2
            url.query_.emplace();
            state = State::query;
          } else if (c == '#') {  // 4.3
            url.fragment_.emplace();
            state = State::fragment;
          } else if (c != eof) {  // 4.4
            url.query_.reset();
            if (!starts_with_windows_drive_letter(rest())) shorten_path(url);
            else url.path_.clear();  // file-invalid-Windows-drive-letter
            state = State::path;
            --pointer;
          }
        } else {  // 5.
          state = State::path;
          --pointer;
        }
        break;

      case State::file_slash:  // file slash state
        if (c == '/' || c == '\\') {  // 1.
          state = State::file_host;
        } else {  // 2.
          if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_windows_drive_letter(rest()) && !base->path_.empty() &&
                is_normalized_windows_drive_letter(base->path_[0]))
              url.path_.push_back(base->path_[0]);
          }
          state = State::path;
          --pointer;
        }
        break;

      case State::file_host:  // file host state
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {  // 1.
          --pointer;
          if (!has_override && is_windows_drive_letter(buffer)) {  // 1.1: buffer goes on into the path
            state = State::path;
          } else if (buffer.empty()) {  // 1.2
            url.host_.emplace();
            if (has_override) return Outcome::done;
            state = State::path_start;
          } else {  // 1.3
            auto host = parse_host(buffer, !special);
            if (!host) return Outcome::failure;
            if (*host == "localhost") host->clear();
            url.host_ = std::move(*host);
            if (has_override) return Outcome::done;
            buffer.clear();
            state = State::path_start;
          }
        } else {  // 2.
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:  // path start state
        // Special schemes consume one leading slash or backslash here; any other byte is reread by
        // the path state.
        if (special) {  // 1.
          state = State::path;
          if (c != '/' && c != '\\') --pointer;
        } else if (!has_override && c == '?') {  // 2.
          url.query_.emplace();
          state = State::query;
        } else if (!has_override && c == '#') {  // 3.
          url.fragment_.emplace();
          state = State::fragment;
        } else if (c != eof) {  // 4.
          state = State::path;
          // Non-special paths consume a leading '/'; any other byte starts the first segment.
          if (c != '/') --pointer;
        } else if (has_override && !url.host_) {  // 5.
          // An override reaching the end on a URL without a host leaves one empty segment, so
          // set_pathname("") on such a URL keeps one segment.
          url.path_.emplace_back();
        }
        break;

      case State::path:  // path state
        if (c == eof || c == '/' || (special && c == '\\') || (!has_override && (c == '?' || c == '#'))) {  // 1.
          const bool slash = c == '/' || (special && c == '\\');
          // ".." pops the last segment and, without a following slash, adds an empty one so the
          // path ends in '/': "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c".
          if (is_double_dot_segment(buffer)) {  // 1.2
            shorten_path(url);
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash) {  // 1.3
            url.path_.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {  // 1.4
            // The first segment of a file path is normalized from "c|" to "c:".
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path_.push_back(std::move(buffer));
          }
          buffer.clear();  // 1.5
          if (c == '?') {  // 1.6
            url.query_.emplace();
            state = State::query;
          }
          if (c == '#') {  // 1.7
            url.fragment_.emplace();
            state = State::fragment;
          }
        } else {  // 2. c and the code points after it up to the end of the segment, percent-encoded
          // The whole segment is encoded at once with the path set, and the scan uses step 1's end
          // test so the pointer lands just before the delimiter; '%' is not in that set, so "%2e"
          // stays intact for the dot checks.
          std::size_t end = static_cast<std::size_t>(pointer) + 1;
          while (end < input.size() && !ends_path_segment(input[end], special, has_override)) ++end;
          utf8_percent_encode(input.substr(static_cast<std::size_t>(pointer), end - static_cast<std::size_t>(pointer)),
                              path_percent_encode_set, buffer);
          pointer = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::opaque_path:  // opaque path state
        if (c == '?') {  // 1.
          url.query_.emplace();
          state = State::query;
        } else if (c == '#') {  // 2.
          url.fragment_.emplace();
          state = State::fragment;
        } else if (c == ' ') {  // 3. keep a space before "?" or "#" from being trimmed on reparse
          if (remaining_starts_with('?') || remaining_starts_with('#')) url.path_[0].append("%20");
          else url.path_[0].push_back(' ');
        } else if (c != eof) {  // 4. c and the code points after it up to one of the above
          // The scan stops at every byte steps 1 to 3 handle, so each space still gets its
          // look-ahead.
          std::size_t end = static_cast<std::size_t>(pointer) + 1;
          while (end < input.size() && input[end] != '?' && input[end] != '#' && input[end] != ' ') ++end;
          utf8_percent_encode(input.substr(static_cast<std::size_t>(pointer), end - static_cast<std::size_t>(pointer)),
                              c0_control_percent_encode_set, url.path_[0]);
          pointer = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::query:  // query state; with UTF-8 the encoding can run code point by code point
        // Under an override '#' is query data and only the end stops the query.
        if ((!has_override && c == '#') || c == eof) {  // 2.
          if (c == '#') {
            url.fragment_.emplace();
            state = State::fragment;
          }
        } else {  // 3. c and the code points after it up to the end of the query
          std::size_t end = static_cast<std::size_t>(pointer) + 1;
          while (end < input.size() && (has_override || input[end] != '#')) ++end;
          utf8_percent_encode(input.substr(static_cast<std::size_t>(pointer), end - static_cast<std::size_t>(pointer)),
                              special ? special_query_percent_encode_set : query_percent_encode_set, *url.query_);
          pointer = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;

      case State::fragment:  // fragment state
        if (c != eof) {  // c and all after it
          // All the rest of the input is fragment; the pointer jumps to the last byte so the next
          // pass sees eof.
          utf8_percent_encode(input.substr(static_cast<std::size_t>(pointer)), fragment_percent_encode_set, *url.fragment_);
          pointer = size - 1;
        }
        break;
    }
    if (pointer >= size) break;  // after a run at the EOF code point
  }
  return Outcome::done;
}

// ---- Url

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  std::string storage;
  // storage lives in this frame, so prepared stays valid while the parser reads it.
  const auto prepared = prepare_input(input, InputCleanup::trim_and_strip_tab_newline, storage);
  Url url;
  // Without an override a run ends only as done or failure.
  if (UrlParser::run(prepared, base, url, std::nullopt) == UrlParser::Outcome::failure) return std::nullopt;
  url.reserialize();
  return url;
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  // A base that does not parse on its own fails the whole call.
  const auto parsed_base = parse(base);
  if (!parsed_base) return std::nullopt;
  return parse(input, &*parsed_base);
}

// The URL serializer.
void Url::reserialize() {
  // Capacity estimate: ':' and "/." after the scheme, "//", ':' and '@' around the credentials,
  // six more for a port colon and up to five digits, one slash per segment, and the '?' and '#'.
  std::size_t size = scheme_.size() + 1 + 2;
  if (host_) size += 2 + username_.size() + 1 + password_.size() + 1 + host_->size() + 6;
  for (const auto& segment : path_) size += segment.size() + 1;
  if (query_) size += query_->size() + 1;
  if (fragment_) size += fragment_->size() + 1;
  std::string output;
  output.reserve(size);
  output.append(scheme_).push_back(':');
  if (host_) {
    output.append("//");
    // Credentials and their '@' appear only when at least one is set; an empty password also drops
    // its colon.
    if (!username_.empty() || !password_.empty()) {
      output.append(username_);
      if (!password_.empty()) output.append(":").append(password_);
      output.push_back('@');
    }
    output.append(*host_);
    if (port_) {
      output.push_back(':');
      append_number(output, *port_);
    }
  }
  // Keeps a path that starts with an empty segment from reading as a host on reparse.
  if (!host_ && !opaque_path_ && path_.size() > 1 && path_[0].empty()) output.append("/.");
  if (opaque_path_) {
    // path_[0] must exist whenever opaque_path_ is set; each place in this file that sets the flag
    // also gives the path a segment.
    output.append(path_[0]);
  } else {
    for (const auto& segment : path_) output.append("/").append(segment);
  }
  if (query_) output.append("?").append(*query_);
  if (fragment_) output.append("#").append(*fragment_);
  serialized_ = std::move(output);
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // The origin of the URL in the path, for http(s) and file; no blob URL store to consult here.
    const auto path_url = parse(pathname());
    if (path_url && (path_url->scheme_ == "http" || path_url->scheme_ == "https" || path_url->scheme_ == "file"))
      return path_url->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
    std::string output = scheme_ + "://" + host_.value_or("");
    if (port_) {
      output.push_back(':');
      append_number(output, *port_);
    }
    return output;
  }
  return "null";  // opaque, file included ("when in doubt")
}

std::string Url::protocol() const { return scheme_ + ":"; }
std::string_view Url::scheme() const { return scheme_; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }

std::string Url::host() const {
  // Unlike hostname(), this includes the port.
  if (!host_) return "";
  std::string output = *host_;
  if (port_) {
    output.push_back(':');
    append_number(output, *port_);
  }
  return output;
}

std::string Url::hostname() const { return host_.value_or(""); }
// Empty when no port is stored, which includes a default port the parser dropped.
std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }
std::optional<std::uint16_t> Url::port_number() const { return port_; }

// The URL path serializer.
std::string Url::pathname() const {
  if (opaque_path_) return path_[0];
  std::string output;
  for (const auto& segment : path_) output.append("/").append(segment);
  return output;
}

std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : ""; }
std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : ""; }
bool Url::has_host() const { return host_.has_value(); }
bool Url::has_opaque_path() const { return opaque_path_; }
bool Url::is_special() const { return is_special_scheme(scheme_); }

namespace {
// A URL cannot have a username/password/port.
bool cannot_have_username_password_port(const std::optional<std::string>& host, std::string_view scheme) {
  return !host || host->empty() || scheme == "file";
}
}  // namespace

bool Url::set_href(std::string_view value) {
  // On failure the URL keeps its old value.
  auto parsed = parse(value);
  if (!parsed) return false;
  *this = std::move(*parsed);
  return true;
}

bool Url::set_protocol(std::string_view value) {
  // The colon is added so the scheme state reaches its step 2; set_protocol("https") and
  // set_protocol("https:") act alike.
  std::string input(value);
  input.push_back(':');
  // Only done counts as success; an ignored run, such as a switch between special and non-special
  // schemes, leaves the URL unchanged and returns false.
  return UrlParser::run_on(*this, input, UrlParser::State::scheme_start) == UrlParser::Outcome::done;
}

bool Url::set_username(std::string_view value) {
  if (cannot_have_username_password_port(host_, scheme_)) return false;
  std::string storage;
  // Tabs and newlines are kept and encoded; only ill-formed UTF-8 is replaced.
  username_ = utf8_percent_encode(prepare_input(value, InputCleanup::none, storage), userinfo_percent_encode_set);
  reserialize();
  return true;
}

bool Url::set_password(std::string_view value) {
  if (cannot_have_username_password_port(host_, scheme_)) return false;
  std::string storage;
  password_ = utf8_percent_encode(prepare_input(value, InputCleanup::none, storage), userinfo_percent_encode_set);
  reserialize();
  return true;
}

bool Url::set_host(std::string_view value) {
  // A URL with an opaque path has no host to set.
  if (opaque_path_) return false;
  return UrlParser::run_on(*this, value, UrlParser::State::host) == UrlParser::Outcome::done;
}

bool Url::set_hostname(std::string_view value) {
  if (opaque_path_) return false;
  return UrlParser::run_on(*this, value, UrlParser::State::hostname) == UrlParser::Outcome::done;
}

bool Url::set_port(std::string_view value) {
  if (cannot_have_username_password_port(host_, scheme_)) return false;
  // An empty value removes the port.
  if (value.empty()) {
    port_.reset();
    reserialize();
    return true;
  }
  return UrlParser::run_on(*this, value, UrlParser::State::port) == UrlParser::Outcome::done;
}

bool Url::set_pathname(std::string_view value) {
  if (opaque_path_) return false;
  // The old segments go first, so the new ones replace rather than extend them.
  path_.clear();
  return UrlParser::run_on(*this, value, UrlParser::State::path_start) == UrlParser::Outcome::done;
}

bool Url::set_search(std::string_view value) {
  if (value.empty()) {
    query_.reset();
    reserialize();
    return true;
  }
  // A leading '?' is dropped and query_ starts empty, so the query state writes a fresh query:
  // set_search("?a=b") and set_search("a=b") give the same result.
  if (value.front() == '?') value.remove_prefix(1);
  query_.emplace();
  return UrlParser::run_on(*this, value, UrlParser::State::query) == UrlParser::Outcome::done;
}

bool Url::set_hash(std::string_view value) {
  if (value.empty()) {
    fragment_.reset();
    reserialize();
    return true;
  }
  // Likewise for the fragment and a leading '#'.
  if (value.front() == '#') value.remove_prefix(1);
  fragment_.emplace();
  return UrlParser::run_on(*this, value, UrlParser::State::fragment) == UrlParser::Outcome::done;
}

// The override states write into path_[0], query_ and fragment_, so those are made to exist first;
// unlike the setters, an ignored run counts as success here.
bool Url::parse_with_state_override(std::string_view input, StateOverride state_override) {
  switch (state_override) {
    case StateOverride::opaque_path:
      if (!opaque_path_) {
        path_.assign(1, std::string());
        opaque_path_ = true;
      }
      break;
    case StateOverride::query:
      if (!query_) query_.emplace();
      break;
    case StateOverride::fragment:
      if (!fragment_) fragment_.emplace();
      break;
    default:
      break;
  }
  return UrlParser::run_on(*this, input, UrlParser::state_of(state_override)) != UrlParser::Outcome::failure;
}

// Only these schemes have default ports; file is special but has none, so a file port never
// matches a default.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace base
