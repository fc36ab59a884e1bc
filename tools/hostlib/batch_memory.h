// SPDX-License-Identifier: MIT
// Memory for a batch of conversions on several threads.
#pragma once

#include <cstddef>

namespace xwdhost {

// Keeps the memory that one file's conversion frees for the next file's,
// instead of handing it back to the system to be faulted in again: with
// many threads, the C library's trimming of its pools after every small
// file is most of a batch's time. Peak memory is unchanged; freed memory
// stays with the process until it ends. Does nothing where the C library
// has no such setting.
void keepFreedMemoryForReuse();

// Asks for the whole 2 MiB pages within a large buffer about to be filled
// to be mapped as such: one fault each instead of 512. Only advice.
void adviseLargePages(void* start, size_t bytes);

}  // namespace xwdhost
