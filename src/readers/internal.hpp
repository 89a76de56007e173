// What the readers share: walking lines with their numbers, the checks every
// text file passes, placeholder names and conversion, and the builder that
// masks secrets and collects a plan.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/readers.hpp"

namespace qb::readers {

// Lines split at "\n" with a trailing "\r" removed, numbered from 1.
class Lines {
 public:
  explicit Lines(std::string_view text) : t_(text) {}
  bool Next(std::string_view& line) {
    if (pos_ >= t_.size()) return false;
    size_t end = t_.find('\n', pos_);
    if (end == std::string_view::npos) end = t_.size();
    line = t_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    ++number_;
    return true;
  }
  int64_t Number() const { return number_; }

 private:
  std::string_view t_;
  size_t pos_ = 0;
  int64_t number_ = 0;
};

// "line L, column C: what" (column counts characters from 1).
Error At(int64_t line, int64_t column, std::string_view what);
// The column of byte offset i of line, in characters from 1.
int64_t ColumnOf(std::string_view line, size_t i);

// Text files must be UTF-8 without NUL bytes; the error names where the
// first offending byte is.
Status CheckText(std::string_view bytes);
// A file starting with a UTF-8 byte order mark, without it.
std::string_view WithoutBOM(std::string_view bytes);

// A name in any other syntax as a placeholder name: letters, digits, '_' and
// '-' kept, runs of anything else as one '_', a leading digit or '-' behind a
// '_'; "value" when nothing is left.
std::string PlaceholderName(std::string_view raw);

// What a converted parameter becomes at its first occurrence.
struct Param {
  std::string name;
  std::string defaultValue;          // empty: none
  std::vector<std::string> choices;  // a choice placeholder when not empty
};
// The placeholder text for a parameter's first occurrence; a default or a
// choice the syntax cannot hold is left out and described in note instead.
std::string PlaceholderText(const Param& p, std::string& note);

// Replaces <name> parameters (the syntax of snippet files and cheat sheets)
// by placeholders; withDefaults also reads <name=default> and choice lists.
// The first occurrence of a name carries its default or choices; extra, by
// name, adds choices learnt elsewhere (cheat sheets' suggestion lines).
// Notes about what could not be kept are appended to notes, one a line.
std::string ConvertAngleParams(std::string_view text, bool withDefaults, std::string& notes,
                               const std::vector<Param>& extra = {});
// The names of the <name> parameters of a text, in order, each once.
std::vector<std::string> AngleParamNames(std::string_view text);

// One command as a reader sees it, before secrets are masked.
struct RawCommand {
  std::string title;
  std::string text;
  std::string desc;
  std::string example;
  std::string notes;
  std::vector<std::string> tags;
  std::string shell;
  std::string source;
  int64_t line = 0;
  int64_t uses = 0;
  std::optional<int64_t> lastUsedMs;
  double frecency = 0;
};

class PlanBuilder {
 public:
  PlanBuilder(std::string_view format, const ReadOptions& o);
  // Masks the command's secrets and adds it (a blank text is kept too: the
  // import reports it as empty).
  void Add(RawCommand c);
  // Adds a command whose secrets were masked already.
  void AddMasked(RawCommand c, std::vector<MaskedSecret> masked);
  void Skip(int64_t line, std::string_view text, std::string reason);
  void Warn(std::string w) { plan_.warnings.push_back(std::move(w)); }
  ImportPlan Take() { return std::move(plan_); }

 private:
  ImportPlan plan_;
  std::string source_;
  std::optional<std::string> group_;
};

// The readers; each reads one whole file.
Status ReadToml(std::string_view bytes, PlanBuilder& b);
Status ReadCheat(std::string_view bytes, PlanBuilder& b);
Status ReadMarkdown(std::string_view bytes, PlanBuilder& b);
Status ReadHistory(std::string_view format, std::string_view bytes, const ReadOptions& o, PlanBuilder& b);

}  // namespace qb::readers
