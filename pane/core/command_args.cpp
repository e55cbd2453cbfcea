// Argument readers: the texts follow the classic JSON deserialiser's messages, which pages already know.
#include <charconv>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <string>

#include <fmt/format.h>

#include "pane/core/command.hpp"

namespace pane {
namespace {

// Shortest round-trip digits, written plainly for moderate exponents and as "1.5e300" otherwise,
// always with a decimal point or an exponent.
std::string float_text(double value) {
  // to_chars without a precision gives the shortest digits that read back to the same double, as
  // d.ddde±x; the rest rebuilds the text from those digits and that exponent.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string sign;
  if (scientific.starts_with('-')) {
    sign = "-";
    scientific.remove_prefix(1);
  }
  // For 1234.5, the scientific text is "1.2345e+03", so digits becomes "12345" and the exponent 3.
  const auto e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (c != '.') digits += c;
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  // Zero comes out as the single digit "0", so the result is "0.0", or "-0.0" with the sign kept.
  if (digits == "0") return sign + "0.0";
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  const int shift = point - length;  // value = digits * 10^shift
  std::string text;
  // The digits are a whole number padded with zeros: 1500 is "1.5e+03", point 4, shift 2, giving
  // "1500.0".
  if (shift >= 0 && point <= 16) {
    text = digits + std::string(static_cast<std::size_t>(shift), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    text = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    text = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (length == 1) {
    text = digits + "e" + std::to_string(point - 1);
  } else {
    // Several digits outside the plain range keep one digit before the point, as in "1.5e300".
    text = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
  }
  return sign + text;
}

// Names a JSON value the way the deserialiser's messages do. Signed and unsigned integers are read
// by their stored kind, so a large unsigned value prints in full.
std::string unexpected_text(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::string:
      // Strings are shown quoted as JSON, without ASCII escaping. Invalid UTF-8 is replaced rather
      // than thrown on.
      return fmt::format("string {}", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::discarded: break;
  }
  return "unknown value";
}

// The member, or nullptr when the body is JSON but has no such member.
std::expected<const nlohmann::json*, CommandError> find_argument(const CommandCall& call, std::string_view key) {
  // A raw-bytes body fails for every key, which is reported differently from a key that is absent.
  const auto* json = std::get_if<nlohmann::json>(&call.body);
  if (!json)
    return std::unexpected(invalid_args(
        call, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.command, key)));
  // JSON that is not an object has no members. A required read then reports a missing key, and an
  // optional read gives nothing.
  if (!json->is_object()) return nullptr;
  const auto member = json->find(key);
  return member == json->end() ? nullptr : &*member;
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_text(value), expected);
}

// One JSON value as T, or the deserialiser's detail.
template <class T>
std::expected<T, std::string> convert(const nlohmann::json& value);

template <>
std::expected<std::string, std::string> convert(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(invalid_type(value, "a string"));
}

template <>
std::expected<bool, std::string> convert(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(invalid_type(value, "a boolean"));
}

template <>
std::expected<double, std::string> convert(const nlohmann::json& value) {
  // Any JSON number passes, integers included, so 5 reads as 5.0.
  if (value.is_number()) return value.get<double>();
  return std::unexpected(invalid_type(value, "f64"));
}

// Integers of a range: a float is the wrong type, an integer outside the range the wrong value.
template <class Integer>
std::expected<Integer, std::string> convert_integer(const nlohmann::json& value, std::string_view name) {
  // A value stored as unsigned only needs the upper bound.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // For u32, 4294967296 fails with "invalid value: integer `4294967296`, expected u32", which is
    // a wrong value rather than a wrong type.
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) return static_cast<Integer>(number);
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", number, name));
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // Signed targets check both bounds.
    if constexpr (std::is_signed_v<Integer>) {
      if (number >= std::numeric_limits<Integer>::min() && number <= std::numeric_limits<Integer>::max())
        return static_cast<Integer>(number);
    } else if (number >= 0 && static_cast<std::uint64_t>(number) <= std::numeric_limits<Integer>::max()) {
      // Unsigned targets reject any negative: -1 read as u64 gives "invalid value: integer `-1`,
      // expected u64".
      return static_cast<Integer>(number);
    }
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", number, name));
  }
  // Floats, strings and every other kind are a wrong type: 1.5 read as i32 gives "invalid type:
  // floating point `1.5`, expected i32".
  return std::unexpected(invalid_type(value, name));
}

template <>
std::expected<std::int64_t, std::string> convert(const nlohmann::json& value) {
  return convert_integer<std::int64_t>(value, "i64");
}
template <>
std::expected<std::uint64_t, std::string> convert(const nlohmann::json& value) {
  return convert_integer<std::uint64_t>(value, "u64");
}
template <>
std::expected<std::uint32_t, std::string> convert(const nlohmann::json& value) {
  return convert_integer<std::uint32_t>(value, "u32");
}
template <>
std::expected<std::int32_t, std::string> convert(const nlohmann::json& value) {
  return convert_integer<std::int32_t>(value, "i32");
}

// Bytes as a JSON array of numbers 0-255.
template <>
std::expected<std::vector<std::uint8_t>, std::string> convert(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& item : value) {
    // Each element must be an integer 0-255. The first bad element rejects the whole array with
    // its own detail (e.g. "expected u8"), which does not give its position.
    auto byte = convert_integer<std::uint8_t>(item, "u8");
    if (!byte) return std::unexpected(std::move(byte.error()));
    bytes.push_back(*byte);
  }
  return bytes;
}

template <>
std::expected<std::vector<std::string>, std::string> convert(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const auto& item : value) {
    // As with bytes, the first element that is not a string decides the error for the whole list.
    auto text = convert<std::string>(item);
    if (!text) return std::unexpected(text.error());
    items.push_back(std::move(*text));
  }
  return items;
}

template <>
std::expected<nlohmann::json, std::string> convert(const nlohmann::json& value) {
  // Every value passes, null included, so a required JSON argument that is null counts as present.
  return value;
}

}  // namespace

std::string invalid_type_detail(const nlohmann::json& value, std::string_view expected) {
  return invalid_type(value, expected);
}

CommandError invalid_args(const CommandCall& call, std::string_view key, std::string_view detail) {
  return CommandError{fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, detail)};
}

template <class T>
std::expected<T, CommandError> read_required_arg(const CommandCall& call, std::string_view key) {
  // The order of checks decides the message: a bytes body first, then a missing key, then a failed
  // conversion wrapped with the key.
  const auto found = find_argument(call, key);
  if (!found) return std::unexpected(found.error());
  if (!*found)
    return std::unexpected(invalid_args(call, key, fmt::format("command {} missing required key {}", call.command, key)));
  // A null that is present still goes through conversion, so a required string that is null gives
  // "invalid type: null, expected a string".
  auto value = convert<T>(**found);
  if (!value) return std::unexpected(invalid_args(call, key, value.error()));
  return std::move(*value);
}

template <class T>
std::expected<std::optional<T>, CommandError> read_optional_arg(const CommandCall& call, std::string_view key) {
  const auto found = find_argument(call, key);
  if (!found) return std::unexpected(found.error());
  // An absent key and JSON null both give an empty optional; only a present, non-null value is
  // converted.
  if (!*found || (*found)->is_null()) return std::optional<T>();
  auto value = convert<T>(**found);
  if (!value) return std::unexpected(invalid_args(call, key, value.error()));
  return std::optional<T>(std::move(*value));
}

// The templates are defined only in this file, so these explicit instantiations are the only types
// the readers exist for. Any other T fails to link.
#define PANE_ARGUMENT_TYPE(T)                                                                          \
  template std::expected<T, CommandError> read_required_arg<T>(const CommandCall&, std::string_view); \
  template std::expected<std::optional<T>, CommandError> read_optional_arg<T>(const CommandCall&, std::string_view);
PANE_ARGUMENT_TYPE(std::string)
PANE_ARGUMENT_TYPE(bool)
PANE_ARGUMENT_TYPE(std::int64_t)
PANE_ARGUMENT_TYPE(std::uint64_t)
PANE_ARGUMENT_TYPE(std::uint32_t)
PANE_ARGUMENT_TYPE(std::int32_t)
PANE_ARGUMENT_TYPE(double)
PANE_ARGUMENT_TYPE(std::vector<std::string>)
PANE_ARGUMENT_TYPE(std::vector<std::uint8_t>)
PANE_ARGUMENT_TYPE(nlohmann::json)
#undef PANE_ARGUMENT_TYPE

}  // namespace pane
