// A store in a fresh directory with a clock the test moves by hand, shared by
// the tag, command, trash and usage tests.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/time.hpp"
#include "store/store.hpp"
#include "support/common.hpp"
#include "support/store_access.hpp"
#include "support/vault_file.hpp"

namespace qb::testing {

class StoreFixture : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1'700'000'000LL * 1'000'000'000LL;

  void SetUp() override {
    SetClockForTest([this] { return now_; });
  }
  void TearDown() override {
    SetClockForTest(nullptr);
    store_.reset();
    dir_.reset();
  }

  // Loads the given vault text (none: an empty vault).
  Store& open(const std::string& vault = "") {
    dir_.emplace("qbcmd");
    path_ = dir_->File("vault.json");
    store_ = LoadVaultText(*dir_, vault);
    return *store_;
  }

  void advance(Duration d) { now_ = now_.Add(d); }

  int64_t create(const std::string& title, const std::string& text, std::vector<std::string> tags = {}) {
    CommandDraft d;
    d.Title = title;
    d.Text = text;
    d.Tags = std::move(tags);
    auto c = store_->CreateCommand(d);
    if (!c) throw std::runtime_error(c.error().message);
    return c->ID;
  }

  // The stored record, trashed or not.
  Command stored(int64_t id) {
    for (const Command& c : StoreTestAccess::Snapshot(*store_).Commands)
      if (c.ID == id) return c;
    throw std::runtime_error("no command " + std::to_string(id));
  }

  std::string savedFile() {
    auto st = store_->Save();
    if (!st) throw std::runtime_error(st.error().message);
    return Slurp(path_);
  }

  Timestamp now_{kStart, 0};
  std::unique_ptr<Store> store_;
  std::optional<TempDir> dir_;
  std::string path_;
};

}  // namespace qb::testing
