#include "store/store.hpp"

#include <cerrno>

#include "base/crypto.hpp"
#include "base/json_stream.hpp"
#include "base/text.hpp"

namespace qb {

std::string contentHash(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  for (std::string_view w : Fields(text)) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  return Sha256Hex(joined);
}

Result<std::unique_ptr<Store>> Store::NewStore(const std::string& path) {
  std::unique_ptr<Store> s(new Store(path));
  if (auto st = s->loadLocked(); !st) return std::unexpected(st.error());
  SweepTemps(DirName(path), Now());
  s->reindexLocked();
  s->rebuildTagNamesLocked();
  s->rebuildSiblingsLocked();
  return s;
}

Status Store::loadLocked() {
  auto fail = [&](const std::string& why) { return Err("vault at " + path_ + " is not readable: " + why); };
  Vault fresh;
  fresh.NextGroupID = fresh.NextCommandID = fresh.NextTagID = fresh.NextEventID = 0;
  fresh.SchemaVersion = 0;
  // The file is decoded piece by piece straight into the records: a large
  // vault is never held as text or as a DOM on top of its records.
  json::stream::Decoder<Vault> dec(fresh);
  size_t loaded = 0;
  auto read = ReadFileChunks(path_, [&](std::string_view piece) {
    loaded += piece.size();
    dec.Feed(piece);
  });
  if (!read) {
    if (read.error().code == ENOENT || read.error().code == ENOTDIR) return {};
    return std::unexpected(read.error());
  }
  if (auto st = dec.Finish(); !st) return fail(st.error().message);
  lastSize_.store(loaded);
  for (int64_t* c : {&fresh.NextGroupID, &fresh.NextCommandID, &fresh.NextTagID, &fresh.NextEventID})
    if (*c == 0) *c = 1;
  v_ = std::move(fresh);
  return {};
}

Command* Store::commandLocked(int64_t id) {
  const uint32_t at = byID_.find(static_cast<uint64_t>(id));
  return at == detail::IdTable::kNone ? nullptr : &v_.Commands[at];
}
Group* Store::groupLocked(int64_t id) {
  auto it = groupID_.find(id);
  return it == groupID_.end() ? nullptr : &v_.Groups[it->second];
}
Tag* Store::tagLocked(int64_t id) {
  auto it = tagID_.find(id);
  return it == tagID_.end() ? nullptr : &v_.Tags[it->second];
}
const Command* Store::commandLocked(int64_t id) const { return const_cast<Store*>(this)->commandLocked(id); }
const Group* Store::groupLocked(int64_t id) const { return const_cast<Store*>(this)->groupLocked(id); }
const Tag* Store::tagLocked(int64_t id) const { return const_cast<Store*>(this)->tagLocked(id); }

int64_t Store::Revision() const {
  std::shared_lock lk(mu_);
  return revision_;
}

void Store::endBatchLocked() {
  recomputePathsLocked();
  reindexLocked();
  touchLocked();
}

Status Store::Save() {
  std::string data;
  uint64_t seq;
  {
    std::shared_lock lk(mu_);
    auto enc = json::EncodePretty(v_, lastSize_.load() + lastSize_.load() / 8);
    if (!enc) return std::unexpected(enc.error());
    data = std::move(*enc);
    lastSize_.store(data.size());
    // Taken under the read lock: no change can slip between two sequence
    // numbers, so a higher number always means a state at least as new.
    seq = ++nextSeq_;
  }
  std::lock_guard wl(writeMu_);
  if (seq < writtenSeq_) return {};  // a newer snapshot is already on disk
  if (auto st = AtomicWrite(path_, data, *ops_); !st) return st;
  writtenSeq_ = seq;
  return {};
}

}  // namespace qb
