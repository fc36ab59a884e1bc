#include "tools/hostlib/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <atomic>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace xwdhost {

namespace {

constexpr size_t STREAM_BUFFER = size_t{1} << 20;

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

// Puts the finished file in the target's place. POSIX rename replaces an
// existing target; Windows' must be asked to. Null on success, else why not.
const char* replaceTarget(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return nullptr;
  return "the system refused to move it";
#else
  if (std::rename(from.c_str(), to.c_str()) == 0) return nullptr;
  return std::strerror(errno);
#endif
}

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
int makeTempFile(char* pattern) { return mkstemp(pattern); }
#endif

#if defined(_WIN32)
constexpr const char* SEPARATORS = "/\\";
#else
constexpr const char* SEPARATORS = "/";
#endif

}  // namespace

AtomicFile::~AtomicFile() {
  if (!committed_) abandon();
}

bool AtomicFile::create(const std::string& target, std::string& error) {
  newFileMode();
  target_ = target;
  size_t slash = target.find_last_of(SEPARATORS);
  std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  struct stat info {};
  if (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = "is a folder, not a file";
    return false;
  }
#if !defined(_WIN32)
  if (stat(target.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
    int fd = open(target.c_str(), O_WRONLY);
    if (fd < 0) {
      error = std::string("cannot open for writing: ") + std::strerror(errno);
      return false;
    }
    fd_ = fd;
    temp_ = target;
    inPlace_ = true;
    return true;
  }
#endif
  std::string pattern = folder + "." + base + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = makeTempFile(name.data());
  if (fd < 0) {
    error = std::string("cannot create a file in ") + (folder.empty() ? "." : folder) + ": " +
            std::strerror(errno);
    return false;
  }
  fd_ = fd;
  temp_ = name.data();
  return true;
}

std::FILE* AtomicFile::stream(std::string& error) {
  if (stream_ == nullptr && fd_ >= 0) {
    stream_ = fdopen(fd_, "wb");
    if (stream_ == nullptr) {
      error = std::string("cannot write: ") + std::strerror(errno);
    } else {
      // Rows are a few KiB; gathering them into large writes keeps a
      // picture of many rows from costing a system call each.
      // The C library takes the size only with a buffer of the caller's.
      streamBuffer_.resize(STREAM_BUFFER);
      std::setvbuf(stream_, streamBuffer_.data(), _IOFBF, streamBuffer_.size());
    }
  }
  return stream_;
}

bool AtomicFile::commit(std::string& error) {
  bool ok = true;
  if (stream_ != nullptr) {
    if (std::fclose(stream_) != 0) {
      error = std::string("cannot write: ") + std::strerror(errno);
      ok = false;
    }
    stream_ = nullptr;
    fd_ = -1;
  } else if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!ok) {
    abandon();
    return false;
  }
  if (inPlace_) {
    committed_ = true;
    return true;
  }
  struct stat info {};
  mode_t mode = stat(target_.c_str(), &info) == 0 ? (info.st_mode & 07777) : newFileMode();
  chmod(temp_.c_str(), mode);
  if (const char* why = replaceTarget(temp_, target_)) {
    error = std::string("cannot replace the file: ") + why;
    abandon();
    return false;
  }
  committed_ = true;
  return true;
}

void AtomicFile::abandon() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
    fd_ = -1;
  } else if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty() && !inPlace_) unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace xwdhost
