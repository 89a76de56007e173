// A small mutation driver for compilers without libFuzzer: it starts from
// the seed inputs, applies random byte edits, splices and insertions of JSON
// and placeholder tokens, and runs the target until the time budget is spent.
// Sanitizers report what breaks; a crashing input is written to crash-input.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#if defined(__has_include) && __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#endif

// Each round copies a string from the pool, makes one to eight edits and passes the result to the
// target. Some results join the pool, so later rounds build on earlier edits. A failure shows only
// as the death of the process, so the input is first copied to a global that the signal handler
// and the sanitizer callback can reach.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
std::string current;
// True only during the target call, so a death elsewhere, such as a report at exit, writes no
// crash-input.
bool inTarget = false;
// Runs when a sanitizer or a trap ends the process inside the target.
void saveCurrent() {
  if (!inTarget) return;
  // Plain system calls avoid the heap and stdio, which may be damaged by now.
  int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] auto n = ::write(fd, current.data(), current.size());
  ::close(fd);
}
void onFatal(int sig) {
  saveCurrent();
  // Restoring the default action lets the raised signal end the process, so the caller sees the
  // failure instead of this handler running again.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}
}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::vector<std::string> pool = {
      "",
      "{}",
      "[]",
      "{host}",
      "{port:number=22}",
      "{{literal}}",
      "{env:choice=dev|prod}",
      "{token:secret}",
      "ssh {user}@{host} -p {port=22}",
      "{a=",
      "}{",
      "{\"title\":\"t\",\"commandText\":\"ls {dir}\",\"tags\":[\"a\"]}",
      "{\"commands\":[{\"id\":1,\"placeholders\":[{\"name\":\"x\"}],\"createdAt\":\"2024-01-01T00:00:00Z\"}]"
      "}",
      "{\"groups\":null,\"nextGroupId\":9223372036854775807,\"usageEvents\":[{\"occurredAt\":\"x\"}]}",
  };
  // Whole tokens that random bytes would rarely form, such as 1e999, too large for a double, and
  // 9223372036854775808, one past the int64_t maximum.
  const char* tokens[] = {"{",
                          "}",
                          "{{",
                          "}}",
                          ":",
                          "=",
                          "|",
                          "\"",
                          ",",
                          "[",
                          "]",
                          "null",
                          "true",
                          "1e999",
                          "-0",
                          "\\u0000",
                          "\\ud800",
                          "\xff",
                          "\xe2\x80\xa8",
                          "{\"a\":",
                          "9223372036854775808"};
  // The fixed seed repeats the same sequence of inputs on each run; the time budget decides how
  // far it gets.
  std::mt19937_64 rng(12345);
  for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS}) std::signal(sig, onFatal);
#if defined(__has_include) && __has_include(<sanitizer/common_interface_defs.h>)
  // A sanitizer can end the process without raising any of the signals above.
  __sanitizer_set_death_callback(saveCurrent);
#endif
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  unsigned long runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::string s = pool[rng() % pool.size()];
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // Drawn anew for each edit because the length changes. For "abc" it is 0 to 3, where 3 lets
      // insertions append while overwrite and erase do nothing.
      size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 5) {
        case 0:
          if (!s.empty() && pos < s.size()) s[pos] = static_cast<char>(rng());
          break;
        case 1:
          // erase() stops at the end, so a count of 4 at position 2 of "abc" removes only "c".
          if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 4);
          break;
        case 2:
          s.insert(pos, tokens[rng() % std::size(tokens)]);
          break;
        case 3:
          s.insert(pos, pool[rng() % pool.size()]);
          break;
        case 4:
          s.insert(pos, std::string(1 + rng() % 3, static_cast<char>(rng())));
          break;
      }
    }
    // Must come before the flag is set, or a crash could save the previous input.
    current = s;
    inTarget = true;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    inTarget = false;
    // Inputs are kept by chance, one in 16, not for what they reached; the cap limits the pool's
    // growth.
    if (pool.size() < 5000 && rng() % 16 == 0) pool.push_back(s);
    ++runs;
  }
  std::printf("fuzz: %lu inputs in %d s, no failure\n", runs, seconds);
  return 0;
}
