// Both indexes keep documents in numbered slots; a batch removal first takes
// the slots of the ids it is given out of the id map.
#pragma once
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace qb::detail {

struct TakenSlots {
  std::vector<char> gone;       // by slot: 1 when removed in this batch
  std::vector<uint32_t> slots;  // the removed slots, in the order of the ids
};

// Unknown ids are skipped.
inline TakenSlots takeSlots(std::span<const int64_t> ids, std::unordered_map<int64_t, uint32_t>& slotOf,
                            size_t slotCount) {
  TakenSlots t;
  t.gone.assign(slotCount, 0);
  for (int64_t id : ids) {
    auto it = slotOf.find(id);
    if (it == slotOf.end()) continue;
    t.gone[it->second] = 1;
    t.slots.push_back(it->second);
    slotOf.erase(it);
  }
  return t;
}

}  // namespace qb::detail
