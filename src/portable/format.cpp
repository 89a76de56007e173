// Reading the portable file. Every consumer (summary, import, seeding) goes
// through parseDoc, so the three refusals read the same everywhere.
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include "base/text.hpp"
#include "portable/portable.hpp"

namespace qb {

Result<PortableDoc> parseDoc(std::string_view raw) {
  auto notJSON = [](const std::string& why) { return Err("not valid JSON: " + why); };
  PortableDoc doc;
  {
    // The DOM of a large file lives in one arena that is dropped as soon as
    // the records are filled; nothing in it is freed piecemeal.
    boost::json::monotonic_resource arena;
    boost::json::parse_options opt;
    opt.max_depth = 10000;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(raw, ec, &arena, opt);
    if (ec) {
      // The fast parse only says that it failed; the careful one says where.
      auto again = json::ParseDocument(raw);
      return notJSON(again ? ec.message() : again.error().message);
    }
    if (auto st = json::DecodeValue(v, doc); !st) return notJSON(st.error().message);
  }
  if (!doc.Format.empty() && doc.Format != kPortableFormat)
    return Err("unexpected format " + Quote(doc.Format) + ", wanted " + Quote(kPortableFormat));
  if (doc.Version > kPortableMaxVersion)
    return Err("export version " + std::to_string(doc.Version) + " is newer than this build understands (" +
               std::to_string(kPortableMaxVersion) + ")");
  return doc;
}

}  // namespace qb
