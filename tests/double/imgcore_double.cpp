// SPDX-License-Identifier: MIT
#include "tests/double/imgcore_double.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

namespace coredouble {
namespace {

// Holds a name and not a pointer to bytes, so two handles on one name share contents but keep
// separate positions. The position may lie past the end after a seek.
struct OpenFile {
  std::string name;
  uint64_t position = 0;
  bool writable = false;
};

struct State {
  std::mutex mutex;
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<CoreFile, OpenFile> handles;
  CoreFile nextHandle = 1;
  std::vector<Call> calls;
  std::map<const void*, uint32_t> blocks;
  uint64_t liveBytes = 0;
  uint64_t peak = 0;
  uint64_t largest = 0;
  std::map<CorePalette, std::vector<RGBQuad>> palettes;
  CorePalette nextPalette = 1;
  std::set<int> failedAllocs;
  int failAllocsFrom = 0;
  bool openFails = false;
  bool closeFails = false;
  Habits habits = Habits::Imgcore;
  int32_t closeResult = 1;
  // Call number, from 1, to the most bytes that call may move; calls without an entry are not
  // capped.
  std::map<int, uint32_t> shortReads;
  std::map<int, uint32_t> shortWrites;
  std::set<Service> failedPalettes;
  // Indexed by the Service value, so a further service needs a larger array here and a name in
  // serviceName.
  int counts[11] = {};
};

State& state() {
  static State s;
  return s;
}

Call makeCall(Service service) {
  Call call;
  call.service = service;
  return call;
}

// Gives the number of this call, 1 for the first since reset. The caller holds the mutex.
int bump(State& s, Service service) { return ++s.counts[static_cast<int>(service)]; }

// Null for a handle that is not open. The pointer outlives later insertions, since std::map does
// not move its elements.
std::vector<uint8_t>* fileOf(State& s, CoreFile file) {
  auto open = s.handles.find(file);
  if (open == s.handles.end()) return nullptr;
  return &s.files[open->second.name];
}

// A name not registered in memory is read from disk once, at open.
bool loadFromDisk(State& s, const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  s.files[name] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  return true;
}

// A planned failure uses up no id, so later palettes are numbered as if the failed call had not
// happened.
CorePalette makePalette(State& s, Service service, std::vector<RGBQuad> colors) {
  if (s.failedPalettes.count(service)) return CORE_PALETTE_NONE;
  CorePalette id = s.nextPalette++;
  s.palettes[id] = std::move(colors);
  return id;
}

// As the real kernel: grey and fixed palettes exist at 1, 4 and 8 bits only.
std::vector<RGBQuad> ramp(int32_t bits) {
  std::vector<RGBQuad> colors;
  uint32_t n = 1u << bits;
  for (uint32_t i = 0; i < n; ++i) {
    auto v = static_cast<uint8_t>(i * 255 / (n - 1));
    colors.push_back({v, v, v, 0});
  }
  return colors;
}

// The kernel's grey and fixed palettes: imgcore's depths and greys, or a
// foreign kernel's, at every depth and in colours no other kernel makes.
std::vector<RGBQuad> grayColors(const State& s, int32_t bits) {
  if (!hasKernelPalette(Service::GrayPalette, bits)) return {};
  if (s.habits == Habits::Imgcore) {
    if (bits == 1) return {{255, 255, 255, 0}, {0, 0, 0, 0}};
    return ramp(bits);
  }
  std::vector<RGBQuad> colors = ramp(bits);
  for (RGBQuad& c : colors) c.blue = static_cast<uint8_t>(c.blue / 2 + 1);
  return colors;
}

std::vector<RGBQuad> fixedColors(const State& s, int32_t bits) {
  if (!hasKernelPalette(Service::FixedPalette, bits)) return {};
  std::vector<RGBQuad> colors = ramp(bits);
  // Distinct from the grey one: red carries the index.
  for (RGBQuad& c : colors) {
    c.blue = 0;
    c.green = s.habits == Habits::Imgcore ? 0 : 0x40;
  }
  return colors;
}

}  // namespace

Habits habits() { return state().habits; }

bool hasKernelPalette(Service service, int32_t bits) {
  if (service != Service::GrayPalette && service != Service::FixedPalette) return false;
  if (state().habits == Habits::Foreign) return bits >= 1 && bits <= 8;
  return bits == 1 || bits == 4 || bits == 8;
}

void setCloseResult(int32_t result) { state().closeResult = result; }

// The table order must match the Service values, which index it directly.
const char* serviceName(Service service) {
  static const char* const names[] = {"Open",
                                      "Close",
                                      "Read",
                                      "Write",
                                      "Seek",
                                      "Alloc",
                                      "Free",
                                      "GrayPalette",
                                      "FixedPalette",
                                      "PaletteFromColors",
                                      "SetBitmapPalette"};
  return names[static_cast<int>(service)];
}

void reset() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& [block, size] : s.blocks) std::free(const_cast<void*>(block));
  s.files.clear();
  s.handles.clear();
  const char* kernel = std::getenv("XWD_TEST_KERNEL");
  s.habits =
      kernel != nullptr && std::string(kernel) == "foreign" ? Habits::Foreign : Habits::Imgcore;
  // A foreign kernel numbers handles from 0 (only -1 is no handle) and
  // says 0 for a close that stored everything.
  s.nextHandle = s.habits == Habits::Foreign ? 0 : 1;
  s.closeResult = s.habits == Habits::Foreign ? 0 : 1;
  s.calls.clear();
  s.blocks.clear();
  s.liveBytes = s.peak = s.largest = 0;
  s.palettes.clear();
  s.nextPalette = 1;
  s.failedAllocs.clear();
  s.failAllocsFrom = 0;
  s.openFails = false;
  s.closeFails = false;
  s.shortReads.clear();
  s.shortWrites.clear();
  s.failedPalettes.clear();
  for (int& c : s.counts) c = 0;
}

void addFile(const std::string& name, std::vector<uint8_t> bytes) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.files[name] = std::move(bytes);
}

bool hasFile(const std::string& name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.files.count(name) != 0;
}

// The reference stays tied to the stored file and shows later writes. Asking for an unknown name
// adds an empty file, after which hasFile reports true.
const std::vector<uint8_t>& fileBytes(const std::string& name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.files[name];
}

// Calls add up: failAlloc(2) and failAlloc(5) fail just those two. Allocations made before this
// call count towards nth.
void failAlloc(int nth) { state().failedAllocs.insert(nth); }
void failAllocFrom(int nth) { state().failAllocsFrom = nth; }
void failOpen() { state().openFails = true; }
// A failing close still gives up the handle, so openHandles drops all the same.
void failClose() { state().closeFails = true; }
void shortRead(int nth, uint32_t bytes) { state().shortReads[nth] = bytes; }
void shortWrite(int nth, uint32_t bytes) { state().shortWrites[nth] = bytes; }
void failPalettes() {
  failPalette(Service::GrayPalette);
  failPalette(Service::FixedPalette);
  failPalette(Service::PaletteFromColors);
}
void failPalette(Service service) { state().failedPalettes.insert(service); }

// This is the live log, not a copy: another service call may move its elements, so don't hold
// iterators across one.
const std::vector<Call>& calls() { return state().calls; }

std::vector<Call> callsOf(Service service) {
  std::vector<Call> out;
  for (const Call& call : state().calls) {
    if (call.service == service) out.push_back(call);
  }
  return out;
}

int countOf(Service service) { return state().counts[static_cast<int>(service)]; }
size_t liveBlocks() { return state().blocks.size(); }
size_t openHandles() { return state().handles.size(); }
// Sums requested sizes only: blocks of 100 and 50 alive together give 150, and freeing one leaves
// the peak as it was.
uint64_t peakBytes() { return state().peak; }
uint64_t largestBlock() { return state().largest; }

// Compares log positions of the last Close and the last Free: Free at 3, Close at 4, Free at 6
// gives true. With no Close, or no Free, the result is false.
bool closedBeforeLastFree() {
  const auto& all = state().calls;
  long lastClose = -1;
  long lastFree = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].service == Service::Close) lastClose = static_cast<long>(i);
    if (all[i].service == Service::Free) lastFree = static_cast<long>(i);
  }
  return lastClose >= 0 && lastClose < lastFree;
}

// An unknown id gives a shared empty list.
const std::vector<RGBQuad>& paletteColours(CorePalette palette) {
  static const std::vector<RGBQuad> none;
  auto found = state().palettes.find(palette);
  return found == state().palettes.end() ? none : found->second;
}

}  // namespace coredouble

using namespace coredouble;

extern "C" {

CoreFile XWD_CALL coreOpenFile(const char* fileName, uint32_t access, uint32_t permission) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  bump(s, Service::Open);
  Call call = makeCall(Service::Open);
  call.fileName = fileName ? fileName : "";
  call.access = access;
  call.permission = permission;
  call.file = CORE_FILE_INVALID;
  bool creates = (access & CORE_ACCESS_CREATE) != 0;
  // The order of the tests matters. A name in memory hides a disk file, and disk is tried before
  // the create flag, so a creating open of an existing file keeps its old bytes instead of
  // truncating them.
  if (!s.openFails && fileName != nullptr &&
      (s.files.count(fileName) || loadFromDisk(s, fileName) || creates)) {
    s.files[fileName];  // a save creates a missing file
    CoreFile handle = s.nextHandle++;
    s.handles[handle] = OpenFile{fileName, 0, (access & CORE_ACCESS_READ_WRITE) != 0};
    call.file = handle;
  }
  s.calls.push_back(call);
  return call.file;
}

int32_t XWD_CALL coreCloseFile(CoreFile file) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  bump(s, Service::Close);
  Call call = makeCall(Service::Close);
  call.file = file;
  s.calls.push_back(call);
  if (s.handles.erase(file) == 0) return 0;
  return s.closeFails ? -1 : s.closeResult;
}

uint32_t XWD_CALL coreReadFile(CoreFile file, void* buffer, uint32_t count) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  int nth = bump(s, Service::Read);
  Call call = makeCall(Service::Read);
  call.file = file;
  call.count = count;
  call.block = buffer;
  std::vector<uint8_t>* bytes = fileOf(s, file);
  if (bytes != nullptr) {
    OpenFile& open = s.handles[file];
    call.position = open.position;
    // Past the end the unsigned subtraction would wrap to a huge count, so nothing is available
    // there. With 10 bytes, position 8 and count 4, n becomes 2; a shortRead of 1 cuts it to 1.
    uint64_t available = open.position < bytes->size() ? bytes->size() - open.position : 0;
    uint64_t n = std::min<uint64_t>(count, available);
    if (auto cut = s.shortReads.find(nth); cut != s.shortReads.end()) {
      n = std::min<uint64_t>(n, cut->second);
    }
    std::copy_n(bytes->begin() + static_cast<long>(open.position), n,
                static_cast<uint8_t*>(buffer));
    open.position += n;
    call.done = static_cast<uint32_t>(n);
  }
  s.calls.push_back(call);
  return call.done;
}

uint32_t XWD_CALL coreWriteFile(CoreFile file, const void* buffer, uint32_t count) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  int nth = bump(s, Service::Write);
  Call call = makeCall(Service::Write);
  call.file = file;
  call.count = count;
  call.block = buffer;
  std::vector<uint8_t>* bytes = fileOf(s, file);
  // A write through a handle opened without write access is logged but changes neither file nor
  // position.
  if (bytes != nullptr && s.handles[file].writable) {
    OpenFile& open = s.handles[file];
    call.position = open.position;
    uint64_t n = count;
    if (auto cut = s.shortWrites.find(nth); cut != s.shortWrites.end()) {
      n = std::min<uint64_t>(n, cut->second);
    }
    // Grows the file only when the write ends past it. With 4 bytes stored, a 2-byte write at
    // position 6 resizes to 8, leaving bytes 4 and 5 zero.
    if (bytes->size() < open.position + n) bytes->resize(size_t(open.position + n));
    std::copy_n(static_cast<const uint8_t*>(buffer), n,
                bytes->begin() + static_cast<long>(open.position));
    open.position += n;
    call.done = static_cast<uint32_t>(n);
  }
  s.calls.push_back(call);
  return call.done;
}

int32_t XWD_CALL coreSeekFile(CoreFile file, uint32_t offset, int32_t origin) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  bump(s, Service::Seek);
  Call call = makeCall(Service::Seek);
  call.file = file;
  call.origin = origin;
  std::vector<uint8_t>* bytes = fileOf(s, file);
  int32_t result = -1;
  if (bytes != nullptr) {
    OpenFile& open = s.handles[file];
    uint64_t base = origin == 1 ? open.position : origin == 2 ? bytes->size() : 0;
    open.position = base + offset;
    call.offset = open.position;
    result = 0;
  }
  // A seek's result is no promise; a foreign kernel's means nothing.
  if (s.habits == Habits::Foreign) result = 0x5EEC;
  s.calls.push_back(call);
  return result;
}

void* XWD_CALL coreAlloc(uint32_t size) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  int nth = bump(s, Service::Alloc);
  Call call = makeCall(Service::Alloc);
  call.count = size;
  // Failed calls are numbered too, so a retry after a failure has the next number.
  bool fails = s.failedAllocs.count(nth) || (s.failAllocsFrom > 0 && nth >= s.failAllocsFrom);
  void* block = nullptr;
  if (!fails) {
    // Fill with a pattern so that code relying on fresh contents shows.
    block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
      std::fill_n(static_cast<uint8_t*>(block), size, uint8_t{0xA5});
      s.blocks[block] = size;
      s.liveBytes += size;
      s.peak = std::max(s.peak, s.liveBytes);
      s.largest = std::max<uint64_t>(s.largest, size);
    }
  }
  call.block = block;
  s.calls.push_back(call);
  return block;
}

int32_t XWD_CALL coreFree(void* block) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  bump(s, Service::Free);
  Call call = makeCall(Service::Free);
  call.block = block;
  s.calls.push_back(call);
  auto found = s.blocks.find(block);
  // Null is never recorded as a block, so freeing null aborts as well.
  if (found == s.blocks.end()) {
    // Freeing what the double never gave is a fault in the code under test.
    std::fprintf(stderr, "coreFree of a block not from coreAlloc: %p\n", block);
    std::abort();
  }
  s.liveBytes -= found->second;
  s.blocks.erase(found);
  std::free(block);
  return 1;
}

CorePalette XWD_CALL coreCreateGrayPalette(int32_t bitsPerPixel) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  bump(s, Service::GrayPalette);
  Call call = makeCall(Service::GrayPalette);
  call.bits = bitsPerPixel;
  std::vector<RGBQuad> colors = grayColors(s, bitsPerPixel);
  call.palette =
      colors.empty() ? CORE_PALETTE_NONE : makePalette(s, Service::GrayPalette, std::move(colors));
  s.calls.push_back(call);
  return call.palette;
}

CorePalette XWD_CALL coreCreateFixedPalette(int32_t bitsPerPixel) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  bump(s, Service::FixedPalette);
  Call call = makeCall(Service::FixedPalette);
  call.bits = bitsPerPixel;
  std::vector<RGBQuad> colors = fixedColors(s, bitsPerPixel);
  call.palette =
      colors.empty() ? CORE_PALETTE_NONE : makePalette(s, Service::FixedPalette, std::move(colors));
  s.calls.push_back(call);
  return call.palette;
}

CorePalette XWD_CALL coreCreatePaletteFromColors(const RGBQuad* colors, int32_t count) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  bump(s, Service::PaletteFromColors);
  Call call = makeCall(Service::PaletteFromColors);
  call.paletteCount = count;
  // A count of 0 is accepted even with null colours and gives a valid id for an empty palette; a
  // negative count, or null with a positive count, creates none.
  if (count >= 0 && (count == 0 || colors != nullptr)) {
    // Copied into the log as well as the palette, so a test can check the colours after the
    // caller's array is gone.
    call.colors.assign(colors, colors + count);
    call.palette = makePalette(s, Service::PaletteFromColors, call.colors);
  }
  s.calls.push_back(call);
  return call.palette;
}

// Stores the id and count as given, without looking the palette up. A null bitmap is logged and
// still returns 1.
int32_t XWD_CALL coreSetBitmapPalette(BitmapRecord* bitmap, CorePalette palette, int32_t count) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  bump(s, Service::SetBitmapPalette);
  Call call = makeCall(Service::SetBitmapPalette);
  call.bitmap = bitmap;
  call.palette = palette;
  call.paletteCount = count;
  s.calls.push_back(call);
  if (bitmap != nullptr) {
    bitmap->palette = palette;
    bitmap->paletteCount = count;
  }
  return 1;
}

}  // extern "C"
