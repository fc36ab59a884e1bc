// A file written under a temporary name beside its target and renamed over
// the target only when the writing succeeded. Until then the target is
// untouched; a writing that fails or is abandoned leaves nothing behind.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace xwdhost {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the empty temporary file beside target. False with a sentence
  // in error when the folder cannot take it. A target that is a device or
  // a pipe (such as /dev/null) cannot be replaced by renaming: it is
  // opened and written in place, and tempPath() is the target itself.
  bool create(const std::string& target, std::string& error);
  const std::string& tempPath() const { return temp_; }
  const std::string& target() const { return target_; }
  // The temporary file as a stream, opened on first use.
  std::FILE* stream(std::string& error);
  // Closes the stream, gives the file the target's permissions (or the
  // usual ones for a new file) and renames it over the target.
  bool commit(std::string& error);
  // Removes the temporary file; the target stays as it was.
  void abandon();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  std::vector<char> streamBuffer_;  // outlives stream_
  bool committed_ = false;
  bool inPlace_ = false;  // writing straight to a device or a pipe
};

}  // namespace xwdhost
