// Snippet files in TOML: a list of [[snippets]] tables with description,
// command, tag (a list of strings) and output. The TOML itself is read by a
// real parser (header-only here, in this one translation unit); this file
// only maps what it returns.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "base/text.hpp"
#include "readers/internal.hpp"

namespace qb::readers {

namespace {

Error atNode(const toml::node& n, std::string_view what) {
  const auto& b = n.source().begin;
  return At(static_cast<int64_t>(b.line), static_cast<int64_t>(b.column), what);
}

// The string under key, or an error when it is there with another type.
Result<std::string> stringAt(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return std::string();
  if (const auto* s = n->as_string()) return s->get();
  return std::unexpected(atNode(*n, "\"" + std::string(key) + "\" must be a string"));
}

}  // namespace

Status ReadToml(std::string_view bytes, PlanBuilder& b) {
  if (Status ok = CheckText(bytes); !ok) return ok;
  toml::table doc;
  try {
    doc = toml::parse(bytes);
  } catch (const toml::parse_error& e) {
    return std::unexpected(At(static_cast<int64_t>(e.source().begin.line),
                              static_cast<int64_t>(e.source().begin.column), e.description()));
  }
  const toml::node* list = doc.get("snippets");
  if (!list) {
    b.Warn("no [[snippets]] tables in this file");
    return {};
  }
  const toml::array* arr = list->as_array();
  if (!arr) return std::unexpected(atNode(*list, "\"snippets\" must be a list of tables ([[snippets]])"));
  for (const toml::node& item : *arr) {
    const toml::table* t = item.as_table();
    if (!t) return std::unexpected(atNode(item, "each snippet must be a table"));
    auto desc = stringAt(*t, "description");
    auto command = stringAt(*t, "command");
    auto output = stringAt(*t, "output");
    for (auto* r : {&desc, &command, &output})
      if (!*r) return std::unexpected(r->error());
    RawCommand c;
    c.line = static_cast<int64_t>(t->source().begin.line);
    if (const toml::node* tags = t->get("tag")) {
      if (const toml::array* ta = tags->as_array()) {
        for (const toml::node& tag : *ta) {
          if (const auto* s = tag.as_string())
            c.tags.push_back(s->get());
          else
            return std::unexpected(atNode(tag, "\"tag\" must be a list of strings"));
        }
      } else if (const auto* s = tags->as_string()) {
        c.tags.push_back(s->get());
      } else {
        return std::unexpected(atNode(*tags, "\"tag\" must be a list of strings"));
      }
    }
    if (IsBlank(*command)) {
      b.Skip(c.line, *desc, "no command");
      continue;
    }
    std::string notes;
    c.text = ConvertAngleParams(*command, true, notes);
    c.title = std::move(*desc);
    if (!IsBlank(*output)) notes = "Output:\n" + *output + (notes.empty() ? "" : "\n\n" + notes);
    c.notes = std::move(notes);
    b.Add(std::move(c));
  }
  return {};
}

}  // namespace qb::readers
