// SPDX-License-Identifier: MIT
// Where an output named by the user lands, decided as cp and a shell
// redirect decide it: through links to the file they name, straight into
// descriptors, devices, FIFOs and sockets, and over an existing file only
// as far as its owner's permissions allow. POSIX only.
#pragma once

#include <sys/stat.h>

#include <string>

namespace xwdhost {

struct OutputTarget {
  enum class Kind {
    Absent,      // nothing there yet (also a dangling link's target)
    Regular,     // an existing file
    Stream,      // a character or block device, a FIFO or a socket: written in place
    Descriptor,  // one of this process's descriptors (/dev/stdout, /dev/fd/N)
    Folder,
  };
  Kind kind = Kind::Absent;
  std::string path;     // the name with every link followed
  struct stat info {};  // of path, where it exists
  int descriptor = -1;  // Descriptor: its number
  // Regular: why the file cannot simply be renamed over, or "" when it can
  // (a rename would split its hard links or take it from its owner or
  // group).
  const char* keepInPlace = "";
};

// Follows name's links (at most 40) to what it names. False, with the
// system's reason in error, when that cannot be told (a loop, a folder
// that cannot be searched) or the existing file cannot be opened for
// writing.
bool resolveOutputTarget(const std::string& name, OutputTarget& target, std::string& error);

}  // namespace xwdhost
