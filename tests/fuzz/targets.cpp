// Fuzz targets: the placeholder parser and substitution, and the JSON
// decoders (DOM and event-driven) on the records that arrive from outside.
// Built with sanitizers by `make fuzz`; the entry point has the libFuzzer
// signature so a libFuzzer-capable compiler can link it directly, and
// driver.cpp runs it otherwise.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json_stream.hpp"
#include "placeholder/placeholder.hpp"
#include "store/commands.hpp"
#include "store/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto parsed = qb::ParsePlaceholders(in);
  for (const auto& p : parsed)
    for (const auto& sp : p.Spans)
      if (sp.Start < 0 || sp.End > static_cast<int64_t>(size) || sp.Start >= sp.End) __builtin_trap();
  qb::PlaceholderValues values;
  for (const auto& p : parsed) values[p.Name] = "{x}";
  (void)qb::Substitute(in, values);
  // The input as a value too, through every shell's lexer and quoting.
  for (const auto& p : parsed) values[p.Name] = std::string(in.substr(0, 256));
  for (const char* shell : {"sh", "bash", "fish", "powershell", "cmd"}) (void)qb::Substitute(in, values, shell);
  (void)qb::unescapeBraces(in);

  qb::CommandDraft draft;
  (void)qb::json::DecodeFirst(in, draft);
  qb::Vault dom, events;
  auto a = qb::json::Decode(in, dom);
  qb::json::stream::Decoder<qb::Vault> dec(events);
  dec.Feed(in);
  auto b = dec.Finish();
  // Both decoders must agree on what a document holds.
  if (a.has_value() != b.has_value()) __builtin_trap();
  if (a && *qb::json::Encode(dom) != *qb::json::Encode(events)) __builtin_trap();
  return 0;
}
