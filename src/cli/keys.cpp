// Terminal input bytes to keys: control characters, CSI and SS3 sequences,
// bracketed paste, and UTF-8 text.
#include "cli/internal.hpp"

namespace qb::cli {

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

Key key(Key::Kind k) { return Key{k, {}}; }

// Length of a complete CSI sequence at the start of s (s[0..1] == ESC '['),
// 0 when it is not complete yet.
size_t csiLength(std::string_view s) {
  for (size_t i = 2; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x40 && c <= 0x7E) return i + 1;
  }
  return 0;
}

Key csiKey(std::string_view seq) {
  char final = seq.back();
  std::string_view params = seq.substr(2, seq.size() - 3);
  switch (final) {
    case 'A':
      return key(Key::Up);
    case 'B':
      return key(Key::Down);
    // With a modifier (Ctrl or Alt: "1;5", "1;3"), the arrows move by words.
    case 'C':
      return key(params.empty() ? Key::Right : Key::WordRight);
    case 'D':
      return key(params.empty() ? Key::Left : Key::WordLeft);
    case 'H':
      return key(Key::Home);
    case 'F':
      return key(Key::End);
    case 'Z':
      return key(Key::Up);  // Shift-Tab
    case '~': {
      std::string_view n = params.substr(0, params.find(';'));
      if (n == "1" || n == "7") return key(Key::Home);
      if (n == "4" || n == "8") return key(Key::End);
      if (n == "3") return key(Key::Delete);
      if (n == "5") return key(Key::PageUp);
      if (n == "6") return key(Key::PageDown);
      return key(Key::Other);
    }
    default:
      return key(Key::Other);
  }
}

size_t utf8Length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::optional<Key> KeyDecoder::Next() {
  if (pasting_) {
    size_t end = buf_.find(kPasteEnd);
    if (end == std::string::npos) {
      // Keep a possible partial end marker for the next read.
      size_t keep = std::min(buf_.size(), kPasteEnd.size() - 1);
      paste_.append(buf_, 0, buf_.size() - keep);
      buf_.erase(0, buf_.size() - keep);
      return std::nullopt;
    }
    paste_.append(buf_, 0, end);
    buf_.erase(0, end + kPasteEnd.size());
    pasting_ = false;
    // A pasted line break must not pick: it becomes a space.
    Key k{Key::Text, {}};
    for (char c : paste_) k.text += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    paste_.clear();
    k.text = Printable(k.text, false);
    if (k.text.empty()) return key(Key::Other);
    return k;
  }
  if (buf_.empty()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(buf_[0]);
  auto take = [&](size_t n, Key k) {
    buf_.erase(0, n);
    return std::optional<Key>(std::move(k));
  };
  if (c == 0x1b) {
    if (buf_.size() == 1) return std::nullopt;  // Escape, or the start of a sequence
    if (buf_[1] == '[') {
      if (buf_.compare(0, kPasteStart.size(), kPasteStart) == 0) {
        buf_.erase(0, kPasteStart.size());
        pasting_ = true;
        return Next();
      }
      size_t n = csiLength(buf_);
      if (n == 0) return std::nullopt;
      Key k = csiKey(std::string_view(buf_).substr(0, n));
      return take(n, k);
    }
    if (buf_[1] == 'O') {
      if (buf_.size() < 3) return std::nullopt;
      char f = buf_[2];
      Key::Kind kind = f == 'A'   ? Key::Up
                       : f == 'B' ? Key::Down
                       : f == 'C' ? Key::Right
                       : f == 'D' ? Key::Left
                       : f == 'H' ? Key::Home
                       : f == 'F' ? Key::End
                                  : Key::Other;
      return take(3, key(kind));
    }
    // Alt with a key arrives as Escape and the key: the word keys of line
    // editors. Any other Alt key is ignored rather than read as Escape,
    // which would leave the picker and lose the query.
    switch (buf_[1]) {
      case 'b':
      case 'B':
        return take(2, key(Key::WordLeft));
      case 'f':
      case 'F':
        return take(2, key(Key::WordRight));
      case 'd':
      case 'D':
        return take(2, key(Key::KillWordAhead));
      case 'p':
      case 'P':
        return take(2, key(Key::Preview));
      case 0x7F:
      case 0x08:
        return take(2, key(Key::KillWordBack));
      case 0x1b:
        return take(1, key(Key::Escape));  // Escape pressed twice
      default:
        break;
    }
    if (static_cast<unsigned char>(buf_[1]) >= 0x20 && static_cast<unsigned char>(buf_[1]) < 0x7F)
      return take(2, key(Key::Other));
    return take(1, key(Key::Escape));
  }
  switch (c) {
    case '\r':
      return take(1, key(Key::Enter));
    case '\n':
      return take(1, key(Key::Down));  // Ctrl-J; Enter sends a carriage return in raw mode
    case 0x03:
      return take(1, key(Key::CtrlC));
    case 0x07:
      return take(1, key(Key::Escape));  // Ctrl-G, the binding's own key, leaves too
    case 0x7F:
    case 0x08:
      return take(1, key(Key::Backspace));
    case 0x01:
      return take(1, key(Key::Home));
    case 0x05:
      return take(1, key(Key::End));
    case 0x02:
      return take(1, key(Key::Left));
    case 0x06:
      return take(1, key(Key::Right));
    case 0x0E:
      return take(1, key(Key::Down));
    case 0x10:
      return take(1, key(Key::Up));
    case 0x09:
      return take(1, key(Key::Tab));
    case 0x15:
      return take(1, key(Key::KillLine));
    case 0x17:
      return take(1, key(Key::KillWord));
    case 0x0B:
      return take(1, key(Key::KillToEnd));
    case 0x19:
      return take(1, key(Key::Yank));
    case 0x1F:
      return take(1, key(Key::Preview));  // Ctrl-/
    case 0x04:
      return take(1, key(Key::Delete));
    default:
      break;
  }
  if (c < 0x20) return take(1, key(Key::Other));
  // A run of text up to the next control byte, whole UTF-8 sequences only.
  size_t n = 0;
  while (n < buf_.size()) {
    unsigned char b = static_cast<unsigned char>(buf_[n]);
    if (b < 0x20 || b == 0x7F) break;
    size_t len = utf8Length(b);
    if (n + len > buf_.size()) {
      if (n == 0) return std::nullopt;  // wait for the rest of the character
      break;
    }
    n += len;
  }
  Key k{Key::Text, Printable(std::string_view(buf_).substr(0, n), false)};
  return take(n, k);
}

std::vector<Key> KeyDecoder::Flush() {
  std::vector<Key> out;
  while (auto k = Next()) out.push_back(std::move(*k));
  if (pasting_) return out;  // a paste continues across reads
  if (!buf_.empty()) {
    if (buf_[0] == 0x1b) {
      out.push_back(key(Key::Escape));
      buf_.erase(0, 1);
    } else {
      out.push_back(Key{Key::Text, Printable(buf_, false)});
      buf_.clear();
    }
    while (auto k = Next()) out.push_back(std::move(*k));
    if (!buf_.empty() && buf_[0] == 0x1b && buf_.size() == 1) {
      out.push_back(key(Key::Escape));
      buf_.clear();
    }
  }
  return out;
}

}  // namespace qb::cli
