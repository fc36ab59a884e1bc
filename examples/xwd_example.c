// SPDX-License-Identifier: MIT
// A minimal host of the XWD filter module (docs/host-guide.md): describes and loads an XWD
// file into 32-bit pixels, then saves them as a 24-bit version-7 XWD file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xwdfilter/imgcore_host.h>
#include <xwdfilter/xwdfilter.h>
#include <xwdfilter/xwdfilter_version.h>

#ifdef _WIN32
#include <windows.h>
typedef FARPROC Entry;
#define OPEN_MODULE(path) ((void*)LoadLibraryA(path))
#define FIND_ENTRY(module, name) GetProcAddress((HMODULE)(module), name)
#else
#include <dlfcn.h>
typedef void* Entry;
#define OPEN_MODULE(path) dlopen(path, RTLD_NOW | RTLD_LOCAL)
#define FIND_ENTRY dlsym
#endif
#ifndef XWDFILTER_MODULE
#define XWDFILTER_MODULE XWDFILTER_MODULE_NAME  // by name, on the library search path
#endif
#define HOST_FAILED ((int32_t)-1000)  // any value below 1 ends a request

typedef struct Picture {
  uint8_t* bgrx;  // 4 bytes a pixel, top row first
  RGBQuad colors[256];
  int32_t count;  // -1: no palette
} Picture;

// Rows come top first, each valid only during the call.
static int32_t XWD_CALL onRow(void* userData, BitmapRecord* bitmap, const uint8_t* row,
                              uint32_t flags, uint32_t y, uint32_t rowCount, void* callbackInfo) {
  Picture* p = (Picture*)userData;
  uint8_t* out = p->bgrx + (size_t)y * bitmap->width * 4;
  const uint32_t bits = bitmap->bitsPerPixel;
  (void)rowCount, (void)callbackInfo;
  if (y >= bitmap->height) return HOST_FAILED;
  // The palette is attached before the first row; pixels are below 256.
  if (flags & ROW_FLAG_FIRST) p->count = coreGetPaletteColors(bitmap->palette, p->colors, 256);
  for (uint32_t x = 0; x < bitmap->width; ++x, out += 4) {
    if (bits == 32) {
      memcpy(out, row + 4 * (size_t)x, 3);
    } else {
      // 1 to 8 bits, packed from the most significant bit, maybe across two bytes.
      uint64_t bit = (uint64_t)x * bits;
      uint32_t shift = (uint32_t)(bit % 8), window = (uint32_t)row[bit / 8] << 8;
      if (shift + bits > 8) window |= row[bit / 8 + 1];
      uint32_t v = (window >> (16 - shift - bits)) & ((1u << bits) - 1u), top = (1u << bits) - 1u;
      RGBQuad c = {0, 0, 0, 0};
      if (p->count <= 0) c.red = c.green = c.blue = (uint8_t)((v * 255u + top / 2u) / top);
      if (p->count > 0 && v < (uint32_t)p->count) c = p->colors[v];  // else black
      out[0] = c.blue, out[1] = c.green, out[2] = c.red;
    }
    out[3] = 0;
  }
  return SUCCESS;
}

// The picture is already 32-bit, so the copy the save asks for is itself.
static int32_t XWD_CALL onConvert(BitmapRecord* bitmap, BitmapRecord** converted,
                                  int32_t targetDepth, uint32_t* flagsCopy, uint8_t** rowBuffer,
                                  int32_t one, void* hostArgA, void* hostArgB,
                                  PaletteRecord** palette) {
  static PaletteRecord none;  // read only at 8 bits or less
  (void)flagsCopy, (void)one, (void)hostArgA, (void)hostArgB;
  if (targetDepth != 32) return HOST_FAILED;
  *converted = bitmap, *palette = &none;
  *rowBuffer = (uint8_t*)malloc(bitmap->bytesPerLine);
  return *rowBuffer != NULL ? SUCCESS : HOST_FAILED;
}

static int32_t XWD_CALL onGetRow(BitmapRecord* bitmap, BitmapRecord* converted, uint8_t* rowBuffer,
                                 uint32_t y, int32_t one, uint32_t flags, void* hostArgA,
                                 void* hostArgB, PaletteRecord* palette) {
  (void)bitmap, (void)one, (void)flags, (void)hostArgA, (void)hostArgB, (void)palette;
  memcpy(rowBuffer, converted->pixels + (size_t)y * converted->bytesPerLine,
         converted->bytesPerLine);
  return SUCCESS;
}

static int32_t XWD_CALL onRelease(BitmapRecord* bitmap, BitmapRecord** converted,
                                  uint32_t* flagsCopy, uint8_t** rowBuffer,
                                  PaletteRecord** palette) {
  (void)bitmap, (void)converted, (void)flagsCopy, (void)palette;
  free(*rowBuffer);
  *rowBuffer = NULL;
  return SUCCESS;
}

static int fail(const char* what, int32_t code) {
  fprintf(stderr, "xwd_example: %s failed with result code %d\n", what, (int)code);
  return 1;
}

static void findEntry(void* module, const char* name, void* proc) {
  Entry entry = FIND_ENTRY(module, name);
  memcpy(proc, &entry, sizeof entry);  // ISO C has no cast to a function pointer
}

int main(int argc, char** argv) {
  FltInfoProc info = NULL;
  FltLoadProc load = NULL;
  FltSaveProc save = NULL;
  if (argc != 3) return fprintf(stderr, "usage: xwd_example IN.xwd OUT.xwd\n"), 2;
  void* module = OPEN_MODULE(XWDFILTER_MODULE);
  if (module == NULL) return fail("loading " XWDFILTER_MODULE, 0);
  findEntry(module, "fltInfo", &info);
  findEntry(module, "fltLoad", &load);
  findEntry(module, "fltSave", &save);
  if (!info || !load || !save) return fail("finding the entry points", 0);
  // Describe: the host opens the file, the module reads it, the host closes it.
  CoreFile file = coreOpenFile(argv[1], CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  if (file == CORE_FILE_INVALID) return fail("opening the input", ERROR_FILE_OPEN);
  FileInfo fileInfo = {0};
  InfoRequest describe = {.fileHandle = file, .info = &fileInfo};
  int32_t result = info(&describe);
  coreCloseFile(file);
  if (result != SUCCESS) return fail("fltInfo", result);
  printf("%s: %u x %u, %u bits per pixel, %s\n", argv[1], fileInfo.width, fileInfo.height,
         fileInfo.bitsPerPixel, fileInfo.format == FORMAT_XWD11 ? "XWD11" : "XWD10");
  // Load: the module opens the file by name and delivers every row.
  const uint32_t width = fileInfo.width, height = fileInfo.height, bits = fileInfo.bitsPerPixel;
  if (!(bits >= 1 && bits <= 8) && bits != 32) return fail("this depth", ERROR_BITS_PER_PIXEL);
  Picture p = {.count = -1};
  if (width > UINT32_MAX / 4 || (uint64_t)width * height > SIZE_MAX / 4 ||
      !(p.bgrx = (uint8_t*)malloc((size_t)width * height * 4)))
    return fail("allocating the picture", ERROR_NO_MEMORY);
  BitmapRecord bitmap = {.width = width, .height = height, .bitsPerPixel = bits};
  bitmap.bytesPerLine = (uint32_t)(((uint64_t)width * bits + 31) / 32 * 4);
  LoadRequest request = {
      .fileName = argv[1], .bitmap = &bitmap, .rowCallback = onRow, .userData = &p};
  result = load(&request);
  // The palette attached to the bitmap is the host's to release, even on failure.
  if (bitmap.palette != CORE_PALETTE_NONE) coreReleasePalette(bitmap.palette);
  if (result != SUCCESS) return fail("fltLoad", result);
  // Save: the pixels as a 32-bit, top-down bitmap; 24 bits asked of a version-7 file.
  bitmap.bitsPerPixel = 32, bitmap.bytesPerLine = 4 * width, bitmap.pixels = p.bgrx;
  bitmap.palette = CORE_PALETTE_NONE;
  SaveRequest saving = {
      .fileName = argv[2], .bitmap = &bitmap, .bitsPerPixel = 24, .format = FORMAT_XWD11};
  saving.convertCallback = onConvert, saving.getRowCallback = onGetRow;
  saving.releaseCallback = onRelease;
  result = save(&saving);
  free(p.bgrx);
  return result == SUCCESS ? 0 : fail("fltSave", result);
}
