// SPDX-License-Identifier: MIT
// The two readers, all that another folder calls in reader/. Each takes a
// header in host order, checks it (xwdCheckHeader11 / xwdCheckHeader10),
// attaches the palette and hands every row to the request's RowCallback.
// A result code, or the callback's own value when it is not SUCCESS.
#pragma once

#include "format/xwd_format.h"

int32_t xwdLoad11(const XWDFileHeader* header, CoreFile file, LoadRequest* request);
int32_t xwdLoad10(const X10Header* header, CoreFile file, LoadRequest* request);
