// SPDX-License-Identifier: MIT
// The filter module's exports, as a host sees them.
#pragma once

#include "xwdhost.h"

#if defined(_WIN32)
#define XWD_EXPORT
#else
#define XWD_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Describes the open file in request->fileHandle into request->info.
XWD_EXPORT int32_t XWD_CALL fltInfo(InfoRequest* request);
// Loads request->fileName into the host's bitmap, row by row.
XWD_EXPORT int32_t XWD_CALL fltLoad(LoadRequest* request);
// Saves the host's bitmap as request->fileName.
XWD_EXPORT int32_t XWD_CALL fltSave(SaveRequest* request);
#ifdef __cplusplus
}
#endif

// Function types a host uses after looking the exports up by name.
typedef int32_t(XWD_CALL* FltInfoProc)(InfoRequest*);
typedef int32_t(XWD_CALL* FltLoadProc)(LoadRequest*);
typedef int32_t(XWD_CALL* FltSaveProc)(SaveRequest*);
