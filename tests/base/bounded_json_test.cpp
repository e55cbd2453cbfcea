/*
 * Tests two JSON readers with a nesting limit: parse_bounded_json, which builds an nlohmann::json
 * value and is compared with the library's own parser, and BoundedJsonChecker, which only
 * validates text given to it in pieces through feed and then finish. Both must refuse text nested
 * deeper than the limit, 512 by default here, with the same message, report errors by byte
 * position without quoting the input, and refuse lone UTF-16 surrogates. check_in_pieces drives
 * the checker over chosen cut points, and random near-valid texts are checked against the
 * library's verdict, whole and cut everywhere.
 */
#include "base/bounded_json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Gives `depth` opening characters followed by as many closing ones, e.g. nested(3, '[', ']') is
// "[[[]]]".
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
  // The last two rows, 100000 balanced levels and a million unclosed brackets, must fail with the
  // nesting message rather than an end-of-input error, so the depth is checked as each bracket is
  // read.
  for (const auto& [text, accepted] : rows) {
    SCOPED_TRACE(text.size());
    auto value = base::parse_bounded_json(text);
    ASSERT_EQ(value.has_value(), accepted);
    if (!accepted) {
      EXPECT_EQ(value.error().message, "more than 512 levels of nesting");
    }
  }
  // With a limit of 0 a lone string has no nesting and passes, but even an empty array is one
  // level and fails.
  EXPECT_TRUE(base::parse_bounded_json("\"flat\"", 0));
  EXPECT_EQ(base::parse_bounded_json("[]", 0).error().message, "more than 0 levels of nesting");
}

TEST(BoundedJson, ReadsTheValueTheTextHolds) {
  // Containers in containers, arrays that grow past their first allocation, a repeated key (the last
  // wins), and values of every kind at the top.
  std::string long_array = "[";
  // Each of the 1000 elements is ["i",{"k":i}], so the outer array grows well past any first
  // allocation and holds containers two levels deep.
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
    // Comparing with nlohmann::json::parse makes the expected value of the repeated-key row
    // whatever the library keeps for a repeated key.
    EXPECT_EQ(*value, nlohmann::json::parse(text));
  }
}

TEST(BoundedJson, EscapedTextMustBeWholeUnicode) {
  // \u escapes are UTF-16 code units: a pair is one character, a lone half is no text at all.
  EXPECT_EQ(*base::parse_bounded_json(R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80");
  // Refused: a high half at the end of a string, a low half alone, and a high half followed by an
  // escape that is not a low half.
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
      {"[1e999999999]", "not valid JSON at byte 12: number overflow"},
  };
  for (const auto& [text, message] : rows) {
    auto value = base::parse_bounded_json(text);
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().message, message);
    EXPECT_EQ(value.error().message.find("secret"), std::string::npos);
  }
}

// ---- the checker of texts that come in pieces ----

base::Result<void> check_in_pieces(std::string_view text, const std::vector<std::size_t>& cuts,
                                   std::size_t max_depth = base::JSON_MAX_DEPTH) {
  // Cuts must be ascending offsets no greater than the text's size; each feed gets the slice
  // between the previous cut and the next, e.g. "[1]" with cuts {1, 2} is fed as "[", "1", "]".
  // The first failing feed is returned at once, and finish runs only after every slice is
  // accepted.
  base::BoundedJsonChecker checker(max_depth);
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    if (auto fed = checker.feed(text.substr(from, cut - from)); !fed) return fed;
    from = cut;
  }
  if (auto fed = checker.feed(text.substr(from)); !fed) return fed;
  return checker.finish();
}

// The checker agrees with the library's reader on what is JSON (numbers beyond a double aside), whole
// and cut anywhere.
TEST(BoundedJsonChecker, AcceptsWhatTheReaderAcceptsWholeOrInPieces) {
  // Hand-picked cases near the grammar's edges: number forms, misspelled literals, broken
  // containers, escapes, raw bytes inside strings, trailing text and an embedded NUL.
  std::vector<std::string> texts = {
      "", " ", "1", "-0", "0.5", "1e5", "1E+5", "2.5e-3", "-", "01", "1.", ".5", "1e", "1e+", "+1", "0x1", "1 2",
      "true", "false", "null", "tru", "nul", "nulls", "True", "[]", "{}", "[1,2]", "[1,]", "[,1]", "[1 2]", "[",
      "]", "{\"a\":1}", "{\"a\" 1}", "{\"a\":}", "{a:1}", "{\"a\":1,}", "{,}", "{\"a\":1 \"b\":2}", "[}", "{]",
      "\"\"", "\"abc", "\"a\\\"b\"", "\"\\u00e9\"", "\"\\u00E9\"", "\"\\u00g9\"", "\"\\x41\"", "\"\\/\\b\\f\\n\\r\\t\"",
      "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83d\\u0041\"", "\"\\ud83d\\ud83d\"", "\"\\ud83dx\"",
      "\"\\u0000\"", "\"tab\there\"", "\"\x7f\"", "\"\xc3\xa9\"", "\"\xc3\"", "\"\xc0\x80\"", "\"\xe0\x9f\xbf\"",
      "\"\xe0\xa0\x80\"", "\"\xed\xa0\x80\"", "\"\xed\x9f\xbf\"", "\"\xf0\x90\x80\x80\"", "\"\xf0\x8f\xbf\xbf\"",
      "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xff\"", "\"\x80\"",
      " [ 1 , { \"k\" : [ true , null ] } ] \n\t\r", "[1]x", "[1]]", "1,", std::string("[1\0]", 4),
      R"({"a":[1,{"b":[[],{}],"c":"x"},[2,[3,[4]]]],"d":{"e":{"f":null}},"g":-4.5e3})",
  };
  // Texts near valid ones: random values written out, then a byte changed, dropped or doubled.
  std::mt19937 random(7);
  // Bytes for the mutations: JSON punctuation, digits, letters of the literals and escapes, and
  // some control and non-ASCII bytes.
  const std::string alphabet = "[]{}\",:\\ -+.eE0123456789tfnulrsau\x01\x7f\xc3\xa9\xed\xa0\xf0\x9f";
  // Passes itself as `self` so the lambda can recurse; past depth 3 only the four scalar cases
  // (random() % 4) are drawn, so every tree is finite. Object keys are one of "a", "b" or "c", so
  // a repeated key overwrites the earlier value.
  auto random_value = [&](auto& self, int depth) -> nlohmann::json {
    switch (random() % (depth > 3 ? 4 : 6)) {
      case 0: return static_cast<int>(random() % 2000) - 1000;
      case 1: return (random() % 1000) / 7.0;
      case 2: {
        static const char* const pieces[] = {"a", "\xc3\xa9", "\"", "\\", "\n", "\xf0\x9f\x98\x80"};
        std::string text;
        for (unsigned n = 1 + random() % 4; n > 0; --n) text += pieces[random() % 6];
        return text;
      }
      case 3: return random() % 2 ? nlohmann::json(true) : nlohmann::json(nullptr);
      case 4: {
        auto array = nlohmann::json::array();
        for (unsigned n = random() % 4; n > 0; --n) array.push_back(self(self, depth + 1));
        return array;
      }
      default: {
        auto object = nlohmann::json::object();
        for (unsigned n = random() % 4; n > 0; --n) object[std::string(1, 'a' + random() % 3)] = self(self, depth + 1);
        return object;
      }
    }
  };
  for (int n = 0; n < 3000; ++n) {
    std::string text = random_value(random_value, 0).dump();
    // `place` may equal the size, so an insertion can append at the end, while a replacement or
    // deletion there leaves the text unchanged.
    const std::size_t place = random() % (text.size() + 1);
    switch (random() % 4) {
      case 0: break;
      case 1: if (place < text.size()) text[place] = alphabet[random() % alphabet.size()]; break;
      case 2: if (place < text.size()) text.erase(place, 1); break;
      default: text.insert(place, 1, alphabet[random() % alphabet.size()]); break;
    }
    texts.push_back(std::move(text));
  }
  int accepted = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    // The reader refuses a number it cannot hold; to the checker that is grammar.
    bool json = nlohmann::json::accept(text);
    if (auto read = base::parse_bounded_json(text); !json && !read)
      json = read.error().message.ends_with(": number overflow");
    accepted += json;
    auto whole = check_in_pieces(text, {});
    ASSERT_EQ(whole.has_value(), json) << (whole ? "" : whole.error().message);
    if (!whole) {
      EXPECT_TRUE(whole.error().message.starts_with("not valid JSON at byte ")) << whole.error().message;
    }
    // Cut after every byte, and in two at every place: the same answer.
    std::vector<std::size_t> every;
    // Offsets 1 to size - 1 split the text into one-byte slices; the bytewise message must match
    // the whole text's, so error positions do not depend on how the text was cut.
    for (std::size_t i = 1; i < text.size(); ++i) every.push_back(i);
    auto bytewise = check_in_pieces(text, every);
    ASSERT_EQ(bytewise.has_value(), json);
    if (!json) {
      EXPECT_EQ(bytewise.error().message, whole.error().message);
    }
    // Cutting at 0 and at the size also feeds an empty slice first or last, which must not change
    // the verdict.
    for (std::size_t i = 0; i <= text.size(); ++i) ASSERT_EQ(check_in_pieces(text, {i}).has_value(), json) << i;
  }
  // At least 1000 of the texts are accepted, so the generated set does not fall to one side.
  EXPECT_GT(accepted, 1000);  // the mutations leave many texts valid, so both sides are tried
  // Where the two differ by design: a byte order mark is no JSON here (nor to a page); a number too large for
  // a double is.
  EXPECT_FALSE(check_in_pieces("\xEF\xBB\xBF" "1", {}));
  EXPECT_TRUE(check_in_pieces("1e400", {}));
}

TEST(BoundedJsonChecker, CountsNestingAsTheReaderDoesAndKeepsItsFirstError) {
  // The default limit applies when no depth is given, so 512 levels pass.
  EXPECT_TRUE(check_in_pieces(nested(512, '[', ']'), {}));
  EXPECT_TRUE(check_in_pieces("\"flat\"", {}, 0));
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  // The 100000 unclosed objects never end, so the limit must trip while reading; cutting at a
  // third checks that depth is carried from one slice to the next.
  for (const std::string& text : {nested(513, '[', ']'), std::string(1000000, '['), objects}) {
    auto checked = check_in_pieces(text, {text.size() / 3});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, "more than 512 levels of nesting");
  }
  // Once the checker has failed it keeps its first error: a later feed, even one that would
  // complete the value, and a later finish both return that same message.
  base::BoundedJsonChecker checker;
  ASSERT_FALSE(checker.feed("[1,,"));
  const std::string first = checker.finish().error().message;
  EXPECT_EQ(first, "not valid JSON at byte 4: a value was expected");
  EXPECT_EQ(checker.feed("2]").error().message, first);
  EXPECT_EQ(checker.finish().error().message, first);
  // A value left open fails only at finish, at the byte after the last one fed, here 3 for a
  // two-byte text.
  EXPECT_EQ(check_in_pieces("[1", {1}).error().message, "not valid JSON at byte 3: the text ends before the value does");
  EXPECT_EQ(check_in_pieces("\"secret\" x", {4}).error().message, "not valid JSON at byte 10: more text after the value");
}

}  // namespace

