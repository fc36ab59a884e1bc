// Memory for a batch of conversions on several threads.
#pragma once

namespace xwdhost {

// Keeps the memory that one file's conversion frees for the next file's,
// instead of handing it back to the system to be faulted in again: with
// many threads, the C library's trimming of its pools after every small
// file is most of a batch's time. Peak memory is unchanged; freed memory
// stays with the process until it ends. Does nothing where the C library
// has no such setting.
void keepFreedMemoryForReuse();

}  // namespace xwdhost
