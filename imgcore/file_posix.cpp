// SPDX-License-Identifier: MIT
// The file calls of imgcore over POSIX descriptors. Positioned transfers
// (pread/pwrite) let the buffered layer keep the file position itself.
#define _FILE_OFFSET_BITS 64  // 64-bit offsets on 32-bit targets as well

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>

#include <limits>

#include "imgcore/file_os.h"

namespace imgcore {

namespace {

// Larger transfers are split so that every count fits ssize_t.
constexpr size_t MAX_TRANSFER = size_t{1} << 30;

// Tests whether offset + count stays within off_t without forming that sum, which could wrap. The
// first comparison must come first, as it keeps limit - offset from going below zero. At offset
// limit - 10, a count of 10 passes and 11 does not.
bool fitsOffset(uint64_t offset, size_t count) {
  uint64_t limit = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= limit && count <= limit - offset;
}

}  // namespace

bool osOpen(const char* name, const OsOpenMode& mode, OsFile* file) {
  int flags = O_CLOEXEC;
  if (mode.read && mode.write) {
    flags |= O_RDWR;
  } else if (mode.write) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  if (mode.create) flags |= O_CREAT;
  if (mode.truncate) flags |= O_TRUNC;
  if (mode.exclusive) flags |= O_EXCL;
  // These bits matter only when the call creates the file, and the umask narrows them further. A
  // file made with 0444 can still be written through this descriptor.
  mode_t permissions = mode.writableFile ? 0666 : 0444;
  int fd;
  do {
    fd = ::open(name, flags, permissions);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat status {};
  // A read-only open of a directory succeeds on POSIX, so the type is checked afterwards. On this
  // path *file is left unset.
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return false;
  }
  *file = fd;
  return true;
}

size_t osReadAt(OsFile file, void* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  // offset + done plus what remains is the same sum each round, so a range that passes off_t's
  // maximum transfers nothing at all.
  while (done < count && fitsOffset(offset + done, count - done)) {
    // A count of 2.5 GiB goes as chunks of 1, 1 and 0.5 GiB.
    size_t chunk = count - done < MAX_TRANSFER ? count - done : MAX_TRANSFER;
    ssize_t got = ::pread(static_cast<int>(file), static_cast<char*>(buffer) + done, chunk,
                          static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t osWriteAt(OsFile file, const void* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count && fitsOffset(offset + done, count - done)) {
    size_t chunk = count - done < MAX_TRANSFER ? count - done : MAX_TRANSFER;
    ssize_t put = ::pwrite(static_cast<int>(file), static_cast<const char*>(buffer) + done, chunk,
                           static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    // Stopping on 0 as well keeps a write that makes no progress from looping forever.
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return done;
}

bool osFileSize(OsFile file, uint64_t* size) {
  struct stat status {};
  if (::fstat(static_cast<int>(file), &status) != 0 || status.st_size < 0) return false;
  *size = static_cast<uint64_t>(status.st_size);
  return true;
}

bool osTruncate(OsFile file, uint64_t size) {
  // Checked before the cast below, which could otherwise turn a huge size negative.
  if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  int done;
  do {
    done = ::ftruncate(static_cast<int>(file), static_cast<off_t>(size));
  } while (done != 0 && errno == EINTR);
  return done == 0;
}

bool osClose(OsFile file) {
  // POSIX leaves the descriptor closed even when close reports EINTR.
  return ::close(static_cast<int>(file)) == 0 || errno == EINTR;
}

unsigned osProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the affinity mask, so a process pinned to one of eight processors gets 1, and
  // storeBehind then starts no thread. If the call fails, the online count below serves instead.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return unsigned(CPU_COUNT(&set));
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? unsigned(online) : 1u;
}

}  // namespace imgcore
