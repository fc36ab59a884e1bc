/*
 * Refuses every save with a format error.
 */
#include "writer/xwd_writer.h"
#include "host/xwdfilter.h"
// The request is never read, so no callback runs.
int32_t XWD_CALL fltSave(SaveRequest*) { return ERROR_FILE_FORMAT; }
