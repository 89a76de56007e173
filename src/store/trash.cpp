// The trash (soft deletion, restore, purge) and the favourite flag.
#include <algorithm>

#include "store/store.hpp"

namespace qb {

Status Store::SoftDelete(int64_t id) {
  std::unique_lock lk(mu_);
  auto c = liveCommandLocked(id);
  if (!c) return std::unexpected(c.error());
  (*c)->DeletedAt = Now();
  deindexCommandLocked(id);
  commandChangedLocked();
  return {};
}

Status Store::Restore(int64_t id) {
  std::unique_lock lk(mu_);
  Command* c = commandLocked(id);
  if (!c || c->Live()) return Err("command not in trash");
  c->DeletedAt.reset();
  c->UpdatedAt = Now();
  indexCommandLocked(*c);
  commandChangedLocked();
  return {};
}

std::vector<Command> Store::Trash() const {
  std::vector<Command> out;
  {
    std::shared_lock lk(mu_);
    for (const Command& c : v_.Commands)
      if (!c.Live()) out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Command& a, const Command& b) { return *a.DeletedAt > *b.DeletedAt; });
  return out;
}

int64_t Store::EmptyTrash() {
  std::unique_lock lk(mu_);
  auto keep = std::stable_partition(v_.Commands.begin(), v_.Commands.end(),
                                    [](const Command& c) { return c.Live(); });
  auto purged = static_cast<int64_t>(v_.Commands.end() - keep);
  if (purged == 0) return 0;
  for (auto it = keep; it != v_.Commands.end(); ++it) qb::ForgetLearned(v_.Learned, it->ID);
  learned_.Rebuild(v_.Learned);
  v_.Commands.erase(keep, v_.Commands.end());
  // The command map holds positions, which the purge has shifted. Nothing
  // indexed changes: trashed commands are in no index and no tag count.
  mapCommandsLocked();
  touchLocked();
  return purged;
}

Status Store::SetFavorite(int64_t id, bool on) {
  std::unique_lock lk(mu_);
  auto c = liveCommandLocked(id);
  if (!c) return std::unexpected(c.error());
  (*c)->IsFavorite = on;
  (*c)->UpdatedAt = Now();
  touchLocked();
  return {};
}

}  // namespace qb
