// A store over a vault file a test writes itself, in a scratch directory.
#pragma once
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "store/store.hpp"
#include "support/common.hpp"

namespace qb::testing {

// Writes text to vault.json in dir (no file at all when text is empty, which
// the store reads as an empty vault) and loads it; throws when the store
// refuses the file.
inline std::unique_ptr<Store> LoadVaultText(const TempDir& dir, const std::string& text = "") {
  const std::string path = dir.File("vault.json");
  if (!text.empty()) std::ofstream(path, std::ios::binary) << text;
  auto s = Store::NewStore(path);
  if (!s) throw std::runtime_error(s.error().message);
  return std::move(*s);
}

}  // namespace qb::testing
