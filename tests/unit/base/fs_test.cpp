/*
 * Tests the file layer against a real scratch directory: atomic replacement of a file, making
 * directories, reading, path handling and the sweep of old temporaries. AtomicWrite takes its
 * system calls from a FileOps object, so FailingOps can break one step or record the directory
 * flushes while the rest really happens. After each failure the tests look at the disk for what
 * was left behind, as well as at the error returned.
 */
#include "base/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qb {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters in place, so it needs a string of our
    // own that it may change.
    std::string tmpl = (fs::temp_directory_path() / "qbfs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& data) const {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  // Names of the temporaries still lying in dir_. An empty list after a write, good or failed,
  // shows that it cleaned up.
  std::vector<std::string> temps() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      if (n.starts_with(".quillbox-") && n.ends_with(".tmp")) out.push_back(n);
    }
    return out;
  }
  // Gives -1 for a path that cannot be examined, which no expected mode equals, so a missing file
  // fails the comparison.
  static int mode(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  }
  std::string dir_;
};

// The real file system, except that one chosen step fails.
class FailingOps : public FileOps {
 public:
  // The step is matched by name. A name that no method asks for, such as "none", makes nothing
  // fail and leaves a plain recorder of flushes.
  explicit FailingOps(std::string step) : step_(std::move(step)) {}
  Status MkdirAll(const std::string& d) override { return fail("mkdir") ? injected() : FileOps::MkdirAll(d); }
  Result<std::pair<std::string, int>> CreateTemp(const std::string& d, std::string_view p,
                                                 std::string_view s) override {
    if (fail("create")) return injected();
    auto r = FileOps::CreateTemp(d, p, s);
    // Remembered so that Close can tell whether it was given the descriptor of the temporary.
    if (r) fd_ = r->second;
    return r;
  }
  Status Write(int fd, const std::string& p, std::string_view data) override {
    return fail("write") ? injected() : FileOps::Write(fd, p, data);
  }
  Status Sync(int fd, const std::string& p) override {
    return fail("sync") ? injected() : FileOps::Sync(fd, p);
  }
  Status Close(int fd, const std::string& p) override {
    closed_ = fd == fd_;
    // A failing close still releases the descriptor, as the system call does.
    auto st = FileOps::Close(fd, p);
    return fail("close") ? injected() : st;
  }
  Status Chmod(const std::string& p, int m) override {
    return fail("chmod") ? injected() : FileOps::Chmod(p, m);
  }
  Status Rename(const std::string& a, const std::string& b) override {
    return fail("rename") ? injected() : FileOps::Rename(a, b);
  }
  Status SyncDir(const std::string& d) override {
    // Recorded before the outcome is decided, so a flush that fails is counted too.
    synced.push_back(d);
    return fail("syncdir") ? injected() : FileOps::SyncDir(d);
  }

  bool closed() const { return closed_; }
  int code = EIO;                   // the errno an injected failure carries
  std::vector<std::string> synced;  // directories flushed, in order

 private:
  bool fail(const char* step) const { return step_ == step; }
  std::unexpected<Error> injected() const { return Err(step_ + " failed on purpose", code); }
  std::string step_;
  int fd_ = -1;
  bool closed_ = false;
};

TEST_F(TempDir, AtomicWriteReplacesTheFileWithAnOwnerOnlyOne) {
  // The old file is made readable by others on purpose: finding 0600 afterwards shows that its
  // mode was not carried over.
  put("vault.json", "old");
  ::chmod(path("vault.json").c_str(), 0644);
  ASSERT_TRUE(AtomicWrite(path("vault.json"), "new contents").has_value());
  EXPECT_EQ(*ReadFile(path("vault.json")), "new contents");
  EXPECT_EQ(mode(path("vault.json")), 0600);
  EXPECT_TRUE(temps().empty());
}

TEST_F(TempDir, NewDirectoriesAreOwnerOnlyAtEveryLevelAndTheirParentsFlushed) {
  // With no umask to narrow it, a directory made 0755 first would show.
  mode_t old = ::umask(0);
  FailingOps ops("none");
  std::string target = path("a/b/c/vault.json");
  // The length is given because the text holds a NUL byte, at which a C string would end.
  auto st = AtomicWrite(target, std::string("x\0y", 3), ops);
  ::umask(old);
  ASSERT_TRUE(st.has_value()) << st.error().message;
  EXPECT_EQ(*ReadFile(target), std::string("x\0y", 3));
  for (const char* level : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode(path(level)), 0700) << level;
  // Each new entry's parent, top down, then the file's own directory after
  // the rename.
  const std::vector<std::string> want = {dir_, path("a"), path("a/b"), path("a/b/c")};
  EXPECT_EQ(ops.synced, want);
  // A level that already exists keeps its mode.
  ::chmod(path("a").c_str(), 0750);
  ASSERT_TRUE(MakeDirs(path("a/d")).has_value());
  EXPECT_EQ(mode(path("a")), 0750);
  EXPECT_EQ(mode(path("a/d")), 0700);
}

TEST_F(TempDir, FailedDirectoryFlushIsReportedExceptWhereFlushingIsUnsupported) {
  {
    SCOPED_TRACE("after the rename");
    put("vault.json", "old");
    // The directory exists already, so the one flush that can fail is the one after the rename. By
    // then the new contents are in place, and the message has to say so.
    FailingOps ops("syncdir");
    auto st = AtomicWrite(path("vault.json"), "new", ops);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message,
              "syncdir failed on purpose (the new file is in place, but its rename may not be durable)");
    EXPECT_EQ(st.error().code, EIO);
    EXPECT_EQ(*ReadFile(path("vault.json")), "new");
    EXPECT_TRUE(temps().empty());
  }
  {
    SCOPED_TRACE("after making a directory");
    // Here the folder is missing, and the flush of its parent fails before any file is written, so
    // the message carries no remark about a rename.
    FailingOps ops("syncdir");
    auto st = AtomicWrite(path("fresh/vault.json"), "new", ops);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message, "syncdir failed on purpose");
  }
  {
    SCOPED_TRACE("EINVAL: the file system cannot flush a directory");
    FailingOps ops("syncdir");
    ops.code = EINVAL;
    auto st = AtomicWrite(path("other/vault.json"), "newer", ops);
    ASSERT_TRUE(st.has_value()) << st.error().message;
    EXPECT_EQ(*ReadFile(path("other/vault.json")), "newer");
    // One flush for the parent of the new folder and one for the folder after the rename. The
    // first EINVAL did not stop the second from being tried.
    EXPECT_EQ(ops.synced.size(), 2u);
  }
}

TEST_F(TempDir, EveryFailingStepLeavesTheOldFileAndNoTemporary) {
  // The directory flush is left out because it comes after the rename, when the old file has
  // already been replaced.
  for (const char* step : {"mkdir", "create", "write", "sync", "close", "chmod", "rename"}) {
    SCOPED_TRACE(step);
    // Written afresh each round, so that no step is judged by what the one before it left.
    put("vault.json", "old");
    FailingOps ops(step);
    auto st = AtomicWrite(path("vault.json"), "new", ops);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message, std::string(step) + " failed on purpose");
    EXPECT_EQ(st.error().code, EIO);
    EXPECT_EQ(*ReadFile(path("vault.json")), "old");
    EXPECT_TRUE(temps().empty());
    // These two steps fail while the temporary is open, so the error path has to close it or the
    // descriptor would leak.
    if (std::string(step) == "write" || std::string(step) == "sync") {
      EXPECT_TRUE(ops.closed());
    }
  }
}

TEST_F(TempDir, RealRenameFailureCleansUp) {
  // Renaming a file over a non-empty directory fails in the kernel.
  fs::create_directories(path("vault.json/inside"));
  auto st = AtomicWrite(path("vault.json"), "data");
  ASSERT_FALSE(st.has_value());
  // The message names the temporary, which sits in the same directory as its target. That keeps
  // the rename within one file system, as an atomic one needs.
  EXPECT_TRUE(st.error().message.starts_with("rename " + dir_ + "/.quillbox-")) << st.error().message;
  EXPECT_NE(st.error().code, 0);
  EXPECT_TRUE(temps().empty());
  EXPECT_TRUE(fs::is_directory(path("vault.json/inside")));
}

TEST_F(TempDir, MkdirThroughAFileFails) {
  put("plain", "x");
  auto st = AtomicWrite(path("plain/vault.json"), "data");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "mkdir " + path("plain") + ": not a directory");
  EXPECT_EQ(st.error().code, ENOTDIR);
}

TEST_F(TempDir, ReadFileErrors) {
  // Large enough that a reader stopping after one small block would come back short.
  put("f", std::string(200'000, 'z'));
  EXPECT_EQ(ReadFile(path("f"))->size(), 200'000u);

  auto missing = ReadFile(path("nope.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().message, "open " + path("nope.json") + ": no such file or directory");

  // On Linux a directory can be opened for reading and the failure comes with the first read, so
  // the message starts with read and not open.
  auto dir = ReadFile(dir_);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().code, EISDIR);
  EXPECT_EQ(dir.error().message, "read " + dir_ + ": is a directory");

  // The parent is a plain file, which gives ENOTDIR and not the ENOENT of a missing name.
  auto under = ReadFile(path("f/x"));
  ASSERT_FALSE(under.has_value());
  EXPECT_EQ(under.error().code, ENOTDIR);
}

TEST(Paths, DirNameAndJoinPath) {
  // The result is also tidied: double slashes and single dots vanish. A trailing slash counts as
  // an empty last name, so a/b/ gives a/b and not a.
  const std::pair<const char*, const char*> dirs[] = {
      {"/home/u/.quillbox/vault.json", "/home/u/.quillbox"},
      {"vault.json", "."},
      {"", "."},
      {"/vault.json", "/"},
      {"a/b/", "a/b"},
      {"a//b/./c", "a/b"},
      {"../x", ".."},
  };
  for (const auto& [in, want] : dirs) EXPECT_EQ(DirName(in), want) << in;

  EXPECT_EQ(JoinPath("/home/u", ".quillbox/vault.json"), "/home/u/.quillbox/vault.json");
  EXPECT_EQ(JoinPath("/home/u/", "x"), "/home/u/x");
  EXPECT_EQ(JoinPath(".", "x"), "x");
  // The two dots cancel the a before them, leaving b.
  EXPECT_EQ(JoinPath("a", "../b"), "b");
  EXPECT_EQ(JoinPath("", "x"), "x");
  EXPECT_EQ(JoinPath("", ""), "");
}

// Adds a fixed clock to the scratch directory. File times and the moment of the sweep both derive
// from kNow, so ages are exact and do not depend on how fast the test runs.
class Sweep : public TempDir {
 protected:
  static constexpr int64_t kNow = 1'700'000'000;  // seconds
  void age(const std::string& name, int64_t secondsAgo) const {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = kNow - secondsAgo;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  // Nanoseconds: 1.7 billion seconds become 1.7e18, which still fits a signed 64-bit number (about
  // 9.2e18).
  static Timestamp now() { return Timestamp{kNow * 1'000'000'000, 0}; }
};

TEST_F(Sweep, RemovesOnlyStaleMatchingTemporaries) {
  // The limit is one hour and the name must match from start to end, case included. The names that
  // do not match are five hours old, so it cannot be their age that saves them.
  const struct {
    const char* name;
    int64_t ageSeconds;
    bool survives;
  } files[] = {
      {".quillbox-abc123.tmp", 2 * 3600, false},
      {".quillbox-.tmp", 2 * 3600, false},  // the star may be empty
      {".quillbox-fresh.tmp", 10 * 60, true},
      {".quillbox-edge.tmp", 3600, true},  // exactly one hour: not strictly earlier
      {"vault.json.tmp", 5 * 3600, true},
      {"vault.json", 5 * 3600, true},
      {"x.quillbox-a.tmp", 5 * 3600, true},
      {".quillbox-a.tmp.bak", 5 * 3600, true},
      {".quillbox-a.TMP", 5 * 3600, true},
  };
  for (const auto& f : files) {
    put(f.name, "x");
    age(f.name, f.ageSeconds);
  }
  // A matching directory and a matching file one level down are not touched.
  fs::create_directories(path(".quillbox-dir.tmp"));
  // Made old like the files, so that being a directory is the reason it stays.
  age(".quillbox-dir.tmp", 5 * 3600);
  fs::create_directories(path("sub"));
  put("sub/.quillbox-deep.tmp", "x");
  age("sub/.quillbox-deep.tmp", 5 * 3600);

  SweepTemps(dir_, now());

  for (const auto& f : files) EXPECT_EQ(fs::exists(path(f.name)), f.survives) << f.name;
  EXPECT_TRUE(fs::is_directory(path(".quillbox-dir.tmp")));
  EXPECT_TRUE(fs::exists(path("sub/.quillbox-deep.tmp")));
}

TEST_F(Sweep, MissingDirectoryIsIgnored) {
  SweepTemps(path("does/not/exist"), now());  // must simply return
  // Old enough to be removed, so its survival shows that a sweep of a missing directory does not
  // stray into an existing one above it.
  put(".quillbox-old.tmp", "x");
  age(".quillbox-old.tmp", 3 * 3600);
  SweepTemps(path("does/not/exist"), now());
  EXPECT_TRUE(fs::exists(path(".quillbox-old.tmp")));
}

}  // namespace
}  // namespace qb
