// The real-world corpus as benchmark input: parsed once, turned into vaults
// of any size (cycled, with a variant word in each repeat's title) and into
// loaded stores shared by every benchmark of the run.
#pragma once
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "store/store.hpp"

namespace qb::bench {

// Reads the corpus JSON into plain structs and builds benchmark inputs from it in steps. A call to
// store(n) takes its path from vaultFile(n), which encodes the vault that corpusVault(n) assembles
// from corpus(). The parsed corpus, the file paths and the stores are kept in function-local
// statics, so each is made on first use and reused afterwards. The maps of paths and stores change
// without a lock, so vaultFile and store must be called from one thread at a time.
struct CorpusGroup {
  std::string uuid, parent, name;
};
struct CorpusCommand {
  std::string uuid, title, text, description, example, group;
  std::vector<std::string> tags;
  std::string shell, platform;  // as recorded; blank ones import as "any"
};
struct CorpusTag {
  std::string name;
  std::vector<std::string> aliases;
};
struct Corpus {
  std::vector<CorpusGroup> groups;
  std::vector<CorpusTag> tags;
  std::vector<CorpusCommand> commands;
};

// A file that cannot be opened reads as empty text, which does not parse, so the result is an
// empty Corpus and no error. An object that lacks one of the three lists throws from at() instead.
inline const Corpus& corpus() {
  static const Corpus all = [] {
    Corpus out;
    std::ifstream in(std::string(QB_SHARED) + "/corpus/tldr-portable.json");
    std::stringstream ss;
    ss << in.rdbuf();
    boost::system::error_code ec;
    boost::json::value doc = boost::json::parse(ss.str(), ec);
    if (ec || !doc.is_object()) return out;
    // A missing key and a value that is not a string both read as an empty string, so a null
    // parent_uuid means no parent in corpusVault.
    auto str = [](const boost::json::object& o, const char* key) {
      const auto* v = o.if_contains(key);
      return v && v->is_string() ? std::string(v->as_string()) : std::string();
    };
    for (const auto& g : doc.at("groups").as_array()) {
      const auto& o = g.as_object();
      out.groups.push_back({str(o, "uuid"), str(o, "parent_uuid"), str(o, "name")});
    }
    for (const auto& t : doc.at("tags").as_array()) {
      const auto& o = t.as_object();
      CorpusTag tag{str(o, "name"), {}};
      if (const auto* a = o.if_contains("aliases"); a && a->is_array())
        for (const auto& x : a->as_array()) tag.aliases.emplace_back(x.as_string());
      out.tags.push_back(std::move(tag));
    }
    for (const auto& v : doc.at("commands").as_array()) {
      const auto& o = v.as_object();
      CorpusCommand c{str(o, "uuid"),
                      str(o, "title"),
                      str(o, "command_text"),
                      str(o, "description"),
                      str(o, "example_usage"),
                      str(o, "group_uuid"),
                      {},
                      str(o, "shell"),
                      str(o, "platform")};
      if (const auto* tags = o.if_contains("tags"); tags && tags->is_array())
        for (const auto& t : tags->as_array()) c.tags.emplace_back(t.as_string());
      out.commands.push_back(std::move(c));
    }
    return out;
  }();
  return all;
}

// A vault of n commands: the corpus in order, then again with a variant
// word in each title, until n is reached.
inline Vault corpusVault(int64_t n) {
  const Corpus& cp = corpus();
  Vault v;
  // A fixed time instead of the clock gives vaults of one size the same timestamps in each run.
  const Timestamp t0{1'700'000'000LL * 1'000'000'000LL, 0};
  std::map<std::string, int64_t> groupID;
  for (const CorpusGroup& g : cp.groups) {
    Group gr;
    // IDs are positions counted from 1, which lets the parent lookup below use ID - 1 as the
    // index.
    gr.ID = static_cast<int64_t>(v.Groups.size()) + 1;
    gr.UUID = g.uuid;
    gr.Name = g.name;
    groupID[g.uuid] = gr.ID;
    // The map holds only groups already added, so a group whose parent is listed later or is
    // unknown becomes top-level. Under a parent with ID 3 and Path "/3/", group 7 gets Path
    // "/3/7/".
    if (auto p = groupID.find(g.parent); !g.parent.empty() && p != groupID.end()) {
      const Group& parent = v.Groups[static_cast<size_t>(p->second - 1)];
      gr.ParentID = parent.ID;
      gr.Path = parent.Path + std::to_string(gr.ID) + "/";
      gr.PathNames = parent.PathNames + " / " + gr.Name;
      gr.Depth = parent.Depth + 1;
    } else {
      gr.Path = "/" + std::to_string(gr.ID) + "/";
      gr.PathNames = gr.Name;
    }
    gr.CreatedAt = gr.UpdatedAt = t0;
    v.Groups.push_back(std::move(gr));
  }
  std::map<std::string, int64_t> tagID;
  for (const CorpusTag& t : cp.tags) {
    Tag tg;
    tg.ID = static_cast<int64_t>(v.Tags.size()) + 1;
    tg.Name = t.name;
    tg.Normalized = normalizeTag(t.name);
    tg.Aliases = t.aliases;
    tg.CreatedAt = t0;
    // Keyed by the normalized name, since the commands' tags are normalized before their lookup;
    // of two tags that normalize alike, the later one gets the commands.
    tagID[tg.Normalized] = tg.ID;
    v.Tags.push_back(std::move(tg));
  }
  const char* variants[] = {"again", "alt", "variant", "copy", "other", "more", "extra", "second"};
  v.Commands.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    // With 31,677 source commands, i = 31,677 gives round 1 and source 0, whose title gets "
    // alt1". The number keeps rounds 1 and 9 apart, as both use "alt".
    const size_t round = static_cast<size_t>(i) / cp.commands.size();
    const CorpusCommand& src = cp.commands[static_cast<size_t>(i) % cp.commands.size()];
    Command c;
    c.ID = i + 1;
    if (round == 0) c.UUID = src.uuid;
    c.Title = src.title;
    if (round > 0)
      c.Title += std::string(" ") + variants[round % std::size(variants)] + std::to_string(round);
    c.Text = src.text;
    c.Desc = src.description;
    c.Example = src.example;
    if (auto g = groupID.find(src.group); g != groupID.end()) c.GroupID = g->second;
    for (const std::string& t : src.tags)
      if (auto it = tagID.find(normalizeTag(t)); it != tagID.end()) c.TagIDs.push_back(it->second);
    // As an import would take them.
    c.Shell = src.shell.empty() ? "any" : src.shell;
    c.Platform = src.platform.empty() ? "any" : src.platform;
    c.LanguageHint = "bash";
    // A tenth of the commands were used at some point.
    if (i % 10 == 0) {
      c.UseCount = i % 7;
      // i is a multiple of 10 here, so the last use lies 0 to 990 hours before t0; i = 1,230 gives
      // 230.
      c.LastUsedAt = t0.Add(std::chrono::hours(-(i % 1000)));
      c.FrecencyScore = static_cast<double>(i % 5);
    }
    c.IsFavorite = i % 97 == 0;
    c.CreatedAt = c.UpdatedAt = t0;
    v.Commands.push_back(std::move(c));
  }
  v.NextGroupID = static_cast<int64_t>(v.Groups.size()) + 1;
  v.NextTagID = static_cast<int64_t>(v.Tags.size()) + 1;
  v.NextCommandID = n + 1;
  return v;
}

// The generated vault files live in one temporary folder, removed at exit.
struct BenchDir {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qbsearchbench-" + std::to_string(getpid()));
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline std::string vaultFile(int64_t n) {
  static std::map<int64_t, std::string> made;
  static BenchDir benchDir;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const std::filesystem::path& dir = benchDir.path;
  std::filesystem::create_directories(dir);
  std::string path = (dir / ("vault-" + std::to_string(n) + ".json")).string();
  // The temporary stream closes at the end of this statement, so the file is closed before its
  // path is handed out.
  std::ofstream(path, std::ios::binary) << *json::EncodePretty(corpusVault(n));
  made[n] = path;
  return path;
}

// One loaded store per size, shared by the search benchmarks.
inline Store* store(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Store>> cache;
  // A failed load leaves the slot null, so the next call for that size tries again. The cache owns
  // the store; callers share it and must not delete it.
  auto& slot = cache[n];
  if (!slot) {
    auto s = Store::NewStore(vaultFile(n));
    if (!s) return nullptr;
    slot = std::move(*s);
  }
  return slot.get();
}

}  // namespace qb::bench
