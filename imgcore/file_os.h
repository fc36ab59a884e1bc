// SPDX-License-Identifier: MIT
// The few operating-system file calls that imgcore's buffered files sit on.
// One source file per system implements them (file_posix.cpp here), so that
// a port replaces that file and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgcore {

// A native file: a descriptor on POSIX, a HANDLE on Windows.
typedef intptr_t OsFile;

struct OsOpenMode {
  bool read = false;
  bool write = false;
  bool create = false;        // make the file when it is missing
  bool truncate = false;      // empty an existing file
  bool exclusive = false;     // with create: fail when the file exists
  bool writableFile = false;  // a created file may be written later
};

// Opens name exactly as given. Directories are refused.
bool osOpen(const char* name, const OsOpenMode& mode, OsFile* file);
// Reads up to count bytes at offset, going on after short transfers; fewer
// than count only at the end of the file or on an error.
size_t osReadAt(OsFile file, void* buffer, size_t count, uint64_t offset);
// Writes count bytes at offset; fewer only on an error.
size_t osWriteAt(OsFile file, const void* buffer, size_t count, uint64_t offset);
bool osFileSize(OsFile file, uint64_t* size);
// Cuts the file to size bytes.
bool osTruncate(OsFile file, uint64_t size);
bool osClose(OsFile file);
// The processors this process may run on (1 when that cannot be told).
unsigned osProcessors();

}  // namespace imgcore
