/*
 * Tests parse_ini and write_ini. In the read tests, as_json turns the parsed document into nested
 * arrays of section names and key/value pairs, which are compared with the expected JSON. The
 * write tests build a document from such JSON with document_of and compare the written text. A
 * round-trip test shows that every escape the writer makes reads back unchanged. A last test uses
 * find_section, remove_all and add on a parsed document. The parser always gives a leading unnamed
 * section, even for empty text, so most expected JSON starts with [null, []].
 */
#include "base/ini.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// [[name or null, [[key, value], ...]], ...]: comparable and readable in a failure message.
json as_json(const base::IniDocument& document) {
  // An unnamed section becomes JSON null, so a section named "" (written as "[]") stays apart from
  // one with no name.
  json sections = json::array();
  for (const auto& section : document.sections) {
    json entries = json::array();
    // The brace pair builds a two-element array, so a key that repeats stays as separate entries,
    // in file order.
    for (const auto& [key, value] : section.entries) entries.push_back({key, value});
    sections.push_back({section.name ? json(*section.name) : json(), entries});
  }
  return sections;
}

TEST(IniRead, Rules) {
  struct Case {
    const char* name;
    std::string text;
    const char* sections;  // JSON as as_json() gives it
  };
  // Worked example, "double-quoted part": in "Exec=\"/opt/my app/run\" %u" the quotes are dropped,
  // the blank inside them is kept, and the unquoted rest " %u" follows, giving "/opt/my app/run
  // %u". "\x00E9" takes exactly four hex digits and gives one code point.
  const Case cases[] = {
      {"empty text", "", R"([[null, []]])"},
      {"keys before any header are unnamed", "a=1\n[S]\nb=2\n", R"([[null, [["a","1"]]], ["S", [["b","2"]]]])"},
      {"byte-order mark skipped", "\xEF\xBB\xBF[S]\nk=v\n", R"([[null, []], ["S", [["k","v"]]]])"},
      {"only the first mark is skipped", "\xEF\xBB\xBF\xEF\xBB\xBFk=v", R"([[null, [["\ufeffk","v"]]]])"},
      {"comments and empty lines", "# c\n; c\n\n  \n  # indented\n[S]\nk=v", R"([[null, []], ["S", [["k","v"]]]])"},
      {"':' separates too, the first separator counts", "a:b=c\nd=e:f\n", R"([[null, [["a","b=c"], ["d","e:f"]]]])"},
      {"blanks around keys and values", " \tkey \t= \t value with  inner blanks \t\r\n",
       R"([[null, [["key","value with  inner blanks"]]]])"},
      {"empty value", "k=\n", R"([[null, [["k",""]]]])"},
      {"double-quoted part, rest of line kept", "Exec=\"/opt/my app/run\" %u\n",
       R"([[null, [["Exec","/opt/my app/run %u"]]]])"},
      {"single-quoted part keeps inner blanks", "k=' a ' b\n", R"([[null, [["k"," a  b"]]]])"},
      {"quotes of the other kind inside stay", "k=\"it's\" 'say \"hi\"'\n", R"([[null, [["k","it's say \"hi\""]]]])"},
      {"a quote without partner stays", "Name=Bob's app\n", R"([[null, [["Name","Bob's app"]]]])"},
      {"escaped quote is no delimiter", "k=\\\"a\\\"\n", R"([[null, [["k","\"a\""]]]])"},
      {"writer's escapes decoded", "k=a\\\\b\\0\\a\\b\\t\\n\\v\\f\\r\\x001f\\x007f\n",
       R"([[null, [["k","a\\b\u0000\u0007\b\t\n\u000b\f\r\u001f\u007f"]]]])"},
      {"\\x beyond ASCII, upper-case digits", "k=\\x00E9\\x20AC\n", R"([[null, [["k","é€"]]]])"},
      {"other escaped characters stand for themselves", "k=\\;\\#\\s\n", R"([[null, [["k",";#s"]]]])"},
      {"escaped separator belongs to the key", "a\\=b=c\n", R"([[null, [["a=b","c"]]]])"},
      {"escapes in names and keys", "[a\\tb]\nk\\\\=v\n", R"([[null, []], ["a\tb", [["k\\","v"]]]])"},
      {"case-sensitive, repeated keys in order", "[S]\nk=1\nK=2\nk=3\n",
       R"([[null, []], ["S", [["k","1"], ["K","2"], ["k","3"]]]])"},
      {"repeated and empty sections kept apart", "[A]\n[B]\nx=1\n[A]\ny=2\n[]\n",
       R"([[null, []], ["A", []], ["B", [["x","1"]]], ["A", [["y","2"]]], ["", []]])"},
      {"section name kept exactly", "[ Desktop Entry ]\n[desktop entry]\n",
       R"([[null, []], [" Desktop Entry ", []], ["desktop entry", []]])"},
      {"CRLF line ends", "[S]\r\nk=v\r\n", R"([[null, []], ["S", [["k","v"]]]])"},
      {"UTF-8 kept as it is", "Name=Ombrélta ☂\n", R"([[null, [["Name","Ombrélta ☂"]]]])"},
  };
  for (const auto& c : cases) {
    // Failures name the case. An ASSERT failure still ends the whole test, so the cases after it
    // go unchecked.
    SCOPED_TRACE(c.name);
    const auto document = base::parse_ini(c.text);
    ASSERT_TRUE(document.has_value()) << document.error().message;
    EXPECT_EQ(as_json(*document), json::parse(c.sections));
  }
}

// Each text must make parse_ini return an error. For example, "\x12" has only two of the four hex
// digits that the read cases show \x takes, and "\xd800" names a surrogate, which is no code point
// UTF-8 can hold.
TEST(IniRead, RefusesTextNoRuleTakes) {
  const std::pair<const char*, std::string> cases[] = {
      {"invalid UTF-8", "k=\xFF\n"},
      {"invalid UTF-8 after a mark", "\xEF\xBB\xBFk=\xC3\x28\n"},
      {"line without separator", "[S]\njust words\n"},
      {"no key", "=v\n"},
      {"unclosed header", "[S\n"},
      {"backslash at the end", "k=v\\\n"},
      {"short \\x", "k=\\x12\n"},
      {"\\x with a non-digit", "k=\\x12g4\n"},
      {"\\x surrogate", "k=\\xd800\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(base::parse_ini(text).has_value());
  }
}

base::IniDocument document_of(const json& sections) {
  base::IniDocument document;
  // Dropping what a default-constructed document holds leaves exactly the sections listed in the
  // JSON, including whether there is a leading unnamed one.
  document.sections.clear();
  for (const auto& section : sections) {
    base::IniSection added;
    // A null first element leaves the name unset, which gives the unnamed section.
    if (!section[0].is_null()) added.name = section[0].get<std::string>();
    for (const auto& entry : section[1]) added.add(entry[0], entry[1]);
    document.sections.push_back(std::move(added));
  }
  return document;
}

// The cases together show the layout rule: an empty line comes before the header of a section with
// keys, unless nothing was written before it. A section without keys gets none. So "[B]\nx=1\n[C]"
// has no blank line, but "[C]\n\n[D]" does.
TEST(IniWrite, Rules) {
  struct Case {
    const char* name;
    const char* sections;
    std::string text;
  };
  const Case cases[] = {
      {"nothing", R"([[null, []]])", ""},
      {"unnamed first without header, empty line before the next",
       R"([[null, [["a","1"]]], ["S", [["b","2"], ["b","3"]]], ["T", [["c",""]]]])", "a=1\n\n[S]\nb=2\nb=3\n\n[T]\nc=\n"},
      {"no empty line before the first section with keys", R"([[null, []], ["S", [["k","v"]]]])", "[S]\nk=v\n"},
      {"sections without keys get no empty line",
       R"([[null, []], ["A", []], ["B", [["x","1"]]], ["C", []], ["D", [["y","2"]]]])", "[A]\n[B]\nx=1\n[C]\n\n[D]\ny=2\n"},
      {"named control characters and backslash",
       R"([[null, [["k","\\ \u0000\u0007\b\t\n\u000b\f\r"]]]])", "k=\\\\ \\0\\a\\b\\t\\n\\v\\f\\r\n"},
      {"other control characters as \\x", R"([[null, [["k","\u0001\u001b\u001f\u007f"]]]])",
       "k=\\x0001\\x001b\\x001f\\x007f\n"},
      {"nothing else escaped", R"([[null, [["k","\"q\" 'q' = : ; # [x] é ☂"]]]])", "k=\"q\" 'q' = : ; # [x] é ☂\n"},
      {"names and keys escaped too", R"([[null, []], ["a\\b\n", [["k\t","v"]]]])", "[a\\\\b\\n]\nk\\t=v\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::write_ini(document_of(json::parse(c.sections))), c.text);
  }
}

// What the writer escapes reads back as it was, in names, keys and values.
TEST(IniWrite, OwnEscapesReadBack) {
  // Holds all 32 C0 control characters, NUL among them, plus DEL. The round trip therefore covers
  // both the named escapes such as \n and the \x form.
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control += static_cast<char>(c);
  every_control += '\x7F';
  // The backslashes already in the values, and text that merely looks like an escape ("\\x0041
  // \\n"), must come back literally. That only works if the writer escapes the backslash itself.
  const auto original = document_of(json::array({
      json::array({nullptr, json::array({json::array({"k", "a\\b\\\\c" + every_control + "z"})})}),
      json::array({"sec\\" + every_control, json::array({json::array({"key\\\x01", every_control}),
                                                         json::array({"key\\\x01", "\\x0041 \\n"})})}),
  }));
  const auto read = base::parse_ini(base::write_ini(original));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(as_json(*read), as_json(original));
}

TEST(IniSection, RemoveAllAndAdd) {
  // There are two sections named S. find_section gives the first, so remove_all takes "1" and "3"
  // from it and leaves "k=4" in the second.
  auto document = base::parse_ini("[Other]\nk=0\n[S]\nk=1\nx=2\nk=3\n[S]\nk=4\n");
  ASSERT_TRUE(document.has_value());
  auto* section = document->find_section("S");
  ASSERT_NE(section, nullptr);
  // The removed values come back in their file order. A second call finds nothing and returns an
  // empty list.
  EXPECT_EQ(section->remove_all("k"), (std::vector<std::string>{"1", "3"}));
  EXPECT_TRUE(section->remove_all("k").empty());
  // add appends after the remaining "x=2", as the expected text shows.
  section->add("k", "5");
  EXPECT_EQ(base::write_ini(*document), "[Other]\nk=0\n\n[S]\nx=2\nk=5\n\n[S]\nk=4\n");
  // Section lookup is case-sensitive, so "s" does not find "S".
  EXPECT_EQ(document->find_section("s"), nullptr);
}

}  // namespace
