// An HTTP reply as the tests read it back from a raw socket: the status, the
// headers by lower-case name and the body.
#pragma once
#include <cctype>
#include <map>
#include <string>

namespace qb::testing {

struct Reply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The reply in raw; status 0 when it holds no complete head. The body is
// left as it came (chunked or not).
inline Reply ParseReply(const std::string& raw) {
  Reply r;
  size_t he = raw.find("\r\n\r\n");
  if (he == std::string::npos || raw.size() < 12) return r;
  r.status = std::stoi(raw.substr(9, 3));
  size_t pos = raw.find("\r\n") + 2;
  while (pos < he) {
    size_t e = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, e - pos);
    size_t c = line.find(':');
    if (c != std::string::npos) {
      std::string name = line.substr(0, c);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t v = line.find_first_not_of(' ', c + 1);
      r.headers.emplace(name, v == std::string::npos ? "" : line.substr(v));
    }
    pos = e + 2;
  }
  r.body = raw.substr(he + 4);
  return r;
}

}  // namespace qb::testing
