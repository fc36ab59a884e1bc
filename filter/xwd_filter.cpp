// SPDX-License-Identifier: MIT
// The entry points a host calls to describe and load a file, and the module
// entry. Both start with the same probe of the first eight bytes.
#include "host/imgcore.h"
#include "host/xwdfilter.h"
#include "reader/xwd_reader.h"

namespace {

enum Version { VERSION_11, VERSION_10 };

uint32_t bigEndian32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// Recognises the layout from header_size and file_version. The version-7
// test comes first, so header_size >= 100 with version 6 is version 6.
int32_t xwdProbe(CoreFile file, Version* version) {
  uint8_t size[4];
  uint8_t fileVersion[4];
  coreSeekFile(file, 0, 0);
  if (coreReadFile(file, size, 4) < 4) return ERROR_FILE_READ;
  if (coreReadFile(file, fileVersion, 4) < 4) return ERROR_FILE_READ;
  uint32_t headerSize = bigEndian32(size);
  uint32_t versionField = bigEndian32(fileVersion);
  if (headerSize >= XWD_HEADER_SIZE_11 && versionField == XWD_FILE_VERSION_11) {
    *version = VERSION_11;
  } else if (headerSize >= XWD_HEADER_SIZE_10 && versionField == XWD_FILE_VERSION_10) {
    *version = VERSION_10;
  } else {
    return ERROR_FILE_FORMAT;
  }
  return SUCCESS;
}

// What a describe reports; the rest of FileInfo is the same for every file.
void xwdFillInfo(FileInfo* info, uint32_t format, uint32_t width, uint32_t height,
                 uint32_t bitsPerPixel, uint64_t imageSize) {
  static const char kNone[] = "None";
  info->format = format;
  info->width = width;
  info->height = height;
  info->bitsPerPixel = bitsPerPixel;
  // The header check has kept the image within 32-bit file positions.
  info->imageSize = static_cast<uint32_t>(imageSize);
  for (uint32_t i = 0; i < sizeof kNone; ++i) info->compression[i] = uint16_t(kNone[i]);
  info->reserved64Set = 1;
  info->reserved68Set = 1;
}

// A describe judges the header as a load does, so what it reports is an
// image a load can deliver; FileInfo is written only then.
int32_t xwdInfo11(InfoRequest* request) {
  XWDFileHeader header;
  const int32_t result = xwdReadHeader(&header, XWD_HEADER_SIZE_11, request->fileHandle);
  if (result != SUCCESS) return result;
  // Deeper pixels reach the host expanded to 32 bits.
  xwdFillInfo(request->info, FORMAT_XWD11, header.pixmap_width, header.pixmap_height,
              xwdHostBits(header.pixmap_depth), xwdImageSize11(&header));
  return SUCCESS;
}

int32_t xwdInfo10(InfoRequest* request) {
  X10Header header;
  const int32_t result = xwdReadHeader(&header, XWD_HEADER_SIZE_10, request->fileHandle);
  if (result != SUCCESS) return result;
  xwdFillInfo(request->info, FORMAT_XWD10, static_cast<uint32_t>(header.pixmap_width),
              static_cast<uint32_t>(header.pixmap_height),
              static_cast<uint32_t>(header.display_planes), xwdImageSize10(&header));
  return SUCCESS;
}

}  // namespace

extern "C" XWD_EXPORT int32_t XWD_CALL fltInfo(InfoRequest* request) {
  Version version;
  int32_t result = xwdProbe(request->fileHandle, &version);
  if (result != SUCCESS) return result;
  return version == VERSION_11 ? xwdInfo11(request) : xwdInfo10(request);
}

extern "C" XWD_EXPORT int32_t XWD_CALL fltLoad(LoadRequest* request) {
  if (request->fileName == nullptr) return ERROR_NULL_FILE_NAME;
  CoreFile file = coreOpenFile(request->fileName, CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  if (file == CORE_FILE_INVALID) return ERROR_FILE_OPEN;

  Version version;
  int32_t result = xwdProbe(file, &version);
  if (result != SUCCESS) {
    coreCloseFile(file);
    return result;
  }
  uint32_t headerSize = version == VERSION_11 ? XWD_HEADER_SIZE_11 : XWD_HEADER_SIZE_10;
  void* header = coreAlloc(headerSize);
  if (header == nullptr) {
    coreCloseFile(file);
    return ERROR_NO_MEMORY;
  }
  result = xwdReadHeader(header, headerSize, file);
  if (result == SUCCESS) {
    result = version == VERSION_11
                 ? xwdLoad11(static_cast<const XWDFileHeader*>(header), file, request)
                 : xwdLoad10(static_cast<const X10Header*>(header), file, request);
  }
  // The handle goes before the header, on every path.
  coreCloseFile(file);
  coreFree(header);
  return result;
}

#if defined(_WIN32)
extern "C" int32_t XWD_CALL DllMain(void*, uint32_t, void*) { return 1; }
#else
// Other platforms have no module-entry call; the symbol keeps the module's
// exports the same everywhere.
extern "C" XWD_EXPORT int32_t XWD_CALL DllMain(void*, uint32_t, void*) { return 1; }
#endif
