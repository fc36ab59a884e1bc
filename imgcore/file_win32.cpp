// SPDX-License-Identifier: MIT
// The file calls of imgcore over Win32 file handles. The buffered layer keeps
// the file position itself and holds the file's lock around every call, so a
// seek followed by a transfer acts as one positioned transfer.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <limits>

#include "imgcore/file_os.h"

namespace imgcore {

namespace {

// Larger transfers are split so that every count fits a DWORD.
constexpr size_t MAX_TRANSFER = size_t{1} << 30;

HANDLE handleOf(OsFile file) { return reinterpret_cast<HANDLE>(file); }

bool fitsOffset(uint64_t offset, size_t count) {
  uint64_t limit = static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max());
  return offset <= limit && count <= limit - offset;
}

bool seekTo(HANDLE handle, uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN) != 0;
}

DWORD creationOf(const OsOpenMode& mode) {
  if (mode.create && mode.exclusive) return CREATE_NEW;
  if (mode.create && mode.truncate) return CREATE_ALWAYS;
  if (mode.create) return OPEN_ALWAYS;
  if (mode.truncate) return TRUNCATE_EXISTING;
  return OPEN_EXISTING;
}

}  // namespace

bool osOpen(const char* name, const OsOpenMode& mode, OsFile* file) {
  DWORD access = 0;
  if (mode.read || !mode.write) access |= GENERIC_READ;
  if (mode.write) access |= GENERIC_WRITE;
  // Others may open, rename or delete the file meanwhile, as on POSIX.
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // A created file that may not be written later is marked read-only; the
  // attribute counts only when the file is made.
  DWORD attributes = mode.writableFile ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE handle = CreateFileA(name, access, share, nullptr, creationOf(mode), attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // Directories open only with backup semantics, so this is a safeguard.
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(handle, &information) == 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return false;
  }
  *file = reinterpret_cast<OsFile>(handle);
  return true;
}

size_t osReadAt(OsFile file, void* buffer, size_t count, uint64_t offset) {
  HANDLE handle = handleOf(file);
  if (count == 0 || !fitsOffset(offset, count) || !seekTo(handle, offset)) return 0;
  size_t done = 0;
  while (done < count) {
    size_t chunk = count - done < MAX_TRANSFER ? count - done : MAX_TRANSFER;
    DWORD got = 0;
    if (ReadFile(handle, static_cast<char*>(buffer) + done, static_cast<DWORD>(chunk), &got,
                 nullptr) == 0 ||
        got == 0) {
      break;  // an error, or the end of the file
    }
    done += got;
  }
  return done;
}

size_t osWriteAt(OsFile file, const void* buffer, size_t count, uint64_t offset) {
  HANDLE handle = handleOf(file);
  if (count == 0 || !fitsOffset(offset, count) || !seekTo(handle, offset)) return 0;
  size_t done = 0;
  while (done < count) {
    size_t chunk = count - done < MAX_TRANSFER ? count - done : MAX_TRANSFER;
    DWORD put = 0;
    if (WriteFile(handle, static_cast<const char*>(buffer) + done, static_cast<DWORD>(chunk), &put,
                  nullptr) == 0 ||
        put == 0) {
      break;
    }
    done += put;
  }
  return done;
}

bool osFileSize(OsFile file, uint64_t* size) {
  LARGE_INTEGER length;
  if (GetFileSizeEx(handleOf(file), &length) == 0 || length.QuadPart < 0) return false;
  *size = static_cast<uint64_t>(length.QuadPart);
  return true;
}

bool osTruncate(OsFile file, uint64_t size) {
  HANDLE handle = handleOf(file);
  return fitsOffset(size, 0) && seekTo(handle, size) && SetEndOfFile(handle) != 0;
}

bool osClose(OsFile file) { return CloseHandle(handleOf(file)) != 0; }

unsigned osProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

}  // namespace imgcore
