// The sharing listener: the loopback server's handler served a second time,
// over TLS, on every interface.
//
// Invariants: on_ is true exactly while srv_ holds a listener; tlsCfg_, once
// set, is never cleared, so the certificate is prepared at most once per run.
#include "share/share.hpp"

namespace qb {

void Sharer::prepare(int64_t port, std::string dir, http::Handler handler, http::Loop& loop) {
  std::lock_guard lk(mu_);
  port_ = port;
  // A certificate prepared for another directory is not this vault's.
  if (dir != certDir_) tlsCfg_.reset();
  certDir_ = std::move(dir);
  handler_ = std::move(handler);
  loop_ = &loop;
}

Status Sharer::ensureTLS() {
  std::string dir;
  {
    std::lock_guard lk(mu_);
    if (tlsCfg_) return {};
    dir = certDir_;
  }
  // Files may be generated and written here; the state lock stays free so
  // status requests are not held up meanwhile.
  std::lock_guard certLock(certMu_);
  {
    std::lock_guard lk(mu_);
    if (tlsCfg_) return {};  // a concurrent switch-on finished first
  }
  auto files = ensureCert(dir);
  std::lock_guard lk(mu_);
  if (!files) return std::unexpected(files.error());
  tlsCfg_ = std::move(*files);
  return {};
}

Status Sharer::start() {
  std::lock_guard lk(mu_);
  if (on_) return {};
  if (!tlsCfg_) return Err("no certificate available");
  if (!loop_) return Err("sharing is not prepared");
  auto l = http::Listen(*loop_, ":" + std::to_string(port_), handler_, &*tlsCfg_);
  if (!l) return std::unexpected(l.error());
  srv_ = std::move(*l);
  on_ = true;
  return {};
}

void Sharer::stop() {
  std::unique_ptr<http::Listener> srv;
  {
    std::lock_guard lk(mu_);
    srv = std::move(srv_);
    on_ = false;
  }
  if (srv) srv->Close();
  auth_.rotate();
}

bool Sharer::status() {
  std::lock_guard lk(mu_);
  return on_;
}

int64_t Sharer::port() {
  std::lock_guard lk(mu_);
  return port_;
}

std::vector<std::string> Sharer::urls() {
  int64_t p = port();
  std::vector<std::string> out;
  for (const auto& ip : localIPs()) out.push_back("https://" + ip + ":" + std::to_string(p));
  return out;
}

int Sharer::boundPort() {
  std::lock_guard lk(mu_);
  return srv_ ? srv_->Port() : 0;
}

}  // namespace qb
