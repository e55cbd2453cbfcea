// The typed argument readers: what each accepts, and the texts a page gets for everything else.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pane/core/command.hpp"

namespace {

using nlohmann::json;

// Only command and body are set; the readers use the command name in their messages.
pane::CommandCall call_with(pane::InvokeBody body) { return pane::CommandCall{.command = "probe", .body = std::move(body)}; }

// The outcome as one text: the value dumped as JSON, "none" for an absent optional, or the error.
template <class T>
std::string required(const json& body) {
  auto call = call_with(body);
  // Returns the value or an error whose message the tests compare in full.
  auto value = pane::read_required_arg<T>(call, "value");
  if (!value) return value.error().message;
  return json(*value).dump();
}

template <class T>
std::string optional(const pane::InvokeBody& body) {
  auto call = call_with(body);
  auto value = pane::read_optional_arg<T>(call, "value");
  if (!value) return value.error().message;
  // The outer check is the read result; the inner one separates an absent value, shown as "none",
  // from a present one.
  return *value ? json(**value).dump() : "none";
}

// Every argument error uses this prefix with the key and command name.
std::string args_error(const std::string& detail) { return "invalid args `value` for command `probe`: " + detail; }

TEST(CommandArgs, RequiredValuesOfEachType) {
  struct Case {
    const char* body;
    std::string (*read)(const json&);
    std::string expected;
  };
  // Integer types are checked exactly at their bounds, and fractions are refused for them. A
  // double accepts an integer and dumps it as 2.0. Byte vectors accept only arrays of 0–255, never
  // a string. The JSON type accepts anything, including null. A body that is not an object, such
  // as an array, reports the key as missing.
  const Case cases[] = {
      {R"({"value": "text"})", required<std::string>, R"("text")"},
      {R"({"value": ""})", required<std::string>, R"("")"},
      {R"({"value": 5})", required<std::string>, args_error("invalid type: integer `5`, expected a string")},
      {R"({"value": null})", required<std::string>, args_error("invalid type: null, expected a string")},
      {R"({})", required<std::string>, args_error("command probe missing required key value")},
      {R"([1])", required<std::string>, args_error("command probe missing required key value")},
      {R"({"value": true})", required<bool>, "true"},
      {R"({"value": "true"})", required<bool>, args_error(R"(invalid type: string "true", expected a boolean)")},
      {R"({"value": -3})", required<std::int64_t>, "-3"},
      {R"({"value": 1.5})", required<std::int64_t>, args_error("invalid type: floating point `1.5`, expected i64")},
      {R"({"value": 18446744073709551615})", required<std::uint64_t>, "18446744073709551615"},
      {R"({"value": 18446744073709551615})", required<std::int64_t>,
       args_error("invalid value: integer `18446744073709551615`, expected i64")},
      {R"({"value": -1})", required<std::uint64_t>, args_error("invalid value: integer `-1`, expected u64")},
      {R"({"value": 4294967295})", required<std::uint32_t>, "4294967295"},
      {R"({"value": 4294967296})", required<std::uint32_t>, args_error("invalid value: integer `4294967296`, expected u32")},
      {R"({"value": -2147483648})", required<std::int32_t>, "-2147483648"},
      {R"({"value": 2147483648})", required<std::int32_t>, args_error("invalid value: integer `2147483648`, expected i32")},
      {R"({"value": -2147483649})", required<std::int32_t>, args_error("invalid value: integer `-2147483649`, expected i32")},
      {R"({"value": 2})", required<double>, "2.0"},
      {R"({"value": "2"})", required<double>, args_error(R"(invalid type: string "2", expected f64)")},
      {R"({"value": ["a", "b"]})", required<std::vector<std::string>>, R"(["a","b"])"},
      {R"({"value": ["a", 1]})", required<std::vector<std::string>>, args_error("invalid type: integer `1`, expected a string")},
      {R"({"value": {"a": 1}})", required<std::vector<std::string>>, args_error("invalid type: map, expected a sequence")},
      {R"({"value": [0, 255]})", required<std::vector<std::uint8_t>>, "[0,255]"},
      {R"({"value": [1, 256]})", required<std::vector<std::uint8_t>>, args_error("invalid value: integer `256`, expected u8")},
      {R"({"value": [-1]})", required<std::vector<std::uint8_t>>, args_error("invalid value: integer `-1`, expected u8")},
      {R"({"value": [0.5]})", required<std::vector<std::uint8_t>>, args_error("invalid type: floating point `0.5`, expected u8")},
      {R"({"value": "AAEC"})", required<std::vector<std::uint8_t>>, args_error(R"(invalid type: string "AAEC", expected a sequence)")},
      {R"({"value": null})", required<json>, "null"},
      {R"({"value": {"a": [1]}})", required<json>, R"({"a":[1]})"},
  };
  // Each body is parsed from text and run through its reader; the body is printed on failure.
  for (const auto& c : cases) EXPECT_EQ(c.read(json::parse(c.body)), c.expected) << c.body;
}

TEST(CommandArgs, OptionalValuesAndBytesBodies) {
  EXPECT_EQ(optional<std::string>(json::parse(R"({})")), "none");
  // An explicit null reads as absent, the same as a missing key.
  EXPECT_EQ(optional<std::string>(json::parse(R"({"value": null})")), "none");
  EXPECT_EQ(optional<bool>(json::parse(R"({"value": false})")), "false");
  EXPECT_EQ(optional<std::uint64_t>(json::parse(R"({"value": "1"})")),
            args_error(R"(invalid type: string "1", expected u64)"));
  const std::string bytes_detail = "command probe expected a value for key value but the IPC call used a bytes payload";
  // A raw-bytes body is refused even by an optional reader, because there is no key to look in.
  EXPECT_EQ(optional<std::string>(pane::RawBytes{1, 2}), args_error(bytes_detail));
  // A null body is not an object, so the key counts as missing, unlike a null value inside an
  // object.
  EXPECT_EQ(required<json>(json()), args_error("command probe missing required key value"));
}

}  // namespace
