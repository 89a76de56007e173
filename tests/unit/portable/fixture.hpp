// A store in a fresh directory with a fixed clock, and small helpers for
// reading what the portable functions produced.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/time.hpp"
#include "portable/portable.hpp"
#include "store/store.hpp"
#include "support/common.hpp"
#include "support/store_access.hpp"
#include "support/vault_file.hpp"

namespace qb::testing {

class PortableFixture : public ::testing::Test {
 protected:
  // 2023-11-14T22:13:20.5Z: a fraction, so whole-second output is visible.
  static constexpr int64_t kStart = 1'700'000'000LL * 1'000'000'000LL + 500'000'000LL;

  void SetUp() override {
    SetClockForTest([this] { return now_; });
  }
  void TearDown() override {
    SetClockForTest(nullptr);
    stores_.clear();
    dirs_.clear();
  }

  // A store loaded from the given vault text (none: an empty vault).
  Store& open(const std::string& vault = "") {
    stores_.push_back(LoadVaultText(dirs_.emplace_back("qbport"), vault));
    return *stores_.back();
  }

  static ImportReport mustImport(Store& st, const std::string& file, ImportOptions o = {}) {
    auto r = Import(st, file, o);
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  }

  static PortableDoc mustParse(const std::string& bytes) {
    auto d = parseDoc(bytes);
    if (!d) throw std::runtime_error(d.error().message);
    return *d;
  }

  static const Command* byTitle(const Vault& v, std::string_view title) {
    for (const Command& c : v.Commands)
      if (c.Title == title) return &c;
    return nullptr;
  }
  static const Group* groupNamed(const Vault& v, std::string_view pathNames) {
    for (const Group& g : v.Groups)
      if (g.PathNames == pathNames) return &g;
    return nullptr;
  }
  static std::vector<std::string> tagNames(const Vault& v, const Command& c) {
    std::vector<std::string> out;
    for (int64_t id : c.TagIDs)
      for (const Tag& t : v.Tags)
        if (t.ID == id) out.push_back(t.Name);
    return out;
  }

  // A file of the repository's own test corpus.
  static std::string corpus(const std::string& name) { return std::string(QB_FIXTURES) + "/corpus/" + name; }
  static std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  Timestamp now_{kStart, 0};
  std::vector<std::unique_ptr<Store>> stores_;
  std::deque<TempDir> dirs_;  // a deque: TempDir does not move
};

}  // namespace qb::testing
