// SPDX-License-Identifier: MIT
#include "tools/hostlib/atomic_file.h"

#if !defined(_WIN32)
#include "tools/hostlib/output_target.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace xwdhost {

namespace {

constexpr size_t STREAM_BUFFER = size_t{1} << 20;
constexpr size_t COPY_BUFFER = size_t{64} << 10;

// The permissions a newly made file gets: 0666 less the process's umask,
// read once (umask can only be read by setting it).
mode_t newFileMode() {
  static std::once_flag once;
  static mode_t mode = 0644;
  std::call_once(once, [] {
    mode_t mask = static_cast<mode_t>(umask(022));
    umask(mask);
    mode = static_cast<mode_t>(0666 & ~mask);
  });
  return mode;
}

// ------------------------------------------------------------ the registry

// The temporary files being written, for the signal handler, which may
// neither allocate nor take a lock: a fixed table of pointers to names
// built beforehand, each entry owned by whoever moved its state last.
enum SlotState : int { FREE, FILLING, ACTIVE, CLEANING };

struct Slot {
  std::atomic<int> state{FREE};
  int folderFd = -1;             // POSIX: the private folder
  const char* name = nullptr;    // POSIX: the file in it, if any; Windows: the file's path
  const char* folder = nullptr;  // POSIX: the private folder's path, if it goes too
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");

// More than the most files xwdtool writes at once (-j 256); a file that
// finds no room is still written, only not removed on a signal.
constexpr int SLOTS = 1024;
Slot registry[SLOTS];
std::atomic<int> signalled{0};

// A FILLING slot, or -1; -2 when a signal has come and nothing may start.
int claimSlot() {
  for (int i = 0; i < SLOTS; ++i) {
    int expected = FREE;
    if (registry[i].state.compare_exchange_strong(expected, FILLING)) {
      // Paired with the handler's store and scan: either it sees this
      // slot, or this sees its flag.
      if (signalled.load() != 0) {
        registry[i].state.store(FREE);
        return -2;
      }
      return i;
    }
  }
  return -1;
}

void publishSlot(int slot, int folderFd, const char* name, const char* folder) {
  if (slot < 0) return;
  registry[slot].folderFd = folderFd;
  registry[slot].name = name;
  registry[slot].folder = folder;
  registry[slot].state.store(ACTIVE);
}

// False when the handler has taken the slot: its names and descriptor
// must then stay as they are.
bool releaseSlot(int slot) {
  if (slot < 0) return true;
  int expected = ACTIVE;
  if (registry[slot].state.compare_exchange_strong(expected, FREE)) return true;
  expected = FILLING;
  return registry[slot].state.compare_exchange_strong(expected, FREE);
}

void removeRegistered(const Slot& slot) {
#if defined(_WIN32)
  DeleteFileA(slot.name);
#else
  if (slot.name != nullptr) unlinkat(slot.folderFd, slot.name, 0);
  if (slot.folder != nullptr) rmdir(slot.folder);
#endif
}

void onSignal(int sig) {
  const int saved = errno;
  signalled.store(1);
  // Files first: a folder that files share goes once they are gone.
  for (bool files : {true, false}) {
    for (Slot& slot : registry) {
      int state = slot.state.load();
      // A slot is filled with this process's signals held on that thread,
      // so it is another thread, and it will be done in a moment.
      for (int waited = 0; state == FILLING && waited < 2000; ++waited) {
#if defined(_WIN32)
        Sleep(1);
#else
        struct timespec pause {
          0, 1000000
        };
        nanosleep(&pause, nullptr);
#endif
        state = slot.state.load();
      }
      if (state == ACTIVE && (slot.name != nullptr) == files &&
          slot.state.compare_exchange_strong(state, CLEANING)) {
        removeRegistered(slot);
      }
    }
  }
  // Held until this returns, then the default action ends the process.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  errno = saved;
}

#if defined(_WIN32)
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGBREAK};
#else
const int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
#endif

// The signals held on this thread while a slot is FILLING, so that the
// handler never runs on the thread it would wait for.
class SignalsHeld {
 public:
  SignalsHeld() {
#if !defined(_WIN32)
    sigset_t set;
    sigemptyset(&set);
    for (int s : CLEANUP_SIGNALS) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
#endif
  }
  ~SignalsHeld() {
#if !defined(_WIN32)
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
#endif
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
#if !defined(_WIN32)
  sigset_t old_;
#endif
};

// ------------------------------------------------------------------ paths

#if defined(_WIN32)
constexpr const char* SEPARATORS = "/\\";
#else
constexpr const char* SEPARATORS = "/";
#endif

#if defined(_WIN32)
// mkstemp here opens the file for this process alone, yet the filter opens
// it again through IMGCORE: this makes it with every kind of sharing.
int makeTempFile(char* pattern) {
  static std::atomic<unsigned> counter{0};
  static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  size_t length = std::strlen(pattern);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned seed = (GetCurrentProcessId() << 12) ^ GetTickCount() ^ (counter++ * 2654435761u);
    for (size_t i = length - 6; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      pattern[i] = LETTERS[(seed >> 16) % 36];
    }
    HANDLE handle = CreateFileA(pattern, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
      if (fd < 0) CloseHandle(handle);
      if (fd >= 0) _setmode(fd, _O_BINARY);
      return fd;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  errno = EACCES;
  return -1;
}
#else
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// /proc/self/fd/N, which reaches what fd holds whatever is renamed, when
// the system has it; else "".
std::string throughDescriptor(int fd) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  struct stat named {
  }, held{};
  if (stat(path, &named) == 0 && fstat(fd, &held) == 0 && sameFile(named, held)) return path;
  return "";
}

#endif

// The temporary folder, with its separator: on POSIX $TMPDIR when it is a
// full path, else /tmp; on Windows what the system names.
std::string spoolFolder() {
#if defined(_WIN32)
  char folder[MAX_PATH + 1] = "";
  DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length > MAX_PATH) return ".\\";
  return folder;
#else
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
#endif
}

// read() and write() of a buffer's worth, whose count types differ by
// system.
long readSome(int fd, char* bytes, size_t count) {
#if defined(_WIN32)
  return _read(fd, bytes, unsigned(count));
#else
  return long(read(fd, bytes, count));
#endif
}

bool writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
#if defined(_WIN32)
    long put = _write(fd, bytes, unsigned(count < COPY_BUFFER ? count : COPY_BUFFER));
#else
    long put = long(write(fd, bytes, count));
#endif
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    count -= size_t(put);
  }
  return true;
}

// ------------------------------------------------------------ private files

using detail::PrivateFile;
using detail::SharedFolder;

// This thread's SharedTemporaryFolder, while one lives.
thread_local SharedFolder* threadSharedFolder = nullptr;

#if defined(_WIN32)
bool makePrivate(const std::string& prefix, const std::string&, PrivateFile& into,
                 std::string& error, bool = false) {
  into.path = prefix + "XXXXXX";
  into.slot = claimSlot();
  if (into.slot == -2) {
    error = "interrupted";
    return false;
  }
  into.fd = makeTempFile(into.path.data());
  if (into.fd < 0) {
    const int why = errno;
    releaseSlot(into.slot);
    into = PrivateFile{};  // the last name tried may be another's file
    size_t slash = prefix.find_last_of(SEPARATORS);
    error = "cannot create a file in " +
            (slash == std::string::npos ? std::string(".") : prefix.substr(0, slash + 1)) + ": " +
            std::strerror(why);
    return false;
  }
  publishSlot(into.slot, -1, into.path.c_str(), nullptr);
  return true;
}

void removePrivate(PrivateFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  if (!file.path.empty()) DeleteFileA(file.path.c_str());
  if (!releaseSlot(file.slot)) return;
  file = PrivateFile{};
}
#else
// Makes folder (a mkdtemp pattern) and opens it into fd, with this
// thread's signals held and a slot claimed by the caller. On failure
// nothing is left, and error says why.
bool makePrivateFolder(std::string& folder, const std::string& where, int& fd, std::string& error) {
  if (mkdtemp(folder.data()) == nullptr) {
    error = "cannot create a file in " + where + ": " + std::strerror(errno);
    return false;
  }
  // The name is reached once more, to open it: what is opened must be a
  // folder of this user's that no one else may write to (reading is let
  // be: a FAT file system shows every folder as readable by all).
  fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno != ELOOP && errno != ENOTDIR) {
    error = "cannot create a file in " + where + ": " + std::strerror(errno);
    rmdir(folder.c_str());
    return false;
  }
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & 022) != 0) {
    // Not the folder made: whatever it is, it is left alone.
    if (fd >= 0) close(fd);
    fd = -1;
    error = "the temporary folder made in " + where + " was replaced by another";
    return false;
  }
  return true;
}

// The folder's name through its descriptor where the system allows.
std::string reachedBy(const std::string& folder, int fd) {
  std::string viaFd = throughDescriptor(fd);
  return viaFd.empty() ? folder : viaFd;
}

void closeShared(SharedFolder& shared) {
  if (shared.fd < 0) return;
  SignalsHeld held;
  rmdir(shared.folder.c_str());
  if (!releaseSlot(shared.slot)) return;  // the handler has it
  close(shared.fd);
  shared = SharedFolder{};
}

bool openShared(SharedFolder& shared, const std::string& where) {
  closeShared(shared);
  SignalsHeld held;
  shared.slot = claimSlot();
  if (shared.slot < 0) {
    // Without a slot a signal could not remove it: each file then makes
    // its own, as without sharing.
    shared = SharedFolder{};
    return false;
  }
  std::string error;
  shared.folder = where + ".xwdtool-XXXXXX";
  if (!makePrivateFolder(shared.folder, where, shared.fd, error)) {
    releaseSlot(shared.slot);
    shared = SharedFolder{};
    return false;
  }
  shared.where = where;
  try {
    shared.path = reachedBy(shared.folder, shared.fd);
  } catch (...) {
    close(shared.fd);
    rmdir(shared.folder.c_str());
    releaseSlot(shared.slot);
    shared = SharedFolder{};
    throw;
  }
  publishSlot(shared.slot, shared.fd, nullptr, shared.folder.c_str());
  return true;
}

// A file of this thread's shared folder in where; false when there is
// none to be had (the caller then makes a folder for the file alone).
bool makeShared(const std::string& where, const std::string& name, PrivateFile& into) {
  SharedFolder* shared = threadSharedFolder;
  if (shared == nullptr) return false;
  if ((shared->fd < 0 || shared->where != where) && !openShared(*shared, where)) return false;
  SignalsHeld held;
  const int slot = claimSlot();
  if (slot < 0) return false;
  const int fd =
      openat(shared->fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    releaseSlot(slot);
    return false;
  }
  try {
    into.folder = shared->folder;
    into.name = name;
    into.path = shared->path + "/" + name;
  } catch (...) {
    close(fd);
    unlinkat(shared->fd, name.c_str(), 0);
    releaseSlot(slot);
    into = PrivateFile{};
    throw;
  }
  into.folderFd = shared->fd;
  into.fd = fd;
  into.slot = slot;
  into.shared = true;
  publishSlot(slot, into.folderFd, into.name.c_str(), nullptr);
  return true;
}

bool makePrivate(const std::string& prefix, const std::string& name, PrivateFile& into,
                 std::string& error, bool mayShare = false) {
  size_t slash = prefix.find_last_of(SEPARATORS);
  const std::string where = slash == std::string::npos ? "" : prefix.substr(0, slash + 1);
  const std::string shown = where.empty() ? "." : where;
  if (mayShare && makeShared(where, name, into)) return true;
  into.folder = prefix + "XXXXXX";
  into.name = name;
  SignalsHeld held;
  into.slot = claimSlot();
  if (into.slot == -2) {
    error = "interrupted";
    return false;
  }
  // The message is made once the slot and whatever was made are let go.
  auto fail = [&](const std::string& why) {
    releaseSlot(into.slot);
    into = PrivateFile{};
    error = why;
    return false;
  };
  std::string why;
  if (!makePrivateFolder(into.folder, shown, into.folderFd, why)) return fail(why);
  into.fd =
      openat(into.folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (into.fd < 0) {
    why = "cannot create a file in " + shown + ": " + std::strerror(errno);
    close(into.folderFd);
    rmdir(into.folder.c_str());
    return fail(why);
  }
  try {
    into.path = reachedBy(into.folder, into.folderFd) + "/" + name;
  } catch (...) {
    close(into.fd);
    unlinkat(into.folderFd, name.c_str(), 0);
    close(into.folderFd);
    rmdir(into.folder.c_str());
    releaseSlot(into.slot);
    into = PrivateFile{};
    throw;
  }
  publishSlot(into.slot, into.folderFd, into.name.c_str(), into.folder.c_str());
  return true;
}

void removePrivate(PrivateFile& file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  if (file.folderFd >= 0) {
    unlinkat(file.folderFd, file.name.c_str(), 0);
    if (!file.shared) rmdir(file.folder.c_str());
  }
  // Taken by the signal handler: it is using the names and the folder's
  // descriptor, and the process is about to end.
  if (!releaseSlot(file.slot)) return;
  if (file.folderFd >= 0 && !file.shared) close(file.folderFd);
  file = PrivateFile{};
}

// A file with no name in folder, given the target's name only when it is
// whole (O_TMPFILE): no one can reach it before, and if the process ends
// on any signal, even SIGKILL, the system removes it. False where the
// system or the file system cannot, or /proc cannot reach it.
bool makeUnnamed(const std::string& folder, PrivateFile& into) {
#if defined(O_TMPFILE)
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string path;
  try {
    path = throughDescriptor(fd);
  } catch (...) {
    close(fd);
    throw;
  }
  if (path.empty()) {
    close(fd);
    return false;
  }
  into.path = std::move(path);
  into.fd = fd;
  into.unnamed = true;
  return true;
#else
  (void)folder;
  (void)into;
  return false;
#endif
}

// Gives the unnamed file the target's name. A target that appeared while
// it was written is replaced, as a rename would: the file is named in a
// private folder and renamed over it.
bool nameUnnamed(PrivateFile& file, const std::string& folder, const std::string& base,
                 const std::string& target, std::string& error) {
  if (linkat(AT_FDCWD, file.path.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno != EEXIST) {
    error = std::string("cannot create the file: ") + std::strerror(errno);
    return false;
  }
  PrivateFile named;
  std::string why;
  if (!makePrivate(folder + "." + base + ".tmp-", base, named, why, true)) {
    error = "cannot replace the file: " + why;
    return false;
  }
  // makePrivate made an empty file of that name: the written one takes its place.
  unlinkat(named.folderFd, named.name.c_str(), 0);
  bool ok = linkat(AT_FDCWD, file.path.c_str(), named.folderFd, named.name.c_str(),
                   AT_SYMLINK_FOLLOW) == 0 &&
            renameat(named.folderFd, named.name.c_str(), AT_FDCWD, target.c_str()) == 0;
  if (!ok) error = std::string("cannot replace the file: ") + std::strerror(errno);
  removePrivate(named);
  return ok;
}
#endif

// A scratch file in the temporary folder: one with no name where the system
// allows (the system removes it however the process ends), else one in a
// private folder of its own.
bool makeScratch(const std::string& base, PrivateFile& into, std::string& error) {
#if !defined(_WIN32)
  std::string folder = spoolFolder();
  if (makeUnnamed(folder, into)) return true;
#endif
  return makePrivate(spoolFolder() + "xwdtool-", base, into, error);
}

}  // namespace

bool AtomicFile::copySpool(std::string& error) {
  if (lseek(spool_.fd, 0, SEEK_SET) != 0) {
    error = std::string("cannot read the file back: ") + std::strerror(errno);
    return false;
  }
  std::vector<char> buffer(COPY_BUFFER);
  for (;;) {
    long got = readSome(spool_.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::string("cannot read the file back: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    if (!writeAll(fd_, buffer.data(), size_t(got))) {
      error = std::string("cannot write: ") + std::strerror(errno);
      return false;
    }
  }
}

// --------------------------------------------------------------- AtomicFile

AtomicFile::~AtomicFile() {
  if (!committed_) abandon();
}

bool AtomicFile::create(const std::string& target, std::string& error) {
  newFileMode();
  target_ = target;
#if defined(_WIN32)
  size_t slash = target.find_last_of(SEPARATORS);
  std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  struct stat info {};
  if (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = "is a folder, not a file";
    return false;
  }
  landing_ = target;
#else
  OutputTarget where;
  if (!resolveOutputTarget(target, where, error)) return false;
  landing_ = where.path;
  size_t slash = landing_.find_last_of(SEPARATORS);
  std::string folder = slash == std::string::npos ? "" : landing_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? landing_ : landing_.substr(slash + 1);
  switch (where.kind) {
    case OutputTarget::Kind::Folder:
      error = "is a folder, not a file";
      return false;
    case OutputTarget::Kind::Descriptor:
      return openDescriptor(where.descriptor, error);
    case OutputTarget::Kind::Stream:
      return openInPlace(error);
    case OutputTarget::Kind::Absent:
      // A new file needs no name until it is whole.
      if (makeUnnamed(folder, temp_)) {
        folder_ = folder;
        base_ = base;
        path_ = temp_.path;
        return true;
      }
      break;
    case OutputTarget::Kind::Regular:
      // A rename keeps the file whole to its readers until the new one is;
      // where it would change the file's links or owner, or the folder
      // takes no new file, the file is written over in place instead.
      if (*where.keepInPlace != '\0' || faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(),
                                                  W_OK | X_OK, AT_EACCESS) != 0) {
        return makeCopyOver(base, error);
      }
      break;
  }
#endif
  if (!makePrivate(folder + "." + base + ".tmp-", base, temp_, error, true)) return false;
  path_ = temp_.path;
  return true;
}

bool AtomicFile::openDescriptor(int descriptor, std::string& error) {
  // Written as standard output is, from where the descriptor stands,
  // through a descriptor of its own: closing it reports what a close
  // reports, and the one named stays open (for messages, on 1 and 2).
#if defined(_WIN32)
  const int fd = _dup(descriptor);
  if (fd >= 0) _setmode(fd, _O_BINARY);
#else
  const int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
#endif
  if (fd < 0) {
    error = std::string("cannot write: ") + std::strerror(errno);
    return false;
  }
  fd_ = fd;
  inPlace_ = true;
  seekable_ = false;
  return true;
}

#if !defined(_WIN32)
bool AtomicFile::openInPlace(std::string& error) {
  const int fd = open(landing_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open for writing: ") + std::strerror(errno);
    return false;
  }
  fd_ = fd;
  inPlace_ = true;
  seekable_ = lseek(fd, 0, SEEK_CUR) >= 0;
  if (seekable_) {
    path_ = throughDescriptor(fd);
    if (path_.empty()) path_ = landing_;
  }
  return true;
}

bool AtomicFile::makeCopyOver(const std::string& base, std::string& error) {
  if (!makeScratch(base, spool_, error)) return false;
  copyOver_ = true;
  path_ = spool_.path;
  return true;
}
#endif

bool AtomicFile::createStandardOutput(std::string& error) {
  newFileMode();
  target_.assign(1, '-');  // not = "-", which g++ 12 at -O3 warns of (GCC bug 105651)
  standardOutput_ = true;
  return openDescriptor(1, error);
}

const std::string& AtomicFile::tempPath() {
  // A pipe cannot take the filter's seeks: the file is made whole apart
  // and copied on at commit, a buffer at a time.
  if (inPlace_ && !seekable_ && path_.empty()) {
    size_t slash = target_.find_last_of(SEPARATORS);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (standardOutput_ || base.empty()) base = "out";
    if (makeScratch(base, spool_, error_)) {
      path_ = spool_.path;
    } else if (!standardOutput_) {
      // The filter's own open of the pipe then says what fails.
      path_ = target_;
    }
  }
  return path_;
}

std::string AtomicFile::scratchFolder() const {
  if (spool_.fd < 0) return "";
  std::string folder = spoolFolder();
  if (folder.size() > 1) folder.pop_back();  // its separator
  return folder;
}

std::FILE* AtomicFile::stream(std::string& error) {
  const int fd = copyOver_ ? spool_.fd : inPlace_ ? fd_ : temp_.fd;
  if (stream_ == nullptr && fd >= 0) {
    int own = fd;
#if !defined(_WIN32)
    // An unnamed file lives while a descriptor holds it: closing the
    // stream must leave one to give it its name by. A file copied over its
    // target is read back through its own.
    if (temp_.unnamed || copyOver_) own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
#endif
    stream_ = own >= 0 ? fdopen(own, "wb") : nullptr;
    if (stream_ == nullptr) {
      error = std::string("cannot write: ") + std::strerror(errno);
      if (own >= 0 && own != fd) close(own);
    } else {
      // Rows are a few KiB; gathering them into large writes keeps a
      // picture of many rows from costing a system call each.
      // The C library takes the size only with a buffer of the caller's.
      // Left unfilled: a small file touches only the pages it writes.
      streamBuffer_ = std::make_unique_for_overwrite<char[]>(STREAM_BUFFER);
      std::setvbuf(stream_, streamBuffer_.get(), _IOFBF, STREAM_BUFFER);
    }
  }
  return stream_;
}

bool AtomicFile::commit(std::string& error) {
  bool ok = true;
  [[maybe_unused]] const bool streamed = stream_ != nullptr;
  if (copyOver_) return commitCopyOver(error);
  mode_t mode = newFileMode();
  struct stat info {};
  // Only the ordinary permission bits: a set-user-ID bit would be handed to
  // whatever was written.
  const bool replacing = !inPlace_ && !temp_.unnamed && stat(landing_.c_str(), &info) == 0;
  if (replacing) mode = info.st_mode & 0777;
#if !defined(_WIN32)
  // The file replaced keeps its owner and group (root may give any; others
  // were sent to the in-place copy when they could not).
  if (replacing && temp_.fd >= 0 && fchown(temp_.fd, info.st_uid, info.st_gid) != 0) {
    error = std::string("cannot keep the file's owner: ") + std::strerror(errno);
    ok = false;
  }
  if (ok && !inPlace_ && temp_.fd >= 0 && fchmod(temp_.fd, mode) != 0) {
    error = std::string("cannot set the file's permissions: ") + std::strerror(errno);
    ok = false;
  }
#endif
  if (!closeStream() && ok) {
    error = std::string("cannot write: ") + std::strerror(errno);
    ok = false;
  }
  if (ok && inPlace_ && !streamed && spool_.fd >= 0) ok = copySpool(error);
  int& fd = inPlace_ ? fd_ : temp_.fd;
  // An unnamed file is closed once named: closing it first would end it.
  if (fd >= 0 && (inPlace_ || !temp_.unnamed)) {
    if (close(fd) != 0 && errno != EINTR && ok) {
      error = std::string("cannot write: ") + std::strerror(errno);
      ok = false;
    }
    fd = -1;
  }
  if (!ok) {
    abandon();
    return false;
  }
  if (inPlace_) {
    removePrivate(spool_);
    committed_ = true;
    return true;
  }
#if defined(_WIN32)
  chmod(temp_.path.c_str(), mode);
  // POSIX rename replaces an existing target; Windows' must be asked to.
  if (MoveFileExA(temp_.path.c_str(), landing_.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
    error = "cannot replace the file: the system refused to move it";
    abandon();
    return false;
  }
  temp_.path.clear();  // moved: nothing of that name is ours any more
#else
  if (temp_.unnamed) {
    if (!nameUnnamed(temp_, folder_, base_, landing_, error)) {
      abandon();
      return false;
    }
  } else if (renameat(temp_.folderFd, temp_.name.c_str(), AT_FDCWD, landing_.c_str()) != 0) {
    error = std::string("cannot replace the file: ") + std::strerror(errno);
    abandon();
    return false;
  }
#endif
  removePrivate(temp_);
  committed_ = true;
  return true;
}

bool AtomicFile::commitCopyOver(std::string& error) {
  bool ok = closeStream();
  if (!ok) error = std::string("cannot write: ") + std::strerror(errno);
#if !defined(_WIN32)
  if (ok) {
    // From here a failure leaves the target cut short: it is written over.
    fd_ = open(landing_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      error = std::string("cannot open for writing: ") + std::strerror(errno);
      ok = false;
    }
  }
  if (ok) ok = copySpool(error);
  if (fd_ >= 0 && close(fd_) != 0 && errno != EINTR && ok) {
    error = std::string("cannot write: ") + std::strerror(errno);
    ok = false;
  }
  fd_ = -1;
#endif
  if (!ok) {
    abandon();
    return false;
  }
  removePrivate(spool_);
  committed_ = true;
  return true;
}

bool AtomicFile::closeStream() {
  if (stream_ == nullptr) return true;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  // The descriptor went with the stream, unless the stream had a
  // duplicate of it (an unnamed file's own stays open).
  if (inPlace_) {
    fd_ = -1;
  } else if (!temp_.unnamed) {
    temp_.fd = -1;
  }
  return closed;
}

void AtomicFile::abandon() {
  closeStream();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  removePrivate(temp_);
  removePrivate(spool_);
  path_.clear();
}

// -------------------------------------------------------------- ScratchFile

ScratchFile::~ScratchFile() { remove(); }

bool ScratchFile::create(const std::string& name, std::string& error) {
  remove();
  return makeScratch(name, file_, error);
}

void ScratchFile::remove() { removePrivate(file_); }

// ------------------------------------------------------ SharedTemporaryFolder

SharedTemporaryFolder::SharedTemporaryFolder() {
  if (threadSharedFolder == nullptr) {
    threadSharedFolder = &folder_;
    owner_ = true;
  }
}

SharedTemporaryFolder::~SharedTemporaryFolder() {
  if (!owner_) return;
#if !defined(_WIN32)
  closeShared(folder_);
#endif
  threadSharedFolder = nullptr;
}

// ------------------------------------------------------------------ signals

void removeTemporariesOnSignals() {
#if defined(_WIN32)
  for (int s : CLEANUP_SIGNALS) {
    if (std::signal(s, onSignal) == SIG_IGN) std::signal(s, SIG_IGN);
  }
#else
  // A file-size limit is then a write that fails (EFBIG), reported and
  // cleaned up as any other, not a death without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int s : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, s);
  for (int s : CLEANUP_SIGNALS) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
#endif
}

}  // namespace xwdhost
