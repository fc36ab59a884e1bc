// SPDX-License-Identifier: MIT
// A file written apart beside its target and named as the target (or
// renamed over it) only when the writing succeeded. Until then the target is
// untouched; a writing that fails, is abandoned or is interrupted by a
// signal (see removeTemporariesOnSignals) leaves nothing behind.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace xwdhost {

namespace detail {
// A file in a folder that only this process's user can enter (on Windows a
// file of a name no other has), listed for the signal handler.
struct PrivateFile {
  std::string folder;  // its path
  std::string name;    // the file's name in it
  std::string path;    // the name to open the file by
  int folderFd = -1;
  int fd = -1;
  int slot = -1;         // in the registry the signal handler empties
  bool shared = false;   // the folder is a SharedTemporaryFolder's
  bool unnamed = false;  // no folder or name: fd is the file, path reaches it
};

// A private folder that the files of one thread share.
struct SharedFolder {
  std::string where;   // the folder it was made in, as targets name it
  std::string folder;  // its path
  std::string path;    // the name to reach it by
  int fd = -1;
  int slot = -1;
};
}  // namespace detail

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Prepares writing target as cp and a shell redirect would: its links
  // are followed to the file they name; a descriptor (/dev/stdout,
  // /dev/fd/N) is written as standard output is; a device, FIFO or socket
  // in place. A new file is made with no name (given the target's when
  // whole), an existing one in a private folder beside it (mode 0700) and
  // renamed over it with its mode, owner and group. Where a rename would
  // split its hard links or take it from its owner, or the folder takes no
  // new file, the file is made whole in a private scratch file and then
  // copied over the target in place. False with a sentence in error when
  // the target cannot be written (the system's reason).
  bool create(const std::string& target, std::string& error);
  // Standard output as the target, written in place like a pipe: an XWD
  // file, which the filter writes with seeks, is made apart and copied on.
  bool createStandardOutput(std::string& error);
  // The name to write the file by (the filter opens it itself). Where the
  // system allows, it reaches the private folder through a descriptor, so
  // not even a rename of that folder can redirect it. For a device that
  // can seek it is the device; for a pipe or a terminal, which cannot, it
  // is a private file in the temporary folder ($TMPDIR or /tmp) that
  // commit copies on.
  const std::string& tempPath();
  // Why tempPath() is empty: the copy standard output needs could not be
  // made.
  const std::string& error() const { return error_; }
  const std::string& target() const { return target_; }
  // The temporary folder, when the output is made whole there first (for a
  // pipe, standard output or a copy over the target), else "": a write that
  // fails is then that folder's.
  std::string scratchFolder() const;
  // The temporary file as a stream, opened on first use.
  std::FILE* stream(std::string& error);
  // Closes the stream, gives the file the target's permission bits (never
  // its set-user-ID, set-group-ID or sticky bit), or the usual ones for a
  // new file, and renames it over the target.
  bool commit(std::string& error);
  // Removes the temporary file; the target stays as it was.
  void abandon();

 private:
  using Private = detail::PrivateFile;
  bool copySpool(std::string& error);
  // A descriptor of this process's, written as standard output is; on
  // POSIX also a device, FIFO or socket opened in place, and a file written
  // over in place from a private copy made whole first.
  bool openDescriptor(int descriptor, std::string& error);
  bool openInPlace(std::string& error);
  bool makeCopyOver(const std::string& base, std::string& error);
  bool commitCopyOver(std::string& error);
  // Closes the stream, if any; false when its last writes failed.
  bool closeStream();

  std::string target_;
  std::string landing_;        // the target with its links followed
  std::string path_;           // what tempPath() gives
  Private temp_;               // beside the target
  std::string folder_, base_;  // the target's folder and name, for an unnamed temp_
  Private spool_;              // for a target that cannot seek
  int fd_ = -1;                // the device or pipe written in place
  std::FILE* stream_ = nullptr;
  std::unique_ptr<char[]> streamBuffer_;  // outlives stream_
  bool committed_ = false;
  bool inPlace_ = false;   // writing straight to a device or a pipe
  bool copyOver_ = false;  // made whole in spool_, then copied over the target
  bool seekable_ = false;
  bool standardOutput_ = false;
  std::string error_;
};

// A scratch file of this process's own in the temporary folder ($TMPDIR or
// /tmp; on Windows %TEMP%), in a folder only this user can enter, removed
// when the object goes, on every path, and by the signals below.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Makes the empty file, called name in its folder; false with a
  // sentence in error.
  bool create(const std::string& name, std::string& error);
  // Open for reading and writing until remove().
  int fd() const { return file_.fd; }
  // The name to open it by.
  const std::string& path() const { return file_.path; }
  void remove();

 private:
  detail::PrivateFile file_;
};

// While one lives on a thread, the files that thread writes beside targets
// in one folder are made in one private folder, made once and removed when
// it goes: a batch makes and removes no folder for each file, which is
// what threads writing into one folder wait on each other for. A second one
// on the same thread does nothing. (POSIX; on Windows nothing changes.)
class SharedTemporaryFolder {
 public:
  SharedTemporaryFolder();
  ~SharedTemporaryFolder();
  SharedTemporaryFolder(const SharedTemporaryFolder&) = delete;
  SharedTemporaryFolder& operator=(const SharedTemporaryFolder&) = delete;

 private:
  detail::SharedFolder folder_;
  bool owner_ = false;
};

// Installs handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE (SIGINT,
// SIGTERM and SIGBREAK on Windows) that remove every temporary file being
// written, then end the process as the signal would have. A signal that
// was being ignored stays ignored. SIGXFSZ is ignored, so that a file-size
// limit fails a write instead of killing the process.
void removeTemporariesOnSignals();

}  // namespace xwdhost
