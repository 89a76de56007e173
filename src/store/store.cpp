#include "store/store.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/stream_parser.hpp>

#include <cerrno>

#include "base/crypto.hpp"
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
  if (auto st = s->load(); !st) return std::unexpected(st.error());
  SweepTemps(DirName(path), Now());
  s->reindex();
  return s;
}

Status Store::load() {
  auto fail = [&](const std::string& why) { return Err("vault at " + path_ + " is not readable: " + why); };
  Vault fresh;
  fresh.NextGroupID = fresh.NextCommandID = fresh.NextTagID = fresh.NextEventID = 0;
  fresh.SchemaVersion = 0;
  {
    // The file is fed to the parser piece by piece and the DOM lives in one
    // arena that is dropped as soon as the records are filled: a large vault
    // is never held three times over.
    boost::json::monotonic_resource arena;
    boost::json::parse_options opt;
    opt.max_depth = 10000;
    boost::json::stream_parser p(&arena, opt);
    boost::system::error_code ec;
    size_t offset = 0;
    bool any = false;
    auto read = ReadFileChunks(path_, [&](std::string_view piece) {
      if (ec) return;
      if (!any && piece.find_first_not_of(" \t\r\n") != std::string_view::npos) any = true;
      size_t n = p.write_some(piece.data(), piece.size(), ec);
      offset += n;
      // Text after a complete top-level value is not a vault.
      if (!ec && n < piece.size() && piece.substr(n).find_first_not_of(" \t\r\n") != std::string_view::npos)
        ec = boost::json::error::extra_data;
    });
    if (!read) {
      if (read.error().code == ENOENT || read.error().code == ENOTDIR) return {};
      return std::unexpected(read.error());
    }
    if (!any) return fail("unexpected end of JSON input");
    if (!ec) p.finish(ec);
    if (ec) {
      if (ec == boost::json::error::incomplete) return fail("unexpected end of JSON input");
      return fail("invalid JSON at byte " + std::to_string(offset) + ": " + ec.message());
    }
    boost::json::value doc = p.release();
    if (auto st = json::DecodeValue(doc, fresh); !st) return fail(st.error().message);
  }
  for (int64_t* c : {&fresh.NextGroupID, &fresh.NextCommandID, &fresh.NextTagID, &fresh.NextEventID})
    if (*c == 0) *c = 1;
  v_ = std::move(fresh);
  return {};
}

Command* Store::commandLocked(int64_t id) {
  auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : &v_.Commands[it->second];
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
  std::shared_lock lk(mu);
  return revision_;
}

Vault Store::Snapshot() const {
  std::shared_lock lk(mu);
  return v_;
}

Status Store::Save() {
  std::string data;
  uint64_t seq;
  {
    std::shared_lock lk(mu);
    auto enc = json::EncodePretty(v_);
    if (!enc) return std::unexpected(enc.error());
    data = std::move(*enc);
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
