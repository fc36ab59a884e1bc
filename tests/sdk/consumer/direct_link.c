// SPDX-License-Identifier: MIT
// Describes a file through fltInfo linked at build time, and prints the
// line the example host prints, so that the two can be compared.
#include <stdio.h>
#include <xwdfilter/imgcore_host.h>
#include <xwdfilter/xwdfilter.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  CoreFile file = coreOpenFile(argv[1], CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  if (file == CORE_FILE_INVALID) return 1;
  FileInfo info = {0};
  InfoRequest request = {.fileHandle = file, .info = &info};
  int32_t result = fltInfo(&request);
  if (coreCloseFile(file) != 1 || result != SUCCESS) return 1;
  printf("%s: %u x %u, %u bits per pixel, %s\n", argv[1], info.width, info.height,
         info.bitsPerPixel, info.format == FORMAT_XWD11 ? "XWD11" : "XWD10");
  return 0;
}
