// The terminal the picker draws on: /dev/tty in raw mode, on the alternate
// screen or in a few lines below the prompt, restored on every way out
// (return, error, signal).
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "cli/internal.hpp"

namespace qb::cli {

class Terminal {
 public:
  // Fails (with a message for the user) when there is no terminal device to
  // open, or it cannot move the cursor (TERM=dumb). Standard input may be
  // anything: keys are read from the terminal itself.
  static Result<std::unique_ptr<Terminal>> Open();
  ~Terminal();  // restores the terminal
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raw mode only: keys arrive as bytes (Ctrl-C too, so the shell that
  // called us sees no interrupt), nothing drawn yet.
  Status Raw();
  // A line of its own while nothing else is drawn ("starting ...").
  void Note(std::string_view line);
  // Draws from now on: the alternate screen, or, with inlineRows above 0, a
  // region of that many lines below the cursor. Undone by Leave.
  Status Enter(int inlineRows);
  void Leave();

  int rows() const { return inline_ > 0 ? std::min(inline_, rows_) : rows_; }
  int cols() const { return cols_; }
  int screenRows() const { return rows_; }
  bool color() const { return color_; }
  // The escape sequence that puts the cursor at row and col (1-based) of
  // the drawing area; in a region it moves relative to where the last one
  // left it, so sequences must be written in the order they are made.
  std::string MoveTo(int row, int col);
  void Write(std::string_view s);

  // Waits for keys; an empty result with resized() set means the window
  // changed size.
  std::vector<Key> Read();
  bool resized() const { return resized_; }

  // What a request watches while it waits: keys typed meanwhile are kept
  // for Read, and Ctrl-C, Ctrl-G or Esc stop the wait.
  const Interrupt& interrupt() const { return interrupt_; }

 private:
  Terminal() = default;
  void readSize();
  bool drainForInterrupt();

  int fd_ = -1;
  int rows_ = 24, cols_ = 80;
  int inline_ = 0;
  int at_ = 1;  // the cursor's row within the region
  bool drawing_ = false;
  bool color_ = true;
  bool resized_ = false;
  KeyDecoder keys_;
  std::deque<Key> pending_;
  Interrupt interrupt_;
};

}  // namespace qb::cli
