// The real-world corpus the benchmarks prefer: the checkout's sibling
// directory ../shared/corpus. A clone without it still benchmarks, on
// generated data of a similar size, and the first line of output says which.
#pragma once
#include <filesystem>
#include <string>

namespace qb::bench {

inline std::string SharedCorpusPath() { return std::string(QB_SHARED) + "/corpus/tldr-portable.json"; }

inline bool HaveSharedCorpus() {
  std::error_code ec;
  return std::filesystem::is_regular_file(SharedCorpusPath(), ec);
}

}  // namespace qb::bench
