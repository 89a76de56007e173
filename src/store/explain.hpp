// Why a search found a command: the reasons a hit carries when the request
// asks for them (SearchFilter::Explain), worked out from the hit itself and
// the signals the ranking gave it. Built only for the hits returned, and
// only when asked, so a search without it pays nothing.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/bm25.hpp"
#include "search/search.hpp"
#include "store/learned.hpp"
#include "store/search_types.hpp"

namespace qb {

// The signals of one hit, as the ranking scored it.
struct HitSignals {
  double fuzzy = 0, name = 0, frecency = 0, tool = 0, learned = 0;
  bool fallback = false;  // found by similarity, no index word matched
  bool titlePrefix = false, phrase = false;
  LearnedQuery::Reason learnedWhy;
};

// The reasons, each a short English sentence, in a fixed order: query words
// and the fields that hold them, completions of the word being typed,
// aliases, a typo read as a tool name or a near text, the tool named, the
// whole query in the text or at the start of the title, learned picks,
// frecency, favourite. h must be decorated (tag names and project path).
std::vector<std::string> ExplainHit(const SearchHit& h, std::span<const BM25Index::QueryWord> words,
                                    std::string_view foldedQuery, const ToolWords& tools, const HitSignals& s);

}  // namespace qb
