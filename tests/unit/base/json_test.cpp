/*
 * Pins down the JSON text the encoder writes and what the decoder accepts, mostly through one
 * record whose field table mixes the omission modes. The writer tests compare exact output, from
 * single strings and doubles up to whole records, maps and indented layout. The reader tests start
 * from a record with known defaults, so they can tell a field that was set from one left alone,
 * and they separate type errors, which let decoding continue, from broken syntax.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "base/json.hpp"

namespace qb {
namespace {

struct Inner {
  std::string name;
  int64_t n = 0;
};
// The pointer is unnamed and never read; its type alone selects this overload.
constexpr auto jsonFields(const Inner*) {
  return std::make_tuple(json::F("name", &Inner::name), json::F("n", &Inner::n));
}

struct Rec {
  int64_t id = 0;
  std::string text;
  std::string note;
  bool flag = false;
  std::optional<int64_t> ref;
  std::optional<int64_t> opt;
  std::vector<std::string> list;
  std::vector<Inner> items;
  std::vector<int64_t> nulled;
  double score = 0;
  std::optional<Timestamp> when;
};
constexpr auto jsonFields(const Rec*) {
  using json::F;
  using json::Omit;
  // Tuple order is output order. With no mode a field is written even when empty (ref gives null,
  // list gives []), Omit::Empty drops it, and Omit::NullIfEmpty writes null for an empty list.
  return std::make_tuple(F("id", &Rec::id), F("text", &Rec::text), F("note", &Rec::note, Omit::Empty),
                         F("flag", &Rec::flag, Omit::Empty), F("ref", &Rec::ref),
                         F("opt", &Rec::opt, Omit::Empty), F("list", &Rec::list),
                         F("items", &Rec::items, Omit::Empty), F("nulled", &Rec::nulled, Omit::NullIfEmpty),
                         F("score", &Rec::score), F("when", &Rec::when, Omit::Empty));
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  // The explicit length on "\0" is needed because a plain C string would end there and give an
  // empty input. The literal "a\xff" "b" is split because a hex escape takes as many digits as
  // follow, so b would join it.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"2>&1 <x>", "\"2\\u003e\\u00261 \\u003cx\\u003e\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u2028\\u2029\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"a\xff"
       "b",
       "\"a\\ufffdb\""},
      {"\xc3", "\"\\ufffd\""},
      {std::string("\0", 1), "\"\\u0000\""},
  };
  for (const auto& c : cases) {
    std::string out;
    json::AppendString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Plain text is read eight bytes at a time: a byte that needs escaping must
// be caught wherever it falls within or across those words.
TEST(JsonWriter, StringEscapesAtEveryOffset) {
  // DEL and the two-byte letter must come out unchanged, which catches a scan that stops at them
  // and then escapes too much.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},     {"\\", "\\\\"},   {"<", "\\u003c"},     {">", "\\u003e"},
      {"&", "\\u0026"},    {"\n", "\\n"},      {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},    {"\xc3\xa9", "\xc3\xa9"}, {"\xe2\x80\xa8", "\\u2028"}, {"\xff", "\\ufffd"},
      {std::string("\0", 1), "\\u0000"}};
  for (const auto& [in, escaped] : specials)
    for (size_t k = 0; k < 20; ++k) {
      // The filler totals 19 bytes for each k, so only the position moves. At k = 7 the two-byte
      // letter occupies bytes 7 and 8, across the first word boundary.
      const std::string before(k, 'a'), after(19 - k, 'z');
      std::string out;
      json::AppendString(out, before + in + after);
      EXPECT_EQ(out, "\"" + before + escaped + after + "\"") << k;
    }
}

TEST(JsonWriter, Doubles) {
  struct Case {
    double in;
    const char* out;
  };
  // Plain notation runs from 1e-6 up to below 1e21; outside that an exponent is used, without zero
  // padding (1e-7, not 1e-07). Digits are the fewest that read back as the same double.
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {0.30000000000000004, "0.30000000000000004"},
      {2.718281828459045, "2.718281828459045"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(json::AppendDouble(out, c.in));
    EXPECT_EQ(out, c.out);
  }
  std::string out;
  // JSON has no spelling for NaN or infinity, so the writer refuses them and Encode passes the
  // failure on for the whole record.
  EXPECT_FALSE(json::AppendDouble(out, NAN));
  EXPECT_FALSE(json::AppendDouble(out, INFINITY));
  Rec r;
  r.score = NAN;
  EXPECT_FALSE(json::Encode(r).has_value());
}

TEST(JsonWriter, OmissionOrderAndNulls) {
  Rec r;
  r.id = 7;
  EXPECT_EQ(*json::Encode(r), R"({"id":7,"text":"","ref":null,"list":[],"nulled":null,"score":0})");
  r.note = "n";
  r.flag = true;
  r.ref = 3;
  // An optional holding 0 is not empty, so opt appears as 0 although it is marked Omit::Empty.
  r.opt = 0;
  r.list = {"a"};
  r.items = {{"x", 1}};
  r.nulled = {5};
  r.when = Timestamp{0, 0};
  EXPECT_EQ(
      *json::Encode(r),
      R"({"id":7,"text":"","note":"n","flag":true,"ref":3,"opt":0,"list":["a"],"items":[{"name":"x","n":1}],)"
      R"("nulled":[5],"score":0,"when":"1970-01-01T00:00:00Z"})");
}

TEST(JsonWriter, PrettyLayout) {
  Rec r;
  r.items = {{"x", 1}};
  EXPECT_EQ(*json::EncodePretty(r),
            "{\n  \"id\": 0,\n  \"text\": \"\",\n  \"ref\": null,\n  \"list\": [],\n  \"items\": [\n    {\n"
            "      \"name\": \"x\",\n      \"n\": 1\n    }\n  ],\n  \"nulled\": null,\n  \"score\": 0\n}");
  std::map<std::string, int> empty;
  EXPECT_EQ(*json::EncodePretty(empty), "{}");
}

TEST(JsonWriter, MapsAndObjSortKeys) {
  // Keys sort by byte value, so "B" (0x42) comes before "a" (0x61).
  std::map<std::string, int> m = {{"b", 2}, {"a", 1}, {"B", 0}};
  EXPECT_EQ(*json::Encode(m), R"({"B":0,"a":1,"b":2})");
  json::Obj o;
  o.Put("tags", std::vector<int>{}).Put("counts", 1).Put("revision", 2);
  EXPECT_EQ(*json::Encode(o), R"({"counts":1,"revision":2,"tags":[]})");
}

TEST(JsonReader, LenientKeysNullAndUnknown) {
  Rec r;
  r.text = "keep";
  // "ID" and the final "id" reach the same field, first 5 and then 6. The null leaves the text as
  // it was, and the unknown array is skipped.
  ASSERT_TRUE(json::Decode(
      R"({"ID":5,"TEXT":null,"unknown":[1,2],"list":["x"],"Items":[{"NAME":"a","n":2}],"id":6})", r));
  EXPECT_EQ(r.id, 6);  // a later duplicate wins
  EXPECT_EQ(r.text, "keep");
  ASSERT_EQ(r.list.size(), 1u);
  ASSERT_EQ(r.items.size(), 1u);
  EXPECT_EQ(r.items[0].name, "a");
  EXPECT_EQ(r.items[0].n, 2);
}

TEST(JsonReader, TypeErrorsKeepGoing) {
  struct Case {
    const char* in;
    const char* errorPart;
  };
  // Integers must be written as integers: 1e3 fails although it equals 1000, and
  // 9223372036854775808 is one above INT64_MAX. Errors quote the key, except the timestamp case,
  // which is checked for the offending text.
  const Case cases[] = {
      {R"({"id":"5","text":"t"})", "\"id\""},
      {R"({"id":1.5,"text":"t"})", "\"id\""},
      {R"({"id":1e3,"text":"t"})", "\"id\""},
      {R"({"id":9223372036854775808,"text":"t"})", "\"id\""},
      {R"({"when":"yesterday","text":"t"})", "yesterday"},
      {R"({"flag":1,"text":"t"})", "\"flag\""},
      {R"({"list":"a","text":"t"})", "\"list\""},
  };
  for (const auto& c : cases) {
    Rec r;
    auto st = json::Decode(c.in, r);
    ASSERT_FALSE(st) << c.in;
    EXPECT_NE(st.error().message.find(c.errorPart), std::string::npos) << st.error().message;
    EXPECT_EQ(r.text, "t") << "decoding goes on after a type error: " << c.in;
  }
  Rec ok;
  ASSERT_TRUE(json::Decode(R"({"id":-9223372036854775808,"score":3})", ok));
  EXPECT_EQ(ok.id, INT64_MIN);
  EXPECT_EQ(ok.score, 3.0);
}

TEST(JsonReader, SyntaxAndFirstValue) {
  Rec r;
  EXPECT_EQ(json::Decode("", r).error().message, "unexpected end of JSON input");
  EXPECT_FALSE(json::Decode("{\"id\":1", r));
  EXPECT_FALSE(json::Decode("{\"id\":1} x", r));
  EXPECT_FALSE(json::Decode("[1]", r));
  Rec first;
  // DecodeFirst stops after the first complete value, so the garbage behind it is no error; Decode
  // rejects such a tail.
  ASSERT_TRUE(json::DecodeFirst("{\"id\":4} {\"id\":5} garbage", first));
  EXPECT_EQ(first.id, 4);
}

TEST(JsonReader, TimestampsKeepOffset) {
  Rec r;
  ASSERT_TRUE(json::Decode(R"({"when":"2024-03-01T10:00:00.500+05:30"})", r));
  ASSERT_TRUE(r.when);
  // The offset is kept rather than converted to UTC, while trailing zeros of the fraction go: .500
  // becomes .5.
  EXPECT_EQ(*json::Encode(*r.when), "\"2024-03-01T10:00:00.5+05:30\"");
}

}  // namespace
}  // namespace qb
