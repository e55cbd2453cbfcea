// Argument readers: the texts follow the classic JSON deserialiser's messages, which pages already know.
#include <charconv>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "pane/core/command.hpp"

namespace pane {
namespace {

// Shortest round-trip digits, written plainly for moderate exponents and as "1.5e300" otherwise,
// always with a decimal point or an exponent.
std::string float_text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string sign;
  if (scientific.starts_with('-')) {
    sign = "-";
    scientific.remove_prefix(1);
  }
  const auto e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (c != '.') digits += c;
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  if (digits == "0") return sign + "0.0";
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  const int shift = point - length;  // value = digits * 10^shift
  std::string text;
  if (shift >= 0 && point <= 16) {
    text = digits + std::string(static_cast<std::size_t>(shift), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    text = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    text = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (length == 1) {
    text = digits + "e" + std::to_string(point - 1);
  } else {
    text = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
  }
  return sign + text;
}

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
    case nlohmann::json::value_t::discarded: break;
  }
  return "unknown value";
}

CommandError invalid_args(const CommandCall& call, std::string_view key, std::string_view detail) {
  return CommandError{fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, detail)};
}

// The member, or nullptr when the body is JSON but has no such member.
std::expected<const nlohmann::json*, CommandError> find_argument(const CommandCall& call, std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&call.body);
  if (!json)
    return std::unexpected(invalid_args(
        call, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.command, key)));
  if (!json->is_object()) return nullptr;
  const auto member = json->find(key);
  return member == json->end() ? nullptr : &*member;
}

}  // namespace

std::expected<std::optional<std::string>, CommandError> read_optional_string_arg(const CommandCall& call,
                                                                                 std::string_view key) {
  const auto found = find_argument(call, key);
  if (!found) return std::unexpected(found.error());
  const nlohmann::json* value = *found;
  if (!value || value->is_null()) return std::optional<std::string>();
  if (value->is_string()) return std::optional<std::string>(value->get<std::string>());
  return std::unexpected(
      invalid_args(call, key, fmt::format("invalid type: {}, expected a string", unexpected_text(*value))));
}

std::expected<std::string, CommandError> read_required_string_arg(const CommandCall& call, std::string_view key) {
  const auto found = find_argument(call, key);
  if (!found) return std::unexpected(found.error());
  const nlohmann::json* value = *found;
  if (!value)
    return std::unexpected(
        invalid_args(call, key, fmt::format("command {} missing required key {}", call.command, key)));
  if (value->is_string()) return value->get<std::string>();
  return std::unexpected(
      invalid_args(call, key, fmt::format("invalid type: {}, expected a string", unexpected_text(*value))));
}

}  // namespace pane
