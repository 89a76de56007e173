// POSIX implementation of the file-system seam. Every failure carries the
// errno as its code and reads "<op> <path>: <reason>".
#include "base/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace qb {

namespace {

constexpr std::string_view kTempPrefix = ".quillbox-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr int kDirMode = 0700;
constexpr int kFileMode = 0600;
constexpr int kTempAttempts = 100;      // retries when a random temp name already exists
constexpr size_t kTempRandomBytes = 8;  // 16 hex digits in the name
constexpr int64_t kStaleTempNanos = int64_t(3600) * 1'000'000'000;

std::string reason(int err) { return LowerInitial(std::strerror(err)); }

std::unexpected<Error> pathErr(std::string_view op, const std::string& path, int err) {
  return Err(std::string(op) + " " + path + ": " + reason(err), err);
}

// Lexical clean-up of a slash-separated path: repeated slashes collapse, "."
// elements go, ".." removes the element before it where there is one.
std::string cleanPath(const std::string& p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string el = p.substr(i, j - i);
    i = j + 1;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(el);
      }
      continue;
    }
    parts.push_back(std::move(el));
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

bool isTempName(std::string_view name) {
  return name.size() >= kTempPrefix.size() + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
         name.ends_with(kTempSuffix);
}

}  // namespace

Status FileOps::MkdirAll(const std::string& dir) {
  // Walk up to the deepest level that exists, then create downwards.
  std::vector<std::string> missing;
  std::string cur = cleanPath(dir);
  for (;;) {
    struct stat st;
    if (::stat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return pathErr("mkdir", cur, ENOTDIR);
      break;
    }
    missing.push_back(cur);
    std::string parent = DirName(cur);
    if (parent == cur) break;
    cur = std::move(parent);
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    const std::string& d = *level;
    if (::mkdir(d.c_str(), kDirMode) != 0) {
      int e = errno;
      struct stat st;
      // Someone else may have made it in the meantime; theirs stays as it is.
      if (e == EEXIST && ::stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return pathErr("mkdir", d, e);
    }
    // The umask can only have taken bits away; make it exactly owner-only.
    if (auto st = Chmod(d, kDirMode); !st) return st;
    if (auto st = SyncDir(DirName(d)); !st && st.error().code != EINVAL) return st;
  }
  return {};
}

Result<std::pair<std::string, int>> FileOps::CreateTemp(const std::string& dir, std::string_view prefix,
                                                        std::string_view suffix) {
  std::string base = dir.empty() ? "." : dir;
  int lastErr = EEXIST;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    uint8_t rnd[kTempRandomBytes];
    if (auto st = RandomBytes(rnd, sizeof rnd); !st) return std::unexpected(st.error());
    std::string path = JoinPath(base, std::string(prefix) + HexLower(rnd, sizeof rnd) + std::string(suffix));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) return std::pair{path, fd};
    lastErr = errno;
    if (lastErr != EEXIST) break;
  }
  return pathErr("open", JoinPath(base, std::string(prefix) + "*" + std::string(suffix)), lastErr);
}

Status FileOps::Write(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathErr("write", path, errno);
    }
    data.remove_prefix(size_t(n));
  }
  return {};
}

Status FileOps::Sync(int fd, const std::string& path) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return pathErr("sync", path, errno);
  }
  return {};
}

Status FileOps::Close(int fd, const std::string& path) {
  // A close interrupted by a signal has still released the descriptor on
  // Linux; retrying could close someone else's, so EINTR is not retried.
  if (::close(fd) != 0) return pathErr("close", path, errno);
  return {};
}

Status FileOps::Chmod(const std::string& path, int mode) {
  if (::chmod(path.c_str(), mode_t(mode)) != 0) return pathErr("chmod", path, errno);
  return {};
}

Status FileOps::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    int e = errno;
    return Err("rename " + from + " " + to + ": " + reason(e), e);
  }
  return {};
}

Status FileOps::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return pathErr("remove", path, errno);
  return {};
}

Status FileOps::SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pathErr("open", dir, errno);
  Status st = Sync(fd, dir);
  ::close(fd);
  return st;
}

FileOps& FileOps::Real() {
  static FileOps real;
  return real;
}

Status ReadFileChunks(const std::string& path, const std::function<void(std::string_view)>& sink) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathErr("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return pathErr("read", path, e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return pathErr("read", path, EISDIR);
  }
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return pathErr("read", path, e);
    }
    if (n == 0) break;
    sink(std::string_view(buf.data(), size_t(n)));
  }
  ::close(fd);
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  std::string out;
  std::error_code ec;
  if (auto size = std::filesystem::file_size(path, ec); !ec) out.reserve(size);
  auto st = ReadFileChunks(path, [&](std::string_view piece) { out.append(piece); });
  if (!st) return std::unexpected(st.error());
  return out;
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

std::string JoinPath(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(a + "/" + b);
}

Status MakeDirs(const std::string& dir, FileOps& ops) { return ops.MkdirAll(dir); }

Status AtomicWrite(const std::string& path, std::string_view data, FileOps& ops) {
  std::string dir = DirName(path);
  if (auto st = MakeDirs(dir, ops); !st) return st;
  auto created = ops.CreateTemp(dir, kTempPrefix, kTempSuffix);
  if (!created) return std::unexpected(created.error());
  auto [tmp, fd] = *created;

  // Until the rename succeeds, every way out removes the temporary file.
  auto fail = [&](const Error& e) -> Status {
    (void)ops.Remove(tmp);
    return std::unexpected(e);
  };
  if (auto st = ops.Write(fd, tmp, data); !st) {
    (void)ops.Close(fd, tmp);
    return fail(st.error());
  }
  if (auto st = ops.Sync(fd, tmp); !st) {
    (void)ops.Close(fd, tmp);
    return fail(st.error());
  }
  if (auto st = ops.Close(fd, tmp); !st) return fail(st.error());
  if (auto st = ops.Chmod(tmp, kFileMode); !st) return fail(st.error());
  if (auto st = ops.Rename(tmp, path); !st) return fail(st.error());

  // The new file is in place, but only a flushed directory makes the rename
  // itself survive a crash; a caller told "saved" must be able to rely on
  // that. File systems that cannot flush a directory say EINVAL; there is
  // nothing more to be done, so that is not a failure.
  if (auto st = ops.SyncDir(dir); !st && st.error().code != EINVAL)
    return Err(st.error().message + " (the new file is in place, but its rename may not be durable)",
               st.error().code);
  return {};
}

void SweepTemps(const std::string& dir, Timestamp now) {
  std::string base = dir.empty() ? "." : dir;
  DIR* d = ::opendir(base.c_str());
  if (d == nullptr) return;
  const int64_t cutoff = now.unixNanos - kStaleTempNanos;
  std::vector<std::string> stale;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (!isTempName(name)) continue;
    std::string full = JoinPath(base, std::string(name));
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    int64_t mtime = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    if (mtime < cutoff) stale.push_back(std::move(full));
  }
  ::closedir(d);
  // unlink never removes a directory, so a directory with a matching name
  // stays; every other failure is ignored too.
  for (const auto& p : stale) ::unlink(p.c_str());
}

}  // namespace qb
