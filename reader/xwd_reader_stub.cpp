/*
 * Fails both loads with ERROR_FILE_FORMAT, leaving file, request and callback untouched.
 */
#include "reader/xwd_reader.h"
int32_t xwdLoad11(const XWDFileHeader*, CoreFile, LoadRequest*) { return ERROR_FILE_FORMAT; }
int32_t xwdLoad10(const X10Header*, CoreFile, LoadRequest*) { return ERROR_FILE_FORMAT; }
