// SPDX-License-Identifier: MIT
// A test double of IMGCORE, linked in place of the real library. It serves
// files from memory (or from disk when a name is not registered), records
// every service call in order, injects faults on request and tells a test
// whether every block was freed and every handle closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/imgcore.h"

namespace coredouble {

enum class Service {
  Open,
  Close,
  Read,
  Write,
  Seek,
  Alloc,
  Free,
  GrayPalette,
  FixedPalette,
  PaletteFromColors,
  SetBitmapPalette,
};

const char* serviceName(Service service);

// One service call as it was made, with its arguments and result.
struct Call {
  Service service = Service::Open;
  std::string fileName;            // Open
  uint32_t access = 0;             // Open
  uint32_t permission = 0;         // Open
  CoreFile file = 0;               // Close, Read, Write, Seek; Open's result
  uint64_t offset = 0;             // Seek: the file position asked for
  int32_t origin = 0;              // Seek
  uint32_t count = 0;              // Read/Write: asked; Alloc: size
  uint32_t done = 0;               // Read/Write: bytes moved
  uint64_t position = 0;           // Read/Write: file position before the call
  const void* block = nullptr;     // Alloc's result, Free's argument, Read/Write buffer
  int32_t bits = 0;                // Gray/FixedPalette
  int32_t paletteCount = 0;        // PaletteFromColors, SetBitmapPalette
  std::vector<RGBQuad> colors;     // PaletteFromColors: a copy of the entries
  CorePalette palette = 0;         // the palette made or attached
  BitmapRecord* bitmap = nullptr;  // SetBitmapPalette
};

// The kernel the double stands for, chosen by XWD_TEST_KERNEL at reset():
// imgcore's habits (handles from 1, a close that stored everything gives 1,
// grey and fixed palettes at 1, 4 and 8 bits), or with "foreign" a kernel
// that keeps only the promises of the service table (handles from 0, a
// close gives 0, a seek's result means nothing, grey and fixed palettes at
// every depth from 1 to 8 in colours of its own). Blocks from coreAlloc are
// filled with a pattern under both.
enum class Habits { Imgcore, Foreign };
Habits habits();
// Whether coreCreateGrayPalette or coreCreateFixedPalette makes a palette
// for bits under the present habits (before failPalette).
bool hasKernelPalette(Service service, int32_t bits);

// Forgets every file, call, fault and block; palettes start again at 1.
void reset();

// Files served from memory. A file written through the double stays here.
void addFile(const std::string& name, std::vector<uint8_t> bytes);
bool hasFile(const std::string& name);
const std::vector<uint8_t>& fileBytes(const std::string& name);

// Faults. Calls are counted from 1 per service since the last reset().
void failAlloc(int nth);                   // the nth coreAlloc gives null
void failAllocFrom(int nth);               // every coreAlloc from the nth on
void failOpen();                           // every coreOpenFile gives -1
void shortRead(int nth, uint32_t bytes);   // the nth coreReadFile moves at most bytes
void shortWrite(int nth, uint32_t bytes);  // the nth coreWriteFile moves at most bytes
void failClose();                          // every coreCloseFile closes but gives -1
void setCloseResult(int32_t result);       // what a close that stored everything gives
void failPalettes();                       // every palette service gives none
void failPalette(Service service);         // that palette service gives none

// What happened.
const std::vector<Call>& calls();
std::vector<Call> callsOf(Service service);
int countOf(Service service);
// Blocks still allocated, handles still open.
size_t liveBlocks();
size_t openHandles();
// Largest sum of live block sizes seen, and the largest single block.
uint64_t peakBytes();
uint64_t largestBlock();
// True when the last coreCloseFile call came before the last coreFree call.
bool closedBeforeLastFree();

// The colours of a palette made by the double (grey and fixed palettes hold
// their bits' 2^bits entries; a palette from colours holds its copy).
const std::vector<RGBQuad>& paletteColours(CorePalette palette);

}  // namespace coredouble
