// The program's event loop: one io_context run by a small pool of threads,
// serving both listeners and all timers. Callers see no Asio types.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "http/http.hpp"

namespace qb::http {

class Timer {
 public:
  virtual ~Timer() = default;
  virtual void Cancel() = 0;  // the callback does not run if it has not started
};

class Loop {
 public:
  explicit Loop(int threads = 4);
  ~Loop();  // stops and joins
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void Stop();  // stops the threads; pending timers never run
  // Runs fn once after d, on a loop thread.
  std::shared_ptr<Timer> After(std::chrono::nanoseconds d, std::function<void()> fn);
  void Post(std::function<void()> fn);
  void* Native();  // boost::asio::io_context*, for the listener implementation

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct TlsFiles {
  std::string certFile;  // PEM certificate
  std::string keyFile;   // PEM private key
};

// Time allowed to read a request's headers; no other time-out applies.
constexpr std::chrono::seconds kHeaderTimeout{10};

// A listener lives on its loop and must be destroyed before the loop is;
// destroying it closes it.
class Listener {
 public:
  virtual ~Listener() = default;
  // Closes the listening socket and every open connection at once.
  virtual void Close() = 0;
  virtual int Port() const = 0;  // the bound port (useful after binding port 0)
};

// Listens on "host:port" or "[v6]:port" and serves h on the loop. With tls,
// connections speak TLS 1.2 or newer only. Errors carry the system's text.
Result<std::unique_ptr<Listener>> Listen(Loop& loop, const std::string& address, Handler h,
                                         const TlsFiles* tls = nullptr);

}  // namespace qb::http
