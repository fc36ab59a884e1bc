// SPDX-License-Identifier: MIT
// The file reading both readers share: the proof that a file holds what a
// buffer is for, and the row loops that hand each row to the host.
// Internal to reader/.
#pragma once

#include "format/xwd_format.h"
#include "reader/xwd_row_plan.h"

// SUCCESS when bytes buffer bytes may be taken for data that ends at file
// offset end: at most XWD_UNPROVEN_BYTES_MAX, or the file holds the byte
// at end - 1 (a one-byte read, after which the file is seeked to resume).
// ERROR_FILE_READ when the file is shorter, ERROR_FILE_FORMAT when end lies
// beyond what a 32-bit seek reaches.
int32_t xwdFileHolds(CoreFile file, uint64_t bytes, uint64_t end, uint32_t resume);

// Reads every row the layout describes, from the file position the caller
// has seeked to for rows of whole pixels, and delivers each through the
// request's RowCallback. order, when not null, is the version-7 header
// each stored row or plane row is brought to host order by; pixels, when
// not null, spreads each row (or merged row) into the host's. Takes and
// releases its own buffers. SUCCESS, ERROR_NO_MEMORY, ERROR_FILE_READ,
// ERROR_FILE_FORMAT or the callback's value.
int32_t xwdReadRows(const XwdRowLayout* rows, const XWDFileHeader* order,
                    const XwdExpansion* pixels, CoreFile file, LoadRequest* request);
