#include "base/bounded_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(BoundedJson, NestingIsCountedWhileReading) {
  // Arrays and objects count alike; far deeper texts are refused as early, without recursion.
  std::string objects;
  for (int i = 0; i < 513; ++i) objects += "{\"a\":";
  objects += "1" + std::string(513, '}');
  const std::pair<std::string, bool> rows[] = {
      {nested(512, '[', ']'), true},
      {nested(513, '[', ']'), false},
      {objects, false},
      {objects.substr(5, objects.size() - 6), true},
      {nested(100000, '[', ']'), false},
      {std::string(1000000, '['), false},
  };
  for (const auto& [text, accepted] : rows) {
    SCOPED_TRACE(text.size());
    auto value = base::parse_bounded_json(text);
    ASSERT_EQ(value.has_value(), accepted);
    if (!accepted) {
      EXPECT_EQ(value.error().message, "more than 512 levels of nesting");
    }
  }
  EXPECT_TRUE(base::parse_bounded_json("\"flat\"", 0));
  EXPECT_EQ(base::parse_bounded_json("[]", 0).error().message, "more than 0 levels of nesting");
}

TEST(BoundedJson, ReadsTheValueTheTextHolds) {
  // Containers in containers, arrays that grow past their first allocation, a repeated key (the last
  // wins), and values of every kind at the top.
  std::string long_array = "[";
  for (int i = 0; i < 1000; ++i) long_array += (i ? ",[\"" : "[\"") + std::to_string(i) + "\",{\"k\":" + std::to_string(i) + "}]";
  long_array += "]";
  const std::string rows[] = {
      R"({"a":[1,{"b":[[],{}],"c":"x"},[2,[3,[4]]]],"d":{"e":{"f":null}},"g":true})",
      R"({"k":1,"k":{"z":2},"j":[false]})",
      R"([{"a":1},{"a":2},[{"b":[{"c":3}]}],-4.5e3,18446744073709551615,-9223372036854775808])",
      "\"top\"", "12", "-0.25", "null", "false", "[]", "{}", R"({"":"", "\u00e9":"\n"})",
      long_array,
  };
  for (const auto& text : rows) {
    SCOPED_TRACE(text.substr(0, 80));
    auto value = base::parse_bounded_json(text);
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(*value, nlohmann::json::parse(text));
  }
}

TEST(BoundedJson, EscapedTextMustBeWholeUnicode) {
  // \u escapes are UTF-16 code units: a pair is one character, a lone half is no text at all.
  EXPECT_EQ(*base::parse_bounded_json(R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80");
  for (const char* text : {R"({"folder":"/nonexistent\uD800"})", R"("\udc00")", R"("\ud800\u0041")"}) {
    auto value = base::parse_bounded_json(text);
    ASSERT_FALSE(value) << text;
    EXPECT_NE(value.error().message.find("surrogate"), std::string::npos) << value.error().message;
  }
}

TEST(BoundedJson, ErrorsNameThePlaceButNeverEchoTheText) {
  const std::pair<std::string, std::string> rows[] = {
      {"", "not valid JSON at byte 1: unexpected end of input; expected '[', '{', or a literal"},
      {"{\"a\":1} trailing-secret", "not valid JSON at byte 11: invalid literal"},
      {"[1,", "not valid JSON at byte 4: unexpected end of input; expected '[', '{', or a literal"},
      {"\"unterminated secret", "not valid JSON at byte 21: invalid string: missing closing quote"},
  };
  for (const auto& [text, message] : rows) {
    auto value = base::parse_bounded_json(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().message, message);
    EXPECT_EQ(value.error().message.find("secret"), std::string::npos);
  }
}

}  // namespace
