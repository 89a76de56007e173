// Usage history, frecency and remembered placeholder values.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "base/text.hpp"
#include "store/store.hpp"

namespace qb {

double usageWeight(std::string_view type) {
  if (type == "copy") return 1.0;
  if (type == "fill") return 1.2;
  if (type == "view") return 0.3;
  if (type == "share") return 0.5;
  if (type == "export") return 0.1;
  return 0;
}

double decayed(const std::optional<Timestamp>& lastUse, const Timestamp& now, double stored) {
  if (!lastUse) return 0;
  // Whole milliseconds, the fraction dropped toward zero.
  int64_t ageMillis = std::chrono::duration_cast<std::chrono::milliseconds>(now.Sub(*lastUse)).count();
  if (ageMillis < 0) ageMillis = 0;
  return stored * std::pow(0.5, static_cast<double>(ageMillis) / kFrecencyHalfLifeMillis);
}

namespace {

bool countsAsCopy(std::string_view type) { return type == "copy" || type == "fill"; }

// A command whose text or stored metadata has a secret placeholder must not
// leave its filled-in text in the history. The stored flag is sticky (a
// placeholder once secret stays secret); the text is checked as well so a
// vault whose metadata lags its text cannot leak either.
bool hasSecret(const Command& c) {
  for (const Placeholder& p : c.Placeholders)
    if (p.IsSecret) return true;
  for (const ParsedPlaceholder& p : ParsePlaceholders(c.Text))
    if (p.IsSecret) return true;
  return false;
}

}  // namespace

Status Store::RecordUsage(int64_t id, std::string_view type, std::string_view resolved) {
  std::unique_lock lk(mu_);
  auto found = liveCommandLocked(id);
  if (!found) return std::unexpected(found.error());
  Command* c = *found;
  Timestamp now = Now();
  c->FrecencyScore = decayed(c->LastUsedAt, now, c->FrecencyScore) + usageWeight(type);
  ++c->UseCount;
  if (countsAsCopy(type)) ++c->CopyCount;
  c->LastUsedAt = now;

  UsageEvent e;
  e.ID = v_.NextEventID++;
  e.CommandID = id;
  e.EventType = std::string(type);
  e.OccurredAt = now;
  if (!hasSecret(*c)) e.Resolved = std::string(resolved);
  v_.Events.push_back(std::move(e));
  pruneEventsLocked(now);
  touchLocked();
  return {};
}

void Store::pruneEventsLocked(const Timestamp& now) {
  // UTC has no daylight saving, so 365 calendar days are 365 × 24 hours.
  const Timestamp cutoff = now.Add(-std::chrono::hours(24) * kEventRetentionDays);
  std::unordered_map<int64_t, int64_t> perCommand;
  std::vector<bool> keep(v_.Events.size(), false);
  size_t kept = 0;
  for (size_t i = v_.Events.size(); i-- > 0;) {
    const UsageEvent& e = v_.Events[i];
    if (e.OccurredAt < cutoff) continue;
    int64_t& n = perCommand[e.CommandID];
    if (n >= kMaxEventsPerCommand) continue;
    ++n;
    keep[i] = true;
    ++kept;
  }
  if (kept == v_.Events.size()) return;
  std::vector<UsageEvent> next;
  next.reserve(kept);
  for (size_t i = 0; i < v_.Events.size(); ++i)
    if (keep[i]) next.push_back(std::move(v_.Events[i]));
  v_.Events = std::move(next);
}

void Store::RememberValues(int64_t id, const PlaceholderValues& values) {
  std::unique_lock lk(mu_);
  Command* c = commandLocked(id);
  if (!c) return;
  std::vector<std::string> secretInText;
  for (const ParsedPlaceholder& pp : ParsePlaceholders(c->Text))
    if (pp.IsSecret) secretInText.push_back(pp.Name);
  for (Placeholder& p : c->Placeholders) {
    if (p.IsSecret || !p.RememberLast) continue;
    if (std::find(secretInText.begin(), secretInText.end(), p.Name) != secretInText.end()) continue;
    auto it = values.find(p.Name);
    if (it == values.end() || IsBlank(it->second)) continue;
    const std::string& value = it->second;
    std::vector<std::string> list{value};
    for (const std::string& old : p.RecentValues) {
      if (list.size() >= kMaxRecentValues) break;
      if (old != value) list.push_back(old);
    }
    p.RecentValues = std::move(list);
  }
  touchLocked();
}

}  // namespace qb
