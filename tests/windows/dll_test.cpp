// SPDX-License-Identifier: MIT
// The module and IMGCORE as a Windows host meets them: XWDFILTER.DLL loaded
// with LoadLibrary, its entry points found by name and by number, and a
// save, a describe and a load through it on real files, with the module's
// services imported from IMGCORE.DLL by number and the host's by name.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/imgcore.h"
#include "host/xwdfilter.h"
#include "imgcore/imgcore_host.h"
#include "tests/support/xwd_file_builder.h"

// The record offsets in host/xwdhost.h are asserted only where pointers are
// 32 bits wide, which this build must be.
static_assert(sizeof(void*) == 4 && UINTPTR_MAX == 0xFFFFFFFFu);
// DllMain is declared with the fixed-width types of the module; they are the
// types of a real DllMain, BOOL WINAPI (HINSTANCE, DWORD, LPVOID), here.
static_assert(sizeof(BOOL) == sizeof(int32_t) && sizeof(DWORD) == sizeof(uint32_t));

namespace {

typedef BOOL(WINAPI* DllMainProc)(HINSTANCE, DWORD, LPVOID);

struct Export {
  const char* name;
  WORD number;
};

const Export MODULE_EXPORTS[] = {
    {"DllMain", 1}, {"fltInfo", 100}, {"fltLoad", 101}, {"fltSave", 102}};

const Export CORE_SERVICES[] = {
    {"coreOpenFile", 189},
    {"coreCloseFile", 188},
    {"coreReadFile", 190},
    {"coreWriteFile", 192},
    {"coreSeekFile", 191},
    {"coreAlloc", 282},
    {"coreFree", 283},
    {"coreCreateGrayPalette", 162},
    {"coreCreateFixedPalette", 161},
    {"coreCreatePaletteFromColors", 277},
    {"coreSetBitmapPalette", 126},
};

FARPROC byNumber(HMODULE module, WORD number) {
  return GetProcAddress(module, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(number)));
}

class ModuleDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module_ = LoadLibraryA("xwdfilter.dll"); }
  static void TearDownTestSuite() {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(module_, nullptr) << "LoadLibrary failed with error " << GetLastError();
  }
  template <typename Proc>
  static Proc entry(const char* name) {
    return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  static HMODULE module_;
};

HMODULE ModuleDll::module_ = nullptr;

TEST_F(ModuleDll, EntryPointsByNameAndByNumber) {
  for (const Export& e : MODULE_EXPORTS) {
    SCOPED_TRACE(e.name);
    FARPROC named = GetProcAddress(module_, e.name);
    EXPECT_NE(named, nullptr);
    EXPECT_EQ(named, byNumber(module_, e.number));
  }
  // __stdcall names are exported undecorated only.
  for (const char* decorated : {"fltInfo@4", "_fltInfo@4", "DllMain@12", "_DllMain@12"}) {
    EXPECT_EQ(GetProcAddress(module_, decorated), nullptr) << decorated;
  }
}

TEST_F(ModuleDll, DllMainAnswersOneForEveryNotification) {
  DllMainProc dllMain = entry<DllMainProc>("DllMain");
  ASSERT_NE(dllMain, nullptr);
  for (DWORD reason : {DWORD{DLL_PROCESS_ATTACH}, DWORD{DLL_THREAD_ATTACH},
                       DWORD{DLL_THREAD_DETACH}, DWORD{DLL_PROCESS_DETACH}, DWORD{7}}) {
    EXPECT_EQ(dllMain(module_, reason, nullptr), TRUE) << reason;
  }
  // It kept nothing and freed nothing: the module still answers.
  FltInfoProc info = entry<FltInfoProc>("fltInfo");
  InfoRequest request{};
  FileInfo fileInfo{};
  request.fileHandle = CORE_FILE_INVALID;
  request.info = &fileInfo;
  EXPECT_EQ(info(&request), ERROR_FILE_READ);
}

// The module imports IMGCORE.DLL by number; the host links it by name. Both
// must reach the one loaded copy and the same functions.
TEST_F(ModuleDll, ImgcoreServicesByNumberAreTheNamedOnes) {
  HMODULE core = GetModuleHandleA("IMGCORE.DLL");
  ASSERT_NE(core, nullptr);
  for (const Export& e : CORE_SERVICES) {
    SCOPED_TRACE(e.name);
    FARPROC named = GetProcAddress(core, e.name);
    EXPECT_NE(named, nullptr);
    EXPECT_EQ(named, byNumber(core, e.number));
  }
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(core, "coreOpenFile")),
            reinterpret_cast<void*>(&coreOpenFile));
}

// A host's bitmap and colour table for a save, and what a load hands back.
struct Host {
  BitmapRecord bitmap{};
  std::vector<uint8_t> pixels;
  // The colour table, with the way back to its host: the ReleaseCallback
  // gets no hostArgA.
  struct Palette {
    PaletteRecord record{};
    Host* host = nullptr;
  } palette;
  std::vector<uint8_t> rowBuffer;
  int converts = 0;
  int releases = 0;
  int32_t targetDepth = 0;
  std::vector<std::vector<uint8_t>> loadedRows;
  std::vector<uint32_t> loadedFlags;
  uint32_t loadRowLength = 0;
};

int32_t XWD_CALL convert(BitmapRecord* bitmap, BitmapRecord** converted, int32_t targetDepth,
                         uint32_t*, uint8_t** rowBuffer, int32_t, void* hostArgA, void*,
                         PaletteRecord** palette) {
  Host* host = static_cast<Host*>(hostArgA);
  ++host->converts;
  host->targetDepth = targetDepth;
  *converted = bitmap;  // already at the depth asked for
  host->rowBuffer.assign(bitmap->bytesPerLine, 0);
  *rowBuffer = host->rowBuffer.data();
  *palette = &host->palette.record;
  return 1;
}

int32_t XWD_CALL release(BitmapRecord*, BitmapRecord** converted, uint32_t*, uint8_t** rowBuffer,
                         PaletteRecord** palette) {
  // The slots come back as the conversion filled them.
  Host* host = reinterpret_cast<Host::Palette*>(*palette)->host;
  ++host->releases;
  EXPECT_EQ(*converted, &host->bitmap);
  EXPECT_EQ(*rowBuffer, host->rowBuffer.data());
  return 1;
}

int32_t XWD_CALL getRow(BitmapRecord* bitmap, BitmapRecord*, uint8_t* rowBuffer, uint32_t rowIndex,
                        int32_t, uint32_t, void* hostArgA, void*, PaletteRecord*) {
  Host* host = static_cast<Host*>(hostArgA);
  std::memcpy(rowBuffer, host->pixels.data() + rowIndex * bitmap->bytesPerLine,
              bitmap->bytesPerLine);
  return 1;
}

int32_t XWD_CALL takeRow(void* userData, BitmapRecord*, const uint8_t* row, uint32_t flags,
                         uint32_t, uint32_t, void*) {
  Host* host = static_cast<Host*>(userData);
  host->loadedRows.emplace_back(row, row + host->loadRowLength);
  host->loadedFlags.push_back(flags);
  return 1;
}

struct SaveCase {
  const char* label;
  uint32_t format;
  uint32_t width;
  uint32_t height;
};

// Test names show the label, not the record's bytes (which hold a pointer).
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.label; }

class ModuleDllFiles : public ModuleDll, public ::testing::WithParamInterface<SaveCase> {};

// An 8-bit image with a 16-colour palette goes out through fltSave, is
// described by fltInfo on a handle the host opened and comes back through
// fltLoad with the same pixels and colours.
TEST_P(ModuleDllFiles, SaveDescribeLoad) {
  const SaveCase& c = GetParam();
  std::string name = (std::filesystem::temp_directory_path() /
                      ("xwd_dll_test_" + std::to_string(GetCurrentProcessId()) + "_" + c.label))
                         .string();
  DeleteFileA(name.c_str());

  Host host;
  host.bitmap.width = c.width;
  host.bitmap.height = c.height;
  host.bitmap.bitsPerPixel = 8;
  host.bitmap.bytesPerLine = (c.width + 3) / 4 * 4;
  host.pixels.resize(host.bitmap.bytesPerLine * c.height);
  for (uint32_t y = 0; y < c.height; ++y) {
    for (uint32_t x = 0; x < c.width; ++x) {
      host.pixels[y * host.bitmap.bytesPerLine + x] = static_cast<uint8_t>((x * 3 + y * 5) % 16);
    }
  }
  host.palette.host = &host;
  host.palette.record.count = 16;
  for (uint32_t i = 0; i < 256; ++i) {
    host.palette.record.entries[i] =
        RGBQuad{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                static_cast<uint8_t>(i * 16 + 1), 0};
  }

  SaveRequest save{};
  save.fileName = name.c_str();
  save.bitmap = &host.bitmap;
  save.bitsPerPixel = 8;
  save.format = c.format;
  save.hostArgA = &host;
  save.convertCallback = convert;
  save.releaseCallback = release;
  save.getRowCallback = getRow;
  ASSERT_EQ(entry<FltSaveProc>("fltSave")(&save), SUCCESS);
  EXPECT_EQ(host.converts, 1);
  EXPECT_EQ(host.releases, 1);
  EXPECT_EQ(host.targetDepth, 8);
  EXPECT_NE(save.flags & SAVE_FLAG_BY_FILTER, 0u);

  CoreFile file = coreOpenFile(name.c_str(), CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  ASSERT_NE(file, CORE_FILE_INVALID);
  FileInfo info{};
  InfoRequest describe{};
  describe.fileHandle = file;
  describe.info = &info;
  EXPECT_EQ(entry<FltInfoProc>("fltInfo")(&describe), SUCCESS);
  coreCloseFile(file);
  EXPECT_EQ(info.format, c.format);
  EXPECT_EQ(info.width, c.width);
  EXPECT_EQ(info.height, c.height);
  EXPECT_EQ(info.bitsPerPixel, 8u);

  BitmapRecord loaded{};
  LoadRequest load{};
  load.fileName = name.c_str();
  load.bitmap = &loaded;
  load.rowCallback = takeRow;
  load.userData = &host;
  host.loadRowLength = static_cast<uint32_t>(xwdtest::paddedRowBytes(c.width, 8));
  ASSERT_EQ(entry<FltLoadProc>("fltLoad")(&load), SUCCESS);
  ASSERT_EQ(host.loadedRows.size(), c.height);
  for (uint32_t y = 0; y < c.height; ++y) {
    SCOPED_TRACE(y);
    const uint8_t* saved = host.pixels.data() + y * host.bitmap.bytesPerLine;
    EXPECT_EQ(
        std::vector<uint8_t>(host.loadedRows[y].begin(), host.loadedRows[y].begin() + c.width),
        std::vector<uint8_t>(saved, saved + c.width));
    uint32_t flags =
        ROW_FLAGS_ALWAYS | (y == 0 ? ROW_FLAG_FIRST : 0) | (y + 1 == c.height ? ROW_FLAG_LAST : 0);
    EXPECT_EQ(host.loadedFlags[y], flags);
  }
  // The palette went through coreCreatePaletteFromColors and
  // coreSetBitmapPalette, both called by number.
  ASSERT_NE(loaded.palette, CORE_PALETTE_NONE);
  std::vector<RGBQuad> colors(256);
  int32_t count = coreGetPaletteColors(loaded.palette, colors.data(), 256);
  ASSERT_GE(count, 16);
  for (uint32_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(colors[i].red, host.palette.record.entries[i].red);
    EXPECT_EQ(colors[i].green, host.palette.record.entries[i].green);
    EXPECT_EQ(colors[i].blue, host.palette.record.entries[i].blue);
  }
  coreReleasePalette(loaded.palette);
  EXPECT_NE(DeleteFileA(name.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, ModuleDllFiles,
                         ::testing::Values(SaveCase{"xwd11_7x3", FORMAT_XWD11, 7, 3},
                                           SaveCase{"xwd11_37x2", FORMAT_XWD11, 37, 2},
                                           SaveCase{"xwd10_10x4", FORMAT_XWD10, 10, 4}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
