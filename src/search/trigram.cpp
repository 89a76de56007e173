#include "search/trigram.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include "base/text.hpp"
#include "search/fold.hpp"
#include "search/slots.hpp"

namespace qb {
namespace {

constexpr int kRuneBits = 21;  // every code point fits in 21 bits

inline uint64_t packTrigram(char32_t a, char32_t b, char32_t c) {
  return (uint64_t{a} << (2 * kRuneBits)) | (uint64_t{b} << kRuneBits) | uint64_t{c};
}

// Trigram keys of s in order, with repetitions.
void orderedKeys(std::string_view s, std::vector<uint64_t>& keys) {
  keys.clear();
  char32_t w0 = 0, w1 = 0;
  std::size_t seen = 0, i = 0;
  keys.reserve(s.size());
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t r = c < 0x80 ? (++i, char32_t{c}) : DecodeRune(s, i);
    if (seen >= 2) keys.push_back(packTrigram(w0, w1, r));
    w0 = w1;
    w1 = r;
    ++seen;
  }
}

// Match's bodies that hold the term outside their head, per thread so that
// concurrent searches share nothing.
thread_local std::vector<int64_t> tlsMatchRest;
thread_local std::vector<const std::vector<uint32_t>*> tlsMatchOthers;

// Most trigram lists besides the rarest that sieve Match's bodies: past a
// few, a list rarely rules out a body the others let through.
constexpr std::size_t kSieveLists = 3;

// Bodies handled per round of AddMany: bounds its scratch space (about
// three words per trigram of the round's bodies).
constexpr std::size_t kBuildChunk = 4096;

}  // namespace

std::vector<std::string> trigramsOf(std::string_view s) {
  std::vector<char32_t> runes = ToRunes(s);
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 2 < runes.size(); ++i) {
    std::string t;
    for (std::size_t k = i; k < i + 3; ++k) AppendUTF8(t, runes[k]);
    out.push_back(std::move(t));
  }
  return out;
}

// Inserts slot into a posting list ordered by id. A trigram repeated in one
// body finds its own slot already there and is indexed once.
void TrigramIndex::insertSorted(std::vector<uint32_t>& list, uint32_t slot) const {
  if (!list.empty() && list.back() == slot) return;
  const int64_t id = ids_[slot];
  // Commands are usually indexed in ascending id order: append.
  if (list.empty() || ids_[list.back()] < id) {
    list.push_back(slot);
    return;
  }
  auto at =
      std::lower_bound(list.begin(), list.end(), id, [this](uint32_t s, int64_t v) { return ids_[s] < v; });
  if (at != list.end() && *at == slot) return;
  list.insert(at, slot);
}

uint32_t TrigramIndex::takeSlot(int64_t id, std::string_view body, std::size_t headBytes) {
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = static_cast<uint32_t>(ids_.size());
    ids_.push_back(0);
    bodies_.emplace_back();
    heads_.push_back(0);
  }
  ids_[slot] = id;
  bodies_[slot] = FoldText(body);
  // Folding may change the byte length of non-ASCII text: measure the head
  // in its folded form.
  const std::string_view head = body.substr(0, std::min(headBytes, body.size()));
  const bool ascii =
      std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  heads_[slot] = static_cast<uint32_t>(ascii ? head.size() : FoldText(head).size());
  slotOf_.emplace(id, slot);
  maxID_ = std::max(maxID_, id);
  return slot;
}

uint32_t TrigramIndex::listFor(uint64_t key) {
  uint32_t n = table_.find(key);
  if (n != detail::IdTable::kNone) return n;
  if (!freeLists_.empty()) {
    n = freeLists_.back();
    freeLists_.pop_back();
  } else {
    n = static_cast<uint32_t>(lists_.size());
    lists_.emplace_back();
  }
  table_.insert(key, n);
  return n;
}

void TrigramIndex::reserve(std::size_t n) {
  slotOf_.reserve(n);
  ids_.reserve(n);
  bodies_.reserve(n);
  heads_.reserve(n);
}

void TrigramIndex::Add(int64_t id, std::string_view body, std::size_t headBytes) {
  if (contains(id)) Remove(id);
  const bool atEnd = id > maxID_;  // then no list holds a larger id
  const uint32_t slot = takeSlot(id, body, headBytes);
  orderedKeys(bodies_[slot], keyScratch_);
  for (uint64_t k : keyScratch_) {
    const uint32_t n = listFor(k);  // may grow lists_
    std::vector<uint32_t>& list = lists_[n];
    // A trigram repeated in this body finds its slot already at the end
    // (atEnd) or in place (insertSorted) and is indexed once.
    if (!atEnd) {
      insertSorted(list, slot);
    } else if (list.empty() || list.back() != slot) {
      list.push_back(slot);
    }
  }
}

void TrigramIndex::Remove(int64_t id) {
  auto it = slotOf_.find(id);
  if (it == slotOf_.end()) return;
  const uint32_t slot = it->second;
  // Trigram keys with repetitions: a repeat finds the slot already gone (or
  // the whole entry erased) and does nothing.
  orderedKeys(bodies_[slot], keyScratch_);
  for (uint64_t k : keyScratch_) {
    uint32_t n = table_.find(k);
    if (n == detail::IdTable::kNone) continue;
    std::vector<uint32_t>& list = lists_[n];
    auto at =
        std::lower_bound(list.begin(), list.end(), id, [this](uint32_t s, int64_t v) { return ids_[s] < v; });
    if (at != list.end() && *at == slot) list.erase(at);
    if (list.empty()) {
      table_.erase(k, n);
      std::vector<uint32_t>().swap(list);
      freeLists_.push_back(n);
    }
  }
  std::string().swap(bodies_[slot]);
  freeSlots_.push_back(slot);
  slotOf_.erase(it);
}

namespace {

// A repeated id (a damaged vault) means "the later body wins".
bool repeatsAnID(std::span<const TrigramIndex::Doc> docs) {
  std::unordered_set<int64_t> seen;
  seen.reserve(docs.size());
  for (const TrigramIndex::Doc& d : docs)
    if (!seen.insert(d.id).second) return true;
  return false;
}

}  // namespace

// One (list, slot) pair per trigram occurrence of a chunk, then the same
// slots grouped by list with a counting pass.
struct TrigramIndex::MergeScratch {
  std::vector<uint32_t> listNo, slots;
  std::vector<uint32_t> grouped;
  std::vector<uint32_t> touched;  // the chunk's lists, in the order of their groups
  std::vector<uint32_t> fill;     // by list: its count, then the end of its group
};

void TrigramIndex::AddMany(std::span<const Doc> docs) {
  if (docs.empty()) return;
  if (repeatsAnID(docs)) {
    // One Add after the other gives the later body.
    for (const Doc& d : docs) Add(d.id, d.body, d.headBytes);
    return;
  }
  std::vector<int64_t> present;
  for (const Doc& d : docs)
    if (contains(d.id)) present.push_back(d.id);
  RemoveMany(present);

  if (risesFromTop(docs)) {
    appendRising(docs);
    return;
  }
  MergeScratch scratch;
  for (std::size_t begin = 0; begin < docs.size(); begin += kBuildChunk)
    mergeChunk(docs.subspan(begin, std::min(kBuildChunk, docs.size() - begin)), scratch);
}

bool TrigramIndex::risesFromTop(std::span<const Doc> docs) const {
  int64_t last = maxID_;
  for (const Doc& d : docs) {
    if (d.id <= last) return false;
    last = d.id;
  }
  return true;
}

void TrigramIndex::appendRising(std::span<const Doc> docs) {
  for (const Doc& d : docs) {
    const uint32_t slot = takeSlot(d.id, d.body, d.headBytes);
    orderedKeys(bodies_[slot], keyScratch_);
    for (uint64_t k : keyScratch_) {
      std::vector<uint32_t>& list = lists_[listFor(k)];
      // A trigram repeated in the body finds its slot already at the end.
      if (list.empty() || list.back() != slot) list.push_back(slot);
    }
  }
}

void TrigramIndex::mergeChunk(std::span<const Doc> docs, MergeScratch& m) {
  m.listNo.clear();
  m.slots.clear();
  for (const Doc& d : docs) {
    const uint32_t slot = takeSlot(d.id, d.body, d.headBytes);
    orderedKeys(bodies_[slot], keyScratch_);
    for (uint64_t k : keyScratch_) {
      m.listNo.push_back(listFor(k));
      m.slots.push_back(slot);
    }
  }
  groupByList(m);
  // Each list is extended once, then its new tail merged into place. A
  // body's entries are adjacent within a group, so a trigram repeated in
  // one body is dropped by comparing with the entry before.
  auto byID = [this](uint32_t a, uint32_t b) { return ids_[a] < ids_[b]; };
  uint32_t from = 0;
  for (uint32_t n : m.touched) {
    const uint32_t to = m.fill[n];
    m.fill[n] = 0;
    std::vector<uint32_t>& list = lists_[n];
    const auto old = static_cast<std::ptrdiff_t>(list.size());
    for (uint32_t i = from; i < to; ++i)
      if (i == from || m.grouped[i] != m.grouped[i - 1]) list.push_back(m.grouped[i]);
    std::sort(list.begin() + old, list.end(), byID);
    std::inplace_merge(list.begin(), list.begin() + old, list.end(), byID);
    from = to;
  }
}

void TrigramIndex::groupByList(MergeScratch& m) const {
  if (m.fill.size() < lists_.size()) m.fill.resize(lists_.size(), 0);
  m.touched.clear();
  for (uint32_t n : m.listNo)
    if (m.fill[n]++ == 0) m.touched.push_back(n);
  uint32_t at = 0;
  for (uint32_t n : m.touched) {
    const uint32_t count = m.fill[n];
    m.fill[n] = at;
    at += count;
  }
  m.grouped.resize(m.listNo.size());
  for (std::size_t i = 0; i < m.listNo.size(); ++i) m.grouped[m.fill[m.listNo[i]]++] = m.slots[i];
  // fill[n] now ends n's group.
}

void TrigramIndex::RemoveMany(std::span<const int64_t> ids) {
  if (ids.size() <= 1) {
    for (int64_t id : ids) Remove(id);
    return;
  }
  auto [gone, slots] = detail::takeSlots(ids, slotOf_, ids_.size());
  if (slots.empty()) return;

  // The distinct lists the removed bodies appear in, each filtered once.
  std::vector<char> seen(lists_.size(), 0);
  std::vector<std::pair<uint64_t, uint32_t>> affected;  // trigram key, list
  for (uint32_t slot : slots) {
    orderedKeys(bodies_[slot], keyScratch_);
    for (uint64_t k : keyScratch_) {
      uint32_t n = table_.find(k);
      if (n == detail::IdTable::kNone || seen[n]) continue;
      seen[n] = 1;
      affected.emplace_back(k, n);
    }
  }
  for (const auto& [k, n] : affected) {
    std::vector<uint32_t>& list = lists_[n];
    std::erase_if(list, [&](uint32_t s) { return gone[s] != 0; });
    if (list.empty()) {
      table_.erase(k, n);
      std::vector<uint32_t>().swap(list);
      freeLists_.push_back(n);
    }
  }
  for (uint32_t slot : slots) {
    std::string().swap(bodies_[slot]);
    freeSlots_.push_back(slot);
  }
}

namespace {

// Whether hay contains needle. Sixteen places are tried at once by the
// needle's first and last byte, and only those where both agree are
// compared in full: a lookup tests bodies by the hundred, and a test at
// every place the first byte occurs cost a fifth of a fragment's search.
bool holds(std::string_view hay, std::string_view needle) {
  const std::size_t n = needle.size();
  if (n < 2) return hay.find(needle) != std::string_view::npos;
  if (hay.size() < n) return false;
  const std::size_t last = hay.size() - n;  // the last place a match can start
  const char* h = hay.data();
  const char* mid = needle.data() + 1;
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i end = _mm_set1_epi8(needle.back());
  std::size_t i = 0;
  for (; i + 15 <= last; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n - 1));
    auto both = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, end))));
    for (; both != 0; both &= both - 1)
      if (std::memcmp(h + i + static_cast<unsigned>(__builtin_ctz(both)) + 1, mid, n - 2) == 0) return true;
  }
  for (; i <= last; ++i)
    if (h[i] == needle.front() && h[i + n - 1] == needle.back() && std::memcmp(h + i + 1, mid, n - 2) == 0)
      return true;
  return false;
}

}  // namespace

std::vector<int64_t> TrigramIndex::Match(std::string_view term, int64_t limit) const {
  std::vector<int64_t> out;
  const std::string folded = FoldText(term);
  std::vector<uint64_t> keys;
  orderedKeys(folded, keys);
  if (keys.empty()) return out;

  // The rarest trigram narrows the most; on equal sizes the earlier one
  // wins. An absent trigram means no body can contain the term.
  const std::vector<uint32_t>* rarest = nullptr;
  std::vector<const std::vector<uint32_t>*>& others = tlsMatchOthers;
  others.clear();
  for (uint64_t k : keys) {
    const std::vector<uint32_t>* p = postingOf(k);
    if (p == nullptr) return out;
    if (std::find(others.begin(), others.end(), p) == others.end()) others.push_back(p);
    if (rarest == nullptr || p->size() < rarest->size()) rarest = p;
  }
  // The other trigrams' lists, rarest first, sieve the bodies before the
  // substring test: a body missing from one cannot hold the term. Each
  // list is read by a cursor that only moves forward (all are in id order).
  std::erase(others, rarest);
  std::sort(others.begin(), others.end(), [](const auto* a, const auto* b) { return a->size() < b->size(); });
  if (others.size() > kSieveLists) others.resize(kSieveLists);
  std::array<std::size_t, kSieveLists> cursor{};
  auto inAllOthers = [&](uint32_t slot) {
    const int64_t id = ids_[slot];
    for (std::size_t n = 0; n < others.size(); ++n) {
      const std::vector<uint32_t>& list = *others[n];
      std::size_t& at = cursor[n];
      // Gallop to the first entry at or above id, then search the step.
      std::size_t step = 1, lo = at;
      while (at < list.size() && ids_[list[at]] < id) {
        lo = at + 1;
        at = std::min(list.size(), at + step);
        step *= 2;
      }
      at = static_cast<std::size_t>(std::lower_bound(list.begin() + static_cast<std::ptrdiff_t>(lo),
                                                     list.begin() + static_cast<std::ptrdiff_t>(at), id,
                                                     [this](uint32_t s, int64_t v) { return ids_[s] < v; }) -
                                    list.begin());
      if (at == list.size() || list[at] != slot) return false;
    }
    return true;
  };

  // Heads first: a command named by the fragment beats one that only
  // mentions it deep in its text. Then the other bodies, in id order. One
  // pass over the postings reads each body once; the other bodies wait in
  // rest until the heads are known.
  const std::size_t cap = limit > 0 ? static_cast<std::size_t>(limit) : rarest->size();
  std::vector<int64_t>& rest = tlsMatchRest;
  rest.clear();
  for (uint32_t slot : *rarest) {
    if (!others.empty() && !inAllOthers(slot)) continue;
    const std::string_view body = bodies_[slot];
    const std::size_t head = heads_[slot];
    if (head >= folded.size() && holds(body.substr(0, head), folded)) {
      out.push_back(ids_[slot]);
      if (out.size() >= cap) return out;
      continue;
    }
    if (rest.size() >= cap) continue;
    // A term of one trigram is in every body of its list.
    if (keys.size() == 1) {
      rest.push_back(ids_[slot]);
      continue;
    }
    // No occurrence lies within the head: the first may still begin in it.
    const std::size_t from = head >= folded.size() ? head - folded.size() + 1 : 0;
    if (from <= body.size() && holds(body.substr(from), folded)) rest.push_back(ids_[slot]);
  }
  const std::size_t more = std::min(rest.size(), cap - out.size());
  out.insert(out.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(more));
  return out;
}

std::optional<std::string_view> TrigramIndex::body(int64_t id) const {
  auto it = slotOf_.find(id);
  if (it == slotOf_.end()) return std::nullopt;
  return std::string_view(bodies_[it->second]);
}

std::size_t TrigramIndex::postingSize(std::string_view trigram) const {
  std::vector<uint64_t> keys;
  orderedKeys(trigram, keys);
  if (keys.size() != 1) return 0;
  const std::vector<uint32_t>* p = postingOf(keys[0]);
  return p == nullptr ? 0 : p->size();
}

const std::vector<uint32_t>* TrigramIndex::postingOf(uint64_t key) const {
  uint32_t n = table_.find(key);
  return n == detail::IdTable::kNone ? nullptr : &lists_[n];
}

}  // namespace qb
