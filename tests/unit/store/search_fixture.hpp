// Vaults built record by record and loaded into a store, for the indexing
// and search tests.
#pragma once
#include <algorithm>
#include <shared_mutex>

#include "unit/store/command_fixture.hpp"

namespace qb::testing {

// Builds projects, tags and commands as plain records and loads them into a store as one JSON
// vault, so a test sets every id, path and deletion mark itself. The make functions fill a record,
// the test gathers the records in a Vault, and openVault encodes and opens it. problems and found
// read store_, so a vault has to be open before either is called.
inline Group makeGroup(int64_t id, std::optional<int64_t> parent, std::string name, std::string path,
                       std::string names, bool deleted = false) {
  Group g;
  g.ID = id;
  g.ParentID = parent;
  g.Name = std::move(name);
  g.Path = std::move(path);
  g.PathNames = std::move(names);
  // A path has a slash before and after each id, so "/1/" gives 2 - 2 = 0 and "/1/2/" gives 3 - 2
  // = 1.
  g.Depth = static_cast<int64_t>(std::count(g.Path.begin(), g.Path.end(), '/')) - 2;
  if (deleted) g.DeletedAt = Timestamp{1, 0};
  return g;
}

inline Tag makeTag(int64_t id, std::string name, std::vector<std::string> aliases = {}) {
  Tag t;
  t.ID = id;
  t.Name = name;
  t.Normalized = normalizeTag(name);
  t.Aliases = std::move(aliases);
  return t;
}

inline Command makeCommand(int64_t id, std::string title, std::string text,
                           std::optional<int64_t> group = std::nullopt, std::vector<int64_t> tags = {}) {
  Command c;
  c.ID = id;
  c.Title = std::move(title);
  c.Text = std::move(text);
  c.GroupID = group;
  c.TagIDs = std::move(tags);
  c.Shell = c.Platform = "any";
  return c;
}

class SearchFixture : public StoreFixture {
 protected:
  Store& openVault(Vault v) {
    // Starts the counters far above the hand-written ids, so that a record created later does not
    // collide with one of them.
    v.NextGroupID = v.NextCommandID = v.NextTagID = 100000;
    auto text = json::EncodePretty(v);
    if (!text) throw std::runtime_error(text.error().message);
    return open(*text);
  }

  std::string problems() { return StoreTestAccess::IndexProblems(*store_); }

  // Ids the search finds for a query, in ascending order.
  std::vector<int64_t> found(const std::string& query) {
    SearchFilter f;
    f.Query = query;
    f.Limit = 100000;
    std::vector<int64_t> ids;
    for (const SearchHit& h : store_->Search(f, 0).Hits) ids.push_back(h.Cmd.ID);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

}  // namespace qb::testing
