// File-system steps of the program, behind a narrow seam so tests can make
// any step fail. Error messages read "<op> <path>: <reason>".
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/time.hpp"

namespace qb {

// The operations an atomic write is made of. Real() is the operating system.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // The one rule for making directories: every missing level of dir is
  // created with mode 0700 (never wider, whatever the umask), and after each
  // creation its parent is flushed (SyncDir) so that the new entry survives
  // a crash. Levels that exist are left as they are.
  virtual Status MkdirAll(const std::string& dir);
  // Creates dir/<prefix><random><suffix> exclusively; returns its path and fd.
  virtual Result<std::pair<std::string, int>> CreateTemp(const std::string& dir, std::string_view prefix,
                                                         std::string_view suffix);
  virtual Status Write(int fd, const std::string& path, std::string_view data);
  virtual Status Sync(int fd, const std::string& path);
  virtual Status Close(int fd, const std::string& path);
  virtual Status Chmod(const std::string& path, int mode);
  virtual Status Rename(const std::string& from, const std::string& to);
  virtual Status Remove(const std::string& path);
  virtual Status SyncDir(const std::string& dir);
  static FileOps& Real();
};

// Whole-file read. A missing file is an Error with code ENOENT.
Result<std::string> ReadFile(const std::string& path);
// Reads the file in pieces and hands each to sink, so large files need not be
// held whole; errors as ReadFile.
Status ReadFileChunks(const std::string& path, const std::function<void(std::string_view)>& sink);

std::string DirName(const std::string& path);  // "." when there is no directory part
std::string JoinPath(const std::string& a, const std::string& b);

// Makes dir and its missing parents by FileOps::MkdirAll's rule.
Status MakeDirs(const std::string& dir, FileOps& ops = FileOps::Real());

// Writes data to a new ".quillbox-*.tmp" file beside path (directory made
// by MakeDirs), flushes it, closes it, sets mode 0600, renames it over path
// and flushes the directory. On every failure before the rename the
// temporary file is removed and the old file at path stays as it was. A
// failed directory flush after the rename is an error too (the new file is
// in place, but the rename may not survive a crash), except EINVAL, which
// file systems that cannot flush a directory answer.
Status AtomicWrite(const std::string& path, std::string_view data, FileOps& ops = FileOps::Real());

// Removes the ".quillbox-*.tmp" files in dir whose modification time is
// strictly earlier than now minus one hour. Every failure is ignored.
void SweepTemps(const std::string& dir, Timestamp now);

}  // namespace qb
