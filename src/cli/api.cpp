// The API calls of the terminal client, over the Client of client.cpp.
#include "cli/internal.hpp"

namespace qb::cli {

// Builds the message for a refused call from its body: a JSON object whose "error" member is a
// non-empty string gives "server error: " and that text, and anything else falls back to the
// status, such as "server error: status 502".
Error ServerError(const Reply& r) {
  // The frame's error object carries one member; any other body is shown as
  // the status alone.
  std::string msg;
  auto v = json::ParseFirst(r.body);
  if (v && v->is_object()) {
    if (auto* e = v->as_object().if_contains("error"); e && e->is_string()) msg = std::string(e->as_string());
  }
  if (msg.empty()) msg = "status " + std::to_string(r.status);
  return Error{"server error: " + msg};
}

// The query and limit travel in the JSON body and seq in the address. A failed request is returned
// with its own error; otherwise ReadReply decides whether the reply is good and fills out.
Result<SearchReply> Search(Client& c, std::string_view query, int64_t limit, int64_t seq) {
  json::Obj body;
  body.Put("query", query).Put("limit", limit);
  std::string target = "/api/search?seq=" + std::to_string(seq);
  auto r = c.Request("POST", target, json::Encode(body).value_or("{}"));
  if (!r) return std::unexpected(r.error());
  SearchReply out;
  if (auto st = ReadReply(*r, out); !st) return std::unexpected(st.error());
  return out;
}

Result<DetailView> Detail(Client& c, int64_t id) {
  auto r = c.Request("GET", "/api/commands/" + std::to_string(id));
  if (!r) return std::unexpected(r.error());
  DetailView out;
  if (auto st = ReadReply(*r, out); !st) return std::unexpected(st.error());
  return out;
}

// Sends the values for one command and hands back just the resolved text of the reply.
Result<std::string> Fill(Client& c, int64_t id, const std::map<std::string, std::string>& values) {
  json::Obj body;
  body.Put("values", values);
  auto r =
      c.Request("POST", "/api/commands/" + std::to_string(id) + "/fill", json::Encode(body).value_or("{}"));
  if (!r) return std::unexpected(r.error());
  FillReply out;
  if (auto st = ReadReply(*r, out); !st) return std::unexpected(st.error());
  return out.resolved;
}

// Members that are empty are left out of the body instead of being sent as empty values; type is
// sent regardless.
Status RecordUse(Client& c, int64_t id, std::string_view type, std::string_view resolved,
                 const std::map<std::string, std::string>& values, std::string_view query) {
  json::Obj body;
  body.Put("type", type);
  if (!query.empty()) body.Put("query", query);
  if (!resolved.empty()) body.Put("resolved", resolved);
  if (!values.empty()) body.Put("values", values);
  auto r =
      c.Request("POST", "/api/commands/" + std::to_string(id) + "/usage", json::Encode(body).value_or("{}"));
  if (!r) return std::unexpected(r.error());
  // No reply body is wanted here, so ReadReply is not used and the status has to be checked by
  // hand.
  if (r->status >= 400) return std::unexpected(ServerError(*r));
  return {};
}

}  // namespace qb::cli
