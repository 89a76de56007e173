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
  virtual Status MkdirAll(const std::string& dir, int mode);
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

// Writes data to a new ".quillbox-*.tmp" file beside path (directory made
// with mode 0700), flushes it, closes it, sets mode 0600, renames it over
// path and flushes the directory. On every failure the temporary file is
// removed and the old file at path stays as it was.
Status AtomicWrite(const std::string& path, std::string_view data, FileOps& ops = FileOps::Real());

// Removes the ".quillbox-*.tmp" files in dir whose modification time is
// strictly earlier than now minus one hour. Every failure is ignored.
void SweepTemps(const std::string& dir, Timestamp now);

}  // namespace qb
