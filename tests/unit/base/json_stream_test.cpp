/*
 * Runs sample documents through both the incremental JSON decoder and the whole-text one, and
 * requires the same success or failure and the same re-encoded result. One field table for Doc
 * serves both decoders and the encoder. Malformed input is then checked on the incremental side
 * alone.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/json_stream.hpp"

namespace qb {
namespace {

struct Leaf {
  std::string name;
  std::optional<int64_t> n;
};
constexpr auto jsonFields(const Leaf*) {
  return std::make_tuple(json::F("name", &Leaf::name), json::F("n", &Leaf::n));
}

struct Doc {
  int64_t id = 0;
  std::string text = "keep";
  bool flag = false;
  double score = 0;
  std::optional<Timestamp> when;
  std::optional<Leaf> leaf;
  std::vector<Leaf> leaves;
  std::vector<std::string> words;
  std::map<std::string, std::string> values;
};
constexpr auto jsonFields(const Doc*) {
  using json::F;
  return std::make_tuple(F("id", &Doc::id), F("text", &Doc::text), F("flag", &Doc::flag),
                         F("score", &Doc::score), F("when", &Doc::when), F("leaf", &Doc::leaf),
                         F("leaves", &Doc::leaves), F("words", &Doc::words), F("values", &Doc::values));
}

// Decodes text through the event decoder, fed in pieces of the given size.
std::pair<Doc, Status> viaStream(std::string_view text, size_t piece) {
  Doc d;
  json::stream::Decoder<Doc> dec(d);
  // The piece size must be above zero or the loop never advances. Empty text means no Feed call,
  // so Finish alone has to report it.
  for (size_t i = 0; i < text.size(); i += piece) dec.Feed(text.substr(i, piece));
  Status st = dec.Finish();
  return {std::move(d), st};
}

// The event decoder must agree with the DOM decoder on every document.
TEST(JsonStream, AgreesWithTheDomDecoder) {
  const char* docs[] = {
      R"({"id":5,"TEXT":"x","Flag":true,"score":2,"when":"2024-01-01T00:00:00.25-03:00"})",
      R"({"id":1,"id":2,"text":null,"leaf":{"name":"a","n":3},"leaves":[{"NAME":"b"},{"n":null},null]})",
      R"({"words":["a","b\u0026c","\ud83d\ude00"],"values":{"b":"2","a":"1"},"unknown":{"deep":[1,[2,{"x":3}]]}})",
      R"({"id":"no","text":"after","leaf":[1],"words":{"a":1},"score":"x","flag":0,"values":[],"leaves":[1,{"name":"z"}]})",
      R"({"id":1.5,"when":"nope","text":"t"})",
      R"({"id":9223372036854775808,"text":"big"})",
      R"({"leaf":null,"when":null,"words":null})",
      R"([1,2])",
      R"("just text")",
  };
  for (const char* text : docs) {
    Doc dom;
    Status domSt = json::Decode(text, dom);
    // Size 1 splits tokens and escapes between calls; 1000 is longer than any of the documents, so
    // it gives a single Feed.
    for (size_t piece : {size_t(1), size_t(3), size_t(1000)}) {
      auto [d, st] = viaStream(text, piece);
      EXPECT_EQ(st.has_value(), domSt.has_value()) << text;
      // Compared after failures too: whatever was stored around a bad value must match, not just
      // the verdict.
      EXPECT_EQ(*json::Encode(d), *json::Encode(dom)) << text << " piece " << piece;
    }
  }
}

TEST(JsonStream, SyntaxErrors) {
  // In pieces of two, the last text arrives as {" then id then ": then 1} then {}, so the extra
  // object starts exactly on a piece boundary.
  for (const char* text : {"", "  ", "{", "{\"id\":}", "{} x", "{\"id\":1}{}"}) {
    auto [d, st] = viaStream(text, 2);
    EXPECT_FALSE(st) << text;
  }
  EXPECT_EQ(viaStream("", 1).second.error().message, "unexpected end of JSON input");
  EXPECT_EQ(viaStream("{\"id\":", 1).second.error().message, "unexpected end of JSON input");
}

}  // namespace
}  // namespace qb
