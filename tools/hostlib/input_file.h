// SPDX-License-Identifier: MIT
// An input as the filter and the readers need it: a file they open by name
// and seek in. Standard input ("-") and inputs that cannot seek (a pipe, a
// FIFO, /dev/stdin on a pipe) are first copied whole: on Linux to memory
// while they are small, then to a scratch file that goes on every path.
#pragma once

#include <cstdint>
#include <string>

#include "tools/hostlib/atomic_file.h"

namespace xwdhost {

// What is copied to memory before the copy moves to a scratch file.
constexpr uint64_t kInputInMemoryMax = uint64_t{16} << 20;
// The most that is copied: no XWD file the filter reads is larger, as every
// image byte must lie where a 32-bit file position reaches.
constexpr uint64_t kInputCopyMax = uint64_t{1} << 32;

// "standard input" for "-", "standard output" is the caller's; any other
// name as it is.
std::string shownInputName(const std::string& name);

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Makes name ready to be opened by path(). A name that cannot be
  // examined or opened is left for the readers to report; a terminal, a
  // read that fails, an empty input or one larger than kInputCopyMax is
  // refused here with a sentence in error.
  bool open(const std::string& name, std::string& error);
  const std::string& path() const { return path_; }
  // Whether path() is a copy; then bytes() is its size.
  bool copied() const { return copied_; }
  uint64_t bytes() const { return bytes_; }

 private:
  bool copy(int fd, std::string& error);
  void closeMemory();

  std::string path_;
  bool copied_ = false;
  uint64_t bytes_ = 0;
  int memory_ = -1;  // the copy in memory, when it is there
  ScratchFile scratch_;
};

}  // namespace xwdhost
