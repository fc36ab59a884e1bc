// SPDX-License-Identifier: MIT
#include "tools/hostlib/input_file.h"

#include "tools/hostlib/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace xwdhost {

namespace {

constexpr size_t kChunk = size_t{64} << 10;
constexpr const char* kCopyFailed = "cannot copy it to the temporary folder: ";

// Returns what the system call does: below 0 with errno set on failure, 0 at the end of the input,
// otherwise a count that may be smaller than asked for, as is usual with pipes.
long readSome(int fd, char* bytes, size_t count) {
#if defined(_WIN32)
  return _read(fd, bytes, unsigned(count));
#else
  return long(read(fd, bytes, count));
#endif
}

// A single write may take only part of the bytes, so the rest is offered again. A result of 0
// counts as failure, which keeps the loop from spinning without progress.
bool writeAll(int fd, const char* bytes, size_t count) {
  while (count > 0) {
#if defined(_WIN32)
    long put = _write(fd, bytes, unsigned(count));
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

#if !defined(_WIN32)
// /proc/self/fd/N when it reaches what fd holds, else "".
std::string throughDescriptor(int fd) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  struct stat named {
  }, held{};
  // Device and inode together identify a file. Where /proc is not mounted, stat fails and the
  // caller gets the empty string.
  if (stat(path, &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
      named.st_ino == held.st_ino) {
    return path;
  }
  return "";
}

// What can be opened by name and seeked in as it is.
bool seekableKind(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode) || S_ISBLK(mode); }
#endif

// The shift rounds down to whole GiB; kInputCopyMax, 2 to the 32nd, gives "4 GiB".
std::string gibibytes(uint64_t bytes) { return std::to_string(bytes >> 30) + " GiB"; }

}  // namespace

std::string shownInputName(const std::string& name) {
  return name == "-" ? "standard input" : name;
}

InputFile::~InputFile() { closeMemory(); }

void InputFile::closeMemory() {
  // The reset to -1 lets the destructor call this again after copy() has already closed the memory
  // file.
  if (memory_ >= 0) close(memory_);
  memory_ = -1;
}

bool InputFile::open(const std::string& name, std::string& error) {
  path_ = name;
  copied_ = false;
  bytes_ = 0;
  if (name == "-") {
#if defined(_WIN32)
    _setmode(0, _O_BINARY);
#else
    // Standard input from a file is read by name, from its start.
    struct stat info {};
    if (fstat(0, &info) == 0 && S_ISREG(info.st_mode)) {
      std::string named = throughDescriptor(0);
      // Without a usable name the file is copied like a pipe, from wherever the descriptor stands.
      if (!named.empty()) {
        path_ = named;
        return true;
      }
    }
#endif
    if (isatty(0) == 1) {
      error = "is a terminal; pipe a picture in, or name a file";
      return false;
    }
    return copy(0, error);
  }
#if defined(_WIN32)
  return true;
#else
  struct stat info {};
  if (stat(name.c_str(), &info) != 0 || seekableKind(info.st_mode)) return true;
  // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal of the process.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open the file for reading: ") + std::strerror(errno);
    return false;
  }
  struct stat opened {};
  bool ok = true;
  if (fstat(fd, &opened) == 0 && seekableKind(opened.st_mode)) {
    // Replaced by a file since: read by name after all.
  } else if (isatty(fd) == 1) {
    error = "is a terminal; pipe a picture in, or name a file";
    ok = false;
  } else {
    ok = copy(fd, error);
  }
  close(fd);
  return ok;
#endif
}

bool InputFile::copy(int fd, std::string& error) {
  std::vector<char> buffer(kChunk);
  int to = -1;
#if defined(__linux__)
  // Small inputs stay in memory, reached by name through /proc.
  memory_ = memfd_create("xwdtool-input", MFD_CLOEXEC);
  if (memory_ >= 0 && throughDescriptor(memory_).empty()) closeMemory();
  to = memory_;
#endif
  uint64_t total = 0;
  unsigned char head[8] = {};
  for (;;) {
    const long got = readSome(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::string("cannot read it: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    // What is no picture (/dev/zero, a stray stream) is told from its first
    // bytes, before gigabytes of it are kept.
    const uint64_t before = total;
    for (uint64_t i = before; i < sizeof head && i - before < uint64_t(got); ++i) {
      head[i] = static_cast<unsigned char>(buffer[size_t(i - before)]);
    }
    total += uint64_t(got);
    if (before < sizeof head && total >= sizeof head &&
        kindOfHead(head, sizeof head) == FileKind::Unknown) {
      error = kNotAPicture;
      return false;
    }
    if (total > kInputCopyMax) {
      error = "holds more than " + gibibytes(kInputCopyMax) +
              ", more than is read from a pipe; save it to a file first";
      return false;
    }
    if (to < 0 || (to == memory_ && total > kInputInMemoryMax)) {
      // Too large for memory: on to a scratch file, with what memory held.
      if (!scratch_.create("input", error)) return false;
      to = scratch_.fd();
      if (memory_ >= 0) {
        if (lseek(memory_, 0, SEEK_SET) != 0) {
          error = std::string(kCopyFailed) + std::strerror(errno);
          return false;
        }
        std::vector<char> held(kChunk);
        for (long n; (n = readSome(memory_, held.data(), held.size())) > 0;) {
          if (!writeAll(to, held.data(), size_t(n))) {
            error = std::string(kCopyFailed) + std::strerror(errno);
            return false;
          }
        }
        closeMemory();
      }
    }
    if (!writeAll(to, buffer.data(), size_t(got))) {
      error = std::string(kCopyFailed) + std::strerror(errno);
      return false;
    }
  }
  if (total == 0) {
    error = "is empty";
    return false;
  }
  copied_ = true;
  bytes_ = total;
#if !defined(_WIN32)
  if (memory_ >= 0) {
    path_ = throughDescriptor(memory_);
    return true;
  }
#endif
  path_ = scratch_.path();
  return true;
}

}  // namespace xwdhost
