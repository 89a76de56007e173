// Search quality on the real-world corpus, side by side in one run: the
// store's own search in process, SQLite FTS5 (when linked) and `fzf
// --filter` (when installed), over the query set in search-queries.tsv.
// Prints MRR@10, hit@1 and hit@5 per class and in total for the tuning and
// the held-out queries, latency per class per system, the latency of every
// prefix of every query as it is typed, and the store's latency at 100k
// commands.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if QB_HAVE_SQLITE
#include <sqlite3.h>
#endif

#include "bench_corpus.hpp"
#include "search/fold.hpp"
#include "store/store.hpp"

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTop = 10;            // MRR@10
constexpr int kLatencyRepeats = 5;  // timings per query and system
const char* const kClasses[] = {"exact", "task", "typo", "prefix", "fragment", "flag", "alias"};

// The rows of the per-class tables: every class, then the total.
std::vector<std::string> tableRows() {
  std::vector<std::string> rows(std::begin(kClasses), std::end(kClasses));
  rows.push_back("total");
  return rows;
}

struct Query {
  bool heldOut = false;
  std::string batch;  // the set's batches, written at different times
  std::string cls, text;
  std::vector<std::string> answers;  // tag names ("name*": any tag so beginning) or uuids
  // Tasks only: a later rewording, and what the user types when the first
  // words miss the first 50 (the replay of learned picks reads them).
  std::string later, retry;
};

std::vector<Query> loadQueries() {
  std::vector<Query> out;
  // QB_QUALITY_SET: another query file in the same form, such as a batch
  // being written, to run on its own before it joins the set.
  const char* set = std::getenv("QB_QUALITY_SET");
  std::ifstream in(set ? std::string(set) : std::string(QB_SOURCE) + "/bench/search-queries.tsv");
  std::string line;
  // "#batch name" begins a batch: queries written later than the ones
  // before, with their own third held out.
  std::string batch = "first";
  while (std::getline(in, line)) {
    if (line.starts_with("#batch ")) batch = line.substr(7);
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) cols.push_back(c);
    if (cols.size() != 4 && cols.size() != 6) continue;
    Query q;
    q.heldOut = cols[0] == "held";
    q.batch = batch;
    q.cls = cols[1];
    q.text = cols[2];
    std::stringstream as(cols[3]);
    for (std::string a; as >> a;) q.answers.push_back(a);
    if (cols.size() == 6) {
      q.later = cols[4];
      q.retry = cols[5];
    }
    out.push_back(std::move(q));
  }
  return out;
}

// What a system returned for one query: for each of the first results, its
// uuid and tag names.
struct Found {
  std::string uuid;
  std::vector<std::string> tags;
};

bool relevant(const Query& q, const Found& f) {
  for (const std::string& a : q.answers) {
    if (a == f.uuid) return true;
    const bool family = a.ends_with('*');
    const std::string_view stem = family ? std::string_view(a).substr(0, a.size() - 1) : std::string_view(a);
    for (const std::string& t : f.tags)
      if (family ? std::string_view(t).starts_with(stem) : t == stem) return true;
  }
  return false;
}

// 1-based rank of the first relevant result within the top kTop, 0 if none.
int rankOf(const Query& q, const std::vector<Found>& results) {
  for (size_t i = 0; i < results.size() && i < static_cast<size_t>(kTop); ++i)
    if (relevant(q, results[i])) return static_cast<int>(i) + 1;
  return 0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// A system under test: runs one query, returns the top results and the
// time it took in microseconds.
struct System {
  std::string name;
  std::function<std::vector<Found>(const std::string&, double& micros)> run;
  bool asTyped = true;  // cheap enough to run every prefix
};

// ------------------------------------------------------------ quillbox ---

SearchFilter filterFor(const std::string& q) {
  SearchFilter f;
  f.Query = q;
  f.GroupScope = "all";
  f.TagMode = "or";
  f.Danger = "any";
  f.Sort = "relevance";
  f.Limit = kTop;
  return f;
}

System quillbox(Store* s) {
  return {"quillbox", [s](const std::string& q, double& micros) {
            SearchResult r = s->Search(filterFor(q), 0);
            micros = static_cast<double>(r.ElapsedMicro);
            std::vector<Found> out;
            for (const SearchHit& h : r.Hits) out.push_back({h.Cmd.UUID, h.TagNames});
            return out;
          }};
}

// --------------------------------------------------------------- FTS5 ---

#if QB_HAVE_SQLITE
// Words as FTS5's default tokenizer sees them (runs of letters and digits),
// each quoted, ANDed, the last as a prefix.
std::string ftsExpression(const std::string& q) {
  std::vector<std::string> words;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) words.push_back(cur);
    cur.clear();
  };
  for (unsigned char ch : q) {
    if (std::isalnum(ch) || ch >= 0x80) {
      cur.push_back(static_cast<char>(ch));
    } else {
      flush();
    }
  }
  flush();
  std::string expr;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) expr += " AND ";
    expr += '"' + words[i] + '"';
    if (i + 1 == words.size()) expr += '*';
  }
  return expr;
}

struct Fts {
  sqlite3* db = nullptr;
  sqlite3_stmt* query = nullptr;
  std::vector<Found> rows;  // by rowid - 1
  ~Fts() {
    sqlite3_finalize(query);
    sqlite3_close(db);
  }
};

Fts* fts() {
  static Fts* made = [] {
    auto* f = new Fts;
    if (sqlite3_open(":memory:", &f->db) != SQLITE_OK) return static_cast<Fts*>(nullptr);
    sqlite3_exec(f->db, "CREATE VIRTUAL TABLE c USING fts5(title, command_text, description, tags)", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(f->db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(f->db,
                       "INSERT INTO c(rowid, title, command_text, description, tags) VALUES(?,?,?,?,?)", -1,
                       &ins, nullptr);
    int64_t row = 0;
    for (const bench::CorpusCommand& c : bench::corpus().commands) {
      std::string tags;
      for (const std::string& t : c.tags) tags += (tags.empty() ? "" : " ") + t;
      sqlite3_bind_int64(ins, 1, ++row);
      sqlite3_bind_text(ins, 2, c.title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, c.text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, c.description.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, tags.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      f->rows.push_back({c.uuid, c.tags});
    }
    sqlite3_finalize(ins);
    sqlite3_exec(f->db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(f->db,
                       "SELECT rowid FROM c WHERE c MATCH ? ORDER BY bm25(c, 10.0, 8.0, 3.0, 6.0) LIMIT 10",
                       -1, &f->query, nullptr);
    return f;
  }();
  return made;
}

System ftsSystem() {
  return {"fts5", [](const std::string& q, double& micros) {
            Fts* f = fts();
            std::vector<Found> out;
            const auto t0 = Clock::now();
            const std::string expr = ftsExpression(q);
            if (!expr.empty()) {
              sqlite3_bind_text(f->query, 1, expr.c_str(), -1, SQLITE_TRANSIENT);
              while (sqlite3_step(f->query) == SQLITE_ROW)
                out.push_back(f->rows[static_cast<size_t>(sqlite3_column_int64(f->query, 0) - 1)]);
              sqlite3_reset(f->query);
            }
            micros = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            return out;
          }};
}
#endif

// ---------------------------------------------------------------- fzf ---

bool haveFzf() { return std::system("command -v fzf >/dev/null 2>&1") == 0; }

// One line per command: its number, then title, command text and tags;
// only the last three are matched.
const std::string& fzfInput() {
  static const std::string path = [] {
    std::string p =
        (std::filesystem::temp_directory_path() / ("qbfzf-" + std::to_string(getpid()) + ".txt")).string();
    std::ofstream out(p, std::ios::binary);
    size_t i = 0;
    for (const bench::CorpusCommand& c : bench::corpus().commands) {
      std::string tags;
      for (const std::string& t : c.tags) tags += (tags.empty() ? "" : " ") + t;
      auto flat = [](std::string s) {
        std::replace(s.begin(), s.end(), '\t', ' ');
        std::replace(s.begin(), s.end(), '\n', ' ');
        return s;
      };
      out << i++ << '\t' << flat(c.title) << '\t' << flat(c.text) << '\t' << tags << '\n';
    }
    return p;
  }();
  return path;
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

System fzfSystem() {
  return {"fzf",
          [](const std::string& q, double& micros) {
            const auto& cmds = bench::corpus().commands;
            std::vector<Found> out;
            const std::string cmd = "fzf --filter=" + shellQuote(q) + " --delimiter='\\t' --nth=2.. < " +
                                    shellQuote(fzfInput()) + " 2>/dev/null";
            const auto t0 = Clock::now();
            FILE* p = popen(cmd.c_str(), "r");
            if (!p) return out;
            char buf[1 << 16];
            while (fgets(buf, sizeof buf, p)) {
              if (out.size() < static_cast<size_t>(kTop)) {
                size_t i = std::strtoul(buf, nullptr, 10);
                if (i < cmds.size()) out.push_back({cmds[i].uuid, cmds[i].tags});
              }
            }
            pclose(p);
            micros = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            return out;
          },
          false};
}

// ------------------------------------------------------------- report ---

struct Tally {
  double rr = 0;
  int hit1 = 0, hit5 = 0, n = 0;
  std::vector<double> micros;
  void add(int rank) {
    ++n;
    if (rank > 0) rr += 1.0 / rank;
    hit1 += rank == 1;
    hit5 += rank > 0 && rank <= 5;
  }
  double mrr() const { return n ? rr / n : 0; }
  double h1() const { return n ? static_cast<double>(hit1) / n : 0; }
  double h5() const { return n ? static_cast<double>(hit5) / n : 0; }
};

struct Outcome {
  // [system][split][class], class "total" included; split 0 tuning, 1 held out.
  std::map<std::string, std::map<int, std::map<std::string, Tally>>> t;
  std::map<std::string, std::vector<std::pair<const Query*, int>>> misses;
};

Outcome evaluate(const std::vector<Query>& qs, const std::vector<System>& systems) {
  Outcome o;
  for (const System& s : systems) {
    for (const Query& q : qs) {
      double us = 0;
      std::vector<Found> res = s.run(q.text, us);
      const int rank = rankOf(q, res);
      const int split = q.heldOut ? 1 : 0;
      o.t[s.name][split][q.cls].add(rank);
      o.t[s.name][split]["total"].add(rank);
      o.t[s.name][split]["batch " + q.batch].add(rank);
      if (rank != 1) o.misses[s.name].push_back({&q, rank});
      // Latency over both splits together, several timings per query.
      std::vector<double>& lat = o.t[s.name][2][q.cls].micros;
      const int repeats = s.asTyped ? kLatencyRepeats : 1;
      lat.push_back(us);
      for (int i = 1; i < repeats; ++i) {
        s.run(q.text, us);
        lat.push_back(us);
      }
      std::vector<double>& all = o.t[s.name][2]["total"].micros;
      all.insert(all.end(), lat.end() - repeats, lat.end());
    }
  }
  return o;
}

void printQuality(const Outcome& o, const std::vector<System>& systems, int split) {
  if (!o.t.at(systems[0].name).contains(split)) return;  // a set with no query of this split
  std::printf("\n  %s queries: MRR@10 / hit@1 / hit@5\n", split == 0 ? "tuning" : "held-out");
  std::printf("  %-10s %4s", "class", "n");
  for (const System& s : systems) std::printf("  %-20s", s.name.c_str());
  std::printf("\n");
  const std::vector<std::string> rows = tableRows();
  for (const std::string& c : rows) {
    const auto& first = o.t.at(systems[0].name).at(split);
    if (!first.contains(c)) continue;
    std::printf("  %-10s %4d", c.c_str(), first.at(c).n);
    for (const System& s : systems) {
      const Tally& t = o.t.at(s.name).at(split).at(c);
      std::printf("  %.2f / %.2f / %.2f  ", t.mrr(), t.h1(), t.h5());
    }
    std::printf("\n");
  }
}

// MRR@10 of each batch's tuning and held-out queries, so that a batch
// written after the tuning shows how far it carried.
void printBatches(const Outcome& o, const std::vector<System>& systems) {
  std::printf("\n  by batch, all classes: MRR@10 tuning / held-out (n)\n");
  // A batch may lie wholly in one split (one written only to check).
  std::set<std::string> batches;
  for (const auto& [split, keys] : o.t.at(systems[0].name))
    for (const auto& [key, tally] : keys)
      if (key.starts_with("batch ")) batches.insert(key);
  for (const std::string& key : batches) {
    std::printf("  %-14s", key.c_str());
    for (const System& s : systems) {
      const auto& splits = o.t.at(s.name);
      auto mrr = [&](int split) {
        const bool has = splits.contains(split) && splits.at(split).contains(key);
        return has ? std::pair{splits.at(split).at(key).mrr(), splits.at(split).at(key).n} : std::pair{0.0, 0};
      };
      const auto [tune, nTune] = mrr(0);
      const auto [held, nHeld] = mrr(1);
      std::printf("  %-8s %.2f / %.2f (%d / %d)", s.name.c_str(), tune, held, nTune, nHeld);
    }
    std::printf("\n");
  }
}

void printLatency(const Outcome& o, const std::vector<System>& systems, const char* title) {
  std::printf("\n  %s: median / p95 in microseconds\n", title);
  std::printf("  %-10s", "class");
  for (const System& s : systems) std::printf("  %-18s", s.name.c_str());
  std::printf("\n");
  const std::vector<std::string> rows = tableRows();
  for (const std::string& c : rows) {
    if (!o.t.at(systems[0].name).at(2).contains(c)) continue;  // a set without this class
    std::printf("  %-10s", c.c_str());
    for (const System& s : systems) {
      const auto& lat = o.t.at(s.name).at(2).at(c).micros;
      std::printf("  %7.0f / %7.0f  ", percentile(lat, 0.5), percentile(lat, 0.95));
    }
    std::printf("\n");
  }
}

// Every prefix of text that ends on a whole code point, as a user types it.
std::vector<std::string> typedPrefixes(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 1; i <= text.size(); ++i)
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
      out.push_back(text.substr(0, i));
  return out;
}

// Every prefix of every query, as a user types it: per class and in total,
// for each system, the median and p95, and the largest time of all.
void printAsTyped(const std::vector<Query>& qs, const std::vector<System>& systems, const char* title) {
  std::printf("\n  %s, every prefix of every query: median / p95 in microseconds\n", title);
  std::printf("  %-10s %6s", "class", "n");
  for (const System& s : systems)
    if (s.asTyped) std::printf("  %-18s", s.name.c_str());
  std::printf("\n");
  // [system][class] -> times
  std::map<std::string, std::map<std::string, std::vector<double>>> lat;
  for (const System& s : systems) {
    if (!s.asTyped) continue;
    for (const Query& q : qs) {
      for (const std::string& prefix : typedPrefixes(q.text)) {
        double us = 0;
        s.run(prefix, us);
        lat[s.name][q.cls].push_back(us);
        lat[s.name]["total"].push_back(us);
      }
    }
  }
  if (lat.empty()) return;
  const std::vector<std::string> rows = tableRows();
  for (const std::string& c : rows) {
    const auto& first = lat.begin()->second;
    if (!first.contains(c)) continue;
    std::printf("  %-10s %6zu", c.c_str(), first.at(c).size());
    for (const System& s : systems) {
      if (!s.asTyped) continue;
      const std::vector<double>& v = lat[s.name][c];
      std::printf("  %7.0f / %7.0f  ", percentile(v, 0.5), percentile(v, 0.95));
    }
    std::printf("\n");
  }
  for (const System& s : systems)
    if (s.asTyped)
      std::printf("  %-10s slowest of all: %.0f\n", s.name.c_str(), percentile(lat[s.name]["total"], 1.0));
}

// QB_QUALITY_DEBUG=1: for every tuning query the store does not answer
// first, the hits that rank above its first acceptable answer, with their
// score parts, so a ranking fault can be told from a fair disagreement.
// Held-out queries are left out: they are not for tuning.
constexpr int64_t kDebugDepth = 300;  // hits read to find the answer
constexpr size_t kDebugShown = 6;     // hits shown above it

void printHit(const char* mark, int rank, const SearchHit& h, double maxBM, double maxFrec) {
  const double bm = maxBM > 0 ? h.BM25Component / maxBM : 0;
  const double fr = maxFrec > 0 ? h.FrecencyComponent / maxFrec : 0;
  // What the listed parts do not explain: the bonuses (favourite, title
  // prefix, phrase) and a fragment share standing in for the fuzzy part.
  const double rest = h.Score - 0.38 * bm - 0.22 * h.FuzzyComponent - 0.18 * fr;
  std::string text = h.Cmd.Text.substr(0, 48), tags;
  for (const std::string& t : h.TagNames) tags += (tags.empty() ? "" : ",") + t;
  std::printf("    %s%3d %.3f  bm %.2f (%.1f) fz %.2f fr %.2f rest %+.2f  [%s] %s | %s\n", mark, rank,
              h.Score, bm, h.BM25Component, h.FuzzyComponent, fr, rest, tags.c_str(),
              h.Cmd.Title.substr(0, 40).c_str(), text.c_str());
}

void printDebug(Store* s, const std::vector<Query>& qs) {
  std::printf("\n  tuning queries not answered first, with what ranks above the answer\n");
  for (const Query& q : qs) {
    if (q.heldOut) continue;
    SearchFilter f = filterFor(q.text);
    f.Limit = kDebugDepth;
    const SearchResult r = s->Search(f, 0);
    int answer = -1;
    double maxBM = 0, maxFrec = 0;
    for (size_t i = 0; i < r.Hits.size(); ++i) {
      maxBM = std::max(maxBM, r.Hits[i].BM25Component);
      maxFrec = std::max(maxFrec, r.Hits[i].FrecencyComponent);
      if (answer < 0 && relevant(q, {r.Hits[i].Cmd.UUID, r.Hits[i].TagNames})) answer = static_cast<int>(i);
    }
    if (answer == 0) continue;
    std::printf("\n  %-9s %-28s answer at %d of %zu (candidates %lld%s)\n", q.cls.c_str(), q.text.c_str(),
                answer + 1, r.Hits.size(), static_cast<long long>(r.TotalCandidates),
                r.UsedFallback ? ", fallback" : "");
    const size_t shown =
        answer < 0 ? kDebugShown : std::min<size_t>(kDebugShown, static_cast<size_t>(answer));
    for (size_t i = 0; i < shown && i < r.Hits.size(); ++i)
      printHit(" ", static_cast<int>(i) + 1, r.Hits[i], maxBM, maxFrec);
    if (answer > 0) printHit(">", answer + 1, r.Hits[static_cast<size_t>(answer)], maxBM, maxFrec);
  }
}

// QB_QUALITY_DUMP=path: every hit of every query and of every prefix as it
// is typed, with its score parts to the last bit, so that two builds can
// be compared for identical results (diff the two files). Nothing else
// runs.
void dumpResults(Store* s, const std::vector<Query>& qs, const std::string& path) {
  std::ofstream out(path);
  for (const Query& q : qs) {
    for (const std::string& text : typedPrefixes(q.text)) {
      const SearchResult r = s->Search(filterFor(text), 0);
      out << "query\t" << text << "\t" << r.TotalCandidates << "\t" << r.UsedFallback << "\n";
      char buf[160];
      for (const SearchHit& h : r.Hits) {
        std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g %.17g", h.Score, h.BM25Component, h.FuzzyComponent,
                      h.FrecencyComponent);
        std::string tags;
        for (const std::string& t : h.TagNames) tags += (tags.empty() ? "" : ",") + t;
        out << "  " << h.Cmd.ID << ' ' << buf << ' ' << h.GroupName << ' ' << tags << '\n';
      }
    }
  }
}

// QB_QUALITY_PROFILE=class[:rounds]: only the store, the queries of one
// class (or "all", or "typed": every prefix of every query) searched again
// and again, for a profiler to watch.
void profileLoop(Store* s, const std::vector<Query>& qs, const std::string& spec) {
  const size_t colon = spec.find(':');
  const std::string cls = spec.substr(0, colon);
  const int rounds = colon == std::string::npos ? 200 : std::atoi(spec.c_str() + colon + 1);
  // Wall time inside the store, and this thread's CPU time around the
  // call, which a busy machine disturbs less.
  auto cpuMicros = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
  };
  // "typed": every prefix of every query, as a user types it.
  std::vector<std::string> texts;
  for (const Query& q : qs) {
    if (cls == "typed") {
      for (std::string& prefix : typedPrefixes(q.text)) texts.push_back(std::move(prefix));
    } else if (cls == "all" || q.cls == cls) {
      texts.push_back(q.text);
    }
  }
  // QB_QUALITY_GAP_MS: a pause before each search, as between keystrokes,
  // so that each one starts with caches other work has cooled.
  const char* gapText = std::getenv("QB_QUALITY_GAP_MS");
  const auto gap = std::chrono::milliseconds(gapText ? std::atoi(gapText) : 0);
  // QB_QUALITY_LIMIT: hits per search (the page asks for 100).
  const char* limitText = std::getenv("QB_QUALITY_LIMIT");
  const int64_t limit = limitText ? std::atoi(limitText) : kTop;
  std::vector<double> lat, cpu;
  std::map<std::string, std::vector<double>> each;
  for (int r = 0; r < rounds; ++r)
    for (const std::string& text : texts) {
      if (gap.count() > 0) std::this_thread::sleep_for(gap);
      SearchFilter f = filterFor(text);
      f.Limit = limit;
      const double c0 = cpuMicros();
      lat.push_back(static_cast<double>(s->Search(f, 0).ElapsedMicro));
      cpu.push_back(cpuMicros() - c0);
      each[text].push_back(cpu.back());
    }
  std::printf("  profile %s: %zu searches, wall median %.0f p95 %.0f us, cpu median %.0f p95 %.0f us\n",
              cls.c_str(), lat.size(), percentile(lat, 0.5), percentile(lat, 0.95), percentile(cpu, 0.5),
              percentile(cpu, 0.95));
  // The slowest queries by their own median CPU time.
  std::vector<std::pair<double, std::string>> slow;
  for (const auto& [text, v] : each) slow.push_back({percentile(v, 0.5), text});
  std::sort(slow.rbegin(), slow.rend());
  for (size_t i = 0; i < slow.size() && i < 8; ++i)
    std::printf("    %7.0f  %s\n", slow[i].first, slow[i].second.c_str());
}

// ------------------------------------------------------------- replay ---

// Learning from picks, replayed on a store of its own: for each task, in
// the set's order, the user searches; takes the first acceptable command
// among the first 50 (or, when there is none, among the first 50 of the
// task's retry wording), and the store learns the words that found it.
// Once every task is picked, the user searches again with the same words
// and with the later rewording. MRR@10 per batch and split: first time
// (with the earlier tasks' picks learned), same words again, reworded.
constexpr int64_t kPickDepth = 50;

void printReplay(const std::vector<Query>& qs) {
  auto loaded = Store::NewStore(bench::vaultFile(static_cast<int64_t>(bench::corpus().commands.size())));
  if (!loaded) return;
  Store& s = **loaded;
  auto run = [&](const std::string& text, int64_t limit) {
    SearchFilter f = filterFor(text);
    f.Limit = limit;
    std::vector<std::pair<int64_t, Found>> out;
    for (const SearchHit& h : s.Search(f, 0).Hits) out.push_back({h.Cmd.ID, Found{h.Cmd.UUID, h.TagNames}});
    return out;
  };
  auto rank = [&](const Query& q, const std::string& text) {
    std::vector<Found> found;
    for (auto& [id, f] : run(text, kTop)) found.push_back(std::move(f));
    return rankOf(q, found);
  };
  auto firstAcceptable = [&](const Query& q, const std::string& text) -> int64_t {
    for (const auto& [id, f] : run(text, kPickDepth))
      if (relevant(q, f)) return id;
    return 0;
  };
  struct Cell {
    Tally first, same, reworded;
    int picked = 0, viaRetry = 0, never = 0;
  };
  std::map<std::string, Cell> cells;  // "batch split", and "total split"
  std::vector<const Query*> tasks;
  for (const Query& q : qs)
    if (q.cls == "task" && !q.later.empty()) tasks.push_back(&q);
  auto keys = [](const Query& q) {
    const std::string split = q.heldOut ? "held" : "tune";
    return std::vector<std::string>{q.batch + " " + split, "total " + split};
  };
  for (const Query* q : tasks) {
    const int r = rank(*q, q->text);
    int64_t id = firstAcceptable(*q, q->text);
    std::string words = q->text;
    bool retried = false;
    if (id == 0 && !q->retry.empty()) {
      id = firstAcceptable(*q, q->retry);
      words = q->retry;
      retried = true;
    }
    for (const std::string& k : keys(*q)) {
      Cell& c = cells[k];
      c.first.add(r);
      if (id == 0) ++c.never;
      else if (retried) ++c.viaRetry;
      else ++c.picked;
    }
    if (id != 0 && s.RecordUsage(id, "copy", "")) s.LearnQuery(id, "copy", words, {});
  }
  for (const Query* q : tasks) {
    const int same = rank(*q, q->text), reworded = rank(*q, q->later);
    for (const std::string& k : keys(*q)) {
      cells[k].same.add(same);
      cells[k].reworded.add(reworded);
    }
  }
  std::printf("\n  learning from picks, replayed over %zu tasks: MRR@10 (hit@1)\n", tasks.size());
  std::printf("  %-14s %4s  %-12s %-12s %-12s  picked / via retry / never\n", "batch", "n", "first time",
              "same words", "reworded");
  for (const auto& [key, c] : cells)
    std::printf("  %-14s %4d  %.2f (%.2f)  %.2f (%.2f)  %.2f (%.2f)  %d / %d / %d\n", key.c_str(), c.first.n,
                c.first.mrr(), c.first.h1(), c.same.mrr(), c.same.h1(), c.reworded.mrr(), c.reworded.h1(),
                c.picked, c.viaRetry, c.never);
  if (std::getenv("QB_QUALITY_MISSES")) {
    std::printf("\n  reworded tasks not answered first after learning\n");
    for (const Query* q : tasks)
      if (const int r = rank(*q, q->later); r != 1)
        std::printf("  %s %d  %s  (learned from: %s)\n", q->heldOut ? "held" : "tune", r, q->later.c_str(),
                    q->text.c_str());
  }
}

// What explanations cost: every query of the set, searched side by side
// without and with explain (limit 10, as the quality run), median thread
// CPU time per search of each.
void printExplainCost(Store* s, const std::vector<Query>& qs) {
  auto cpuMicros = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
  };
  std::vector<double> plain, explained;
  for (int round = 0; round < kLatencyRepeats; ++round)
    for (const Query& q : qs)
      for (bool explain : {false, true}) {
        SearchFilter f = filterFor(q.text);
        f.Explain = explain;
        const double t0 = cpuMicros();
        benchmark::DoNotOptimize(s->Search(f, 0));
        (explain ? explained : plain).push_back(cpuMicros() - t0);
      }
  std::printf("\n  explain: median / p95 CPU microseconds per search, without / with\n");
  std::printf("  %.0f / %.0f   %.0f / %.0f\n", percentile(plain, 0.5), percentile(plain, 0.95),
              percentile(explained, 0.5), percentile(explained, 0.95));
}

void BM_SearchQuality(benchmark::State& state) {
  if (bench::corpus().commands.empty()) return state.SkipWithError("corpus not found");
  const std::vector<Query> qs = loadQueries();
  if (qs.empty()) return state.SkipWithError("query set not found");
  const int64_t n = static_cast<int64_t>(bench::corpus().commands.size());
  Store* s = bench::store(n);
  if (!s) return state.SkipWithError("load failed");

  if (const char* p = std::getenv("QB_QUALITY_PROFILE")) {
    // QB_QUALITY_PROFILE_BIG: at 100k commands instead.
    Store* at = std::getenv("QB_QUALITY_PROFILE_BIG") ? bench::store(100000) : s;
    if (!at) return state.SkipWithError("load failed");
    for (auto _ : state) profileLoop(at, qs, p);
    return;
  }
  if (std::getenv("QB_QUALITY_REPLAY")) {
    for (auto _ : state) printReplay(qs);
    printExplainCost(s, qs);
    return;
  }
  if (const char* p = std::getenv("QB_QUALITY_DUMP")) {
    for (auto _ : state) dumpResults(s, qs, p);
    return;
  }
  std::vector<System> systems{quillbox(s)};
#if QB_HAVE_SQLITE
  if (fts()) systems.push_back(ftsSystem());
#endif
  // QB_QUALITY_FAST: the store and FTS5 only, no 100k run (for tuning).
  const bool fast = std::getenv("QB_QUALITY_FAST") != nullptr;
  if (!fast && haveFzf()) systems.push_back(fzfSystem());

  Outcome o;
  for (auto _ : state) o = evaluate(qs, systems);

  std::printf("\n  search quality: %zu queries over %lld commands\n", qs.size(), static_cast<long long>(n));
  printQuality(o, systems, 0);
  printQuality(o, systems, 1);
  printBatches(o, systems);
  printLatency(o, systems, "latency per query");
  printAsTyped(qs, systems, "as typed");

  // The store alone at 100k commands.
  if (Store* big = fast ? nullptr : bench::store(100000)) {
    std::vector<System> one{quillbox(big)};
    Outcome ob = evaluate(qs, one);
    printLatency(ob, one, "latency per query at 100k commands");
    printAsTyped(qs, one, "as typed at 100k commands");
  }
  if (std::getenv("QB_QUALITY_MISSES")) {
    std::printf("\n  quillbox queries not answered first (rank 0: not in the top 10)\n");
    for (const auto& [q, rank] : o.misses["quillbox"])
      std::printf("  %s %-9s %d  %s\n", q->heldOut ? "held" : "tune", q->cls.c_str(), rank, q->text.c_str());
  }
  if (std::getenv("QB_QUALITY_DEBUG")) printDebug(s, qs);
  printReplay(qs);
  printExplainCost(s, qs);
  std::fflush(stdout);

  for (const System& sys : systems) {
    state.counters[sys.name + "_mrr_tune"] = o.t[sys.name][0]["total"].mrr();
    state.counters[sys.name + "_mrr_held"] = o.t[sys.name][1]["total"].mrr();
  }
}
BENCHMARK(BM_SearchQuality)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace qb
