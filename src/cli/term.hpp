// The terminal the picker draws on: raw mode and the alternate screen on
// /dev/tty, restored on every way out (return, error, signal).
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cli/internal.hpp"

namespace qb::cli {

class Terminal {
 public:
  // Fails (with a message for the user) when standard input is not a
  // terminal or the terminal device cannot be opened.
  static Result<std::unique_ptr<Terminal>> Open();
  ~Terminal();  // restores the terminal
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raw mode, alternate screen, bracketed paste; undone by Leave or the
  // destructor.
  Status Enter();
  void Leave();

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  void Write(std::string_view s);

  // Waits for keys; an empty result with resized() set means the window
  // changed size.
  std::vector<Key> Read();
  bool resized() const { return resized_; }

 private:
  Terminal() = default;
  void readSize();

  int fd_ = -1;
  int rows_ = 24, cols_ = 80;
  bool resized_ = false;
  KeyDecoder keys_;
};

}  // namespace qb::cli
