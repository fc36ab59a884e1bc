// SPDX-License-Identifier: MIT
// Every fault the kernel can give, at every call where it can give it,
// through the three entry points: the k-th coreAlloc and every one after
// it refused (for every k until the call succeeds), every read and every
// write stopped short (nothing moved, and all but one byte), the open
// refused, and each palette service giving none. Each run is compared with
// the same call without a fault: up to the faulted call the kernel sees
// exactly the same calls; after it, nothing but frees and closes; the
// rows, callbacks and file bytes are those that came before it; every
// block is freed and every handle closed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/xwdfilter.h"
#include "tests/double/imgcore_double.h"
#include "tests/reliability/reliability_files.h"
#include "tests/writer/fake_host.h"

namespace reliability {
namespace {

namespace core = coredouble;
using core::Service;

enum class Entry { Info, Load, Save };

struct Fault {
  Service service;  // the service faulted
  int nth;          // its call, counted from 1
  uint32_t moved;   // Read/Write: bytes moved by the short call
  std::string name;
};

void inject(const Fault& fault) {
  switch (fault.service) {
    case Service::Alloc:
      core::failAllocFrom(fault.nth);
      break;
    case Service::Read:
      core::shortRead(fault.nth, fault.moved);
      break;
    case Service::Write:
      core::shortWrite(fault.nth, fault.moved);
      break;
    case Service::Open:
      core::failOpen();
      break;
    default:
      core::failPalette(fault.service);
      break;
  }
}

// What one call of an entry point did.
struct CallRecord {
  int32_t result = 0;
  std::vector<core::Call> calls;
  std::vector<Bytes> rows;         // rows delivered (load) or fetched (save)
  std::vector<size_t> callbackAt;  // kernel calls made before each row callback
  std::vector<writertest::Kind> saveEvents;
  FileInfo info{};
  Bytes written;  // save: the file as left
  bool fileExists = false;
  size_t liveBlocks = 0;
  size_t openHandles = 0;
  bool closedBeforeLastFree = false;
};

struct LoadHost {
  BitmapRecord* bitmap = nullptr;
  uint32_t rowLength = 0;
  CallRecord* run = nullptr;
};

int32_t XWD_CALL keepRow(void* userData, BitmapRecord* bitmap, const uint8_t* row, uint32_t,
                         uint32_t, uint32_t, void*) {
  auto* host = static_cast<LoadHost*>(userData);
  EXPECT_EQ(bitmap, host->bitmap);
  host->run->callbackAt.push_back(core::calls().size());
  host->run->rows.emplace_back(row, row + host->rowLength);
  return 1;
}

constexpr uint8_t UNTOUCHED = 0x5C;
const char* const FILE_NAME = "subject.xwd";

struct Subject {
  std::string name;
  Entry entry;
  Bytes file;  // Info, Load
  // Save: what the fake host saves.
  uint32_t format = 0;
  int32_t requested = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t orientation = 0;
};

CallRecord runInfo(const Subject& s) {
  CallRecord run;
  core::addFile(FILE_NAME, s.file);
  const CoreFile handle = coreOpenFile(FILE_NAME, CORE_LOAD_ACCESS, CORE_LOAD_PERMISSION);
  EXPECT_NE(handle, CORE_FILE_INVALID);
  std::memset(&run.info, UNTOUCHED, sizeof run.info);
  InfoRequest request{};
  request.fileHandle = handle;
  request.info = &run.info;
  run.result = fltInfo(&request);
  run.calls = core::calls();
  run.openHandles = core::openHandles();  // the host's own handle, still open
  coreCloseFile(handle);
  run.liveBlocks = core::liveBlocks();
  return run;
}

CallRecord runLoad(const Subject& s, uint32_t width, uint32_t height, uint32_t bits) {
  CallRecord run;
  core::addFile(FILE_NAME, s.file);
  BitmapRecord bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = bits;
  bitmap.bytesPerLine = static_cast<uint32_t>(xwdtest::paddedRowBytes(width, bits));
  LoadHost host{&bitmap, bitmap.bytesPerLine, &run};
  LoadRequest request{};
  request.fileName = FILE_NAME;
  request.bitmap = &bitmap;
  request.rowCallback = keepRow;
  request.userData = &host;
  run.result = fltLoad(&request);
  run.calls = core::calls();
  run.liveBlocks = core::liveBlocks();
  run.openHandles = core::openHandles();
  run.closedBeforeLastFree = core::closedBeforeLastFree();
  return run;
}

CallRecord runSave(const Subject& s) {
  CallRecord run;
  writertest::FakeHost host(s.format, s.requested, s.width, s.height);
  host.fileName = FILE_NAME;
  host.bitmap.orientation = s.orientation;
  host.onRow = [&run](writertest::FakeHost&) { run.callbackAt.push_back(core::calls().size()); };
  run.result = host.save();
  EXPECT_TRUE(host.protocolHeld());
  run.calls = core::calls();
  for (const writertest::Event& e : host.events) {
    run.saveEvents.push_back(e.kind);
    if (e.kind == writertest::Kind::GetRow) run.rows.push_back(host.rows[e.row]);
  }
  run.fileExists = core::hasFile(FILE_NAME);
  if (run.fileExists) run.written = core::fileBytes(FILE_NAME);
  run.liveBlocks = core::liveBlocks();
  run.openHandles = core::openHandles();
  return run;
}

// Where the fault falls in the run without it: the index in the call
// record of the faulted call (the nth of its service; a refused open or
// palette service at its first call), or -1 when the run never makes it.
long faultedCall(const CallRecord& clean, const Fault& fault) {
  int seen = 0;
  for (size_t i = 0; i < clean.calls.size(); ++i) {
    if (clean.calls[i].service == fault.service && ++seen == fault.nth) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

int32_t expectedResult(Entry entry, Service service) {
  switch (service) {
    case Service::Alloc:
      return ERROR_NO_MEMORY;
    case Service::Read:
      return ERROR_FILE_READ;
    case Service::Write:
      return ERROR_FILE_WRITE;
    case Service::Open:
      return entry == Entry::Save ? ERROR_FILE_CREATE : ERROR_FILE_OPEN;
    default:
      return ERROR_FILE_FORMAT;  // no palette made
  }
}

std::vector<Fault> faultsOf(const Subject& s, const CallRecord& clean) {
  std::vector<Fault> out;
  int allocs = 0;
  int reads = 0;
  int writes = 0;
  for (const core::Call& call : clean.calls) {
    if (call.service == Service::Alloc) ++allocs;
    if (call.service != Service::Read && call.service != Service::Write) continue;
    // A save's closing write of nothing (the end of the file) cannot be short.
    if (call.count == 0) continue;
    const bool read = call.service == Service::Read;
    const int nth = read ? ++reads : ++writes;
    // Nothing moved, and all but the last byte.
    std::vector<uint32_t> moves{0};
    if (call.count > 1) moves.push_back(call.count - 1);
    for (uint32_t moved : moves) {
      out.push_back({call.service, nth, moved,
                     std::string(read ? "read " : "write ") + std::to_string(nth) + " moving " +
                         std::to_string(moved)});
    }
  }
  // Up to the first k that lets the call succeed.
  for (int k = 1; k <= allocs + 1; ++k) {
    out.push_back({Service::Alloc, k, 0, "every alloc from " + std::to_string(k)});
  }
  if (s.entry != Entry::Info) out.push_back({Service::Open, 1, 0, "open refused"});
  for (Service palette :
       {Service::GrayPalette, Service::FixedPalette, Service::PaletteFromColors}) {
    out.push_back({palette, 1, 0, std::string(core::serviceName(palette)) + " gives none"});
  }
  return out;
}

// What may follow a fault: releasing, closing, and a save's write of nothing
// that marks where the file ends.
bool cleanupOnly(const core::Call& call) {
  return call.service == Service::Free || call.service == Service::Close ||
         (call.service == Service::Write && call.count == 0);
}

std::vector<Subject> subjects() {
  std::vector<Subject> out;
  for (const NamedFile& f : representativeFiles()) {
    out.push_back({"describe_" + f.name, Entry::Info, f.bytes});
    out.push_back({"load_" + f.name, Entry::Load, f.bytes});
  }
  struct SaveCase {
    const char* name;
    uint32_t format;
    int32_t requested;
    uint32_t width;
    uint32_t height;
    uint32_t orientation;
  };
  const SaveCase saves[] = {
      {"v7_depth1", FORMAT_XWD11, 1, 10, 3, 0},
      {"v7_depth4_bottom_up", FORMAT_XWD11, 4, 7, 3, ORIENTATION_BOTTOM_UP},
      {"v7_depth8", FORMAT_XWD11, 8, 5, 2, 0},
      {"v7_depth24", FORMAT_XWD11, 24, 5, 2, 0},
      {"v7_depth32_bottom_up", FORMAT_XWD11, 32, 3, 2, ORIENTATION_BOTTOM_UP},
      {"v7_empty_picture", FORMAT_XWD11, 8, 4, 0, 0},
      {"v6_depth1", FORMAT_XWD10, 1, 10, 3, 0},
      {"v6_depth4", FORMAT_XWD10, 4, 7, 3, 0},
      {"v6_depth8_bottom_up", FORMAT_XWD10, 8, 5, 2, ORIENTATION_BOTTOM_UP},
      {"v6_depth24", FORMAT_XWD10, 24, 5, 2, 0},
  };
  for (const SaveCase& c : saves) {
    Subject s{std::string("save_") + c.name, Entry::Save, {}};
    s.format = c.format;
    s.requested = c.requested;
    s.width = c.width;
    s.height = c.height;
    s.orientation = c.orientation;
    out.push_back(s);
  }
  return out;
}

void PrintTo(const Subject& s, std::ostream* out) { *out << s.name; }

int faultPathsCovered = 0;

class FaultPaths : public testing::TestWithParam<Subject> {
 protected:
  void SetUp() override { core::reset(); }
  static void TearDownTestSuite() { std::printf("fault paths covered: %d\n", faultPathsCovered); }

  CallRecord runOnce(const Subject& s) {
    switch (s.entry) {
      case Entry::Info:
        return runInfo(s);
      case Entry::Load:
        return runLoad(s, width_, height_, bits_);
      case Entry::Save:
        break;
    }
    return runSave(s);
  }

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t bits_ = 0;
};

TEST_P(FaultPaths, EachGivesItsResultAndReleasesEverything) {
  const Subject& s = GetParam();
  if (s.entry == Entry::Load) {
    const CallRecord described = runInfo(s);
    ASSERT_EQ(described.result, SUCCESS);
    width_ = described.info.width;
    height_ = described.info.height;
    bits_ = described.info.bitsPerPixel;
    core::reset();
  }
  const CallRecord clean = runOnce(s);
  ASSERT_EQ(clean.result, SUCCESS);
  ASSERT_EQ(clean.liveBlocks, 0u);
  if (s.entry == Entry::Load) {
    ASSERT_EQ(clean.rows.size(), height_);
  }

  int hits = 0;
  for (const Fault& fault : faultsOf(s, clean)) {
    SCOPED_TRACE(fault.name);
    core::reset();
    inject(fault);
    const CallRecord run = runOnce(s);
    const long at = faultedCall(clean, fault);
    EXPECT_EQ(run.liveBlocks, 0u);
    if (at < 0) {
      // The call never makes the faulted call: the same run as without it.
      EXPECT_EQ(run.result, SUCCESS);
      EXPECT_EQ(run.calls.size(), clean.calls.size());
      EXPECT_EQ(run.rows, clean.rows);
      continue;
    }
    ++hits;
    const size_t p = static_cast<size_t>(at);
    // A kernel without the grey or fixed palette asked for: the ramp is
    // built instead, and the load goes on as it would have.
    if ((fault.service == Service::GrayPalette || fault.service == Service::FixedPalette) &&
        p + 1 < run.calls.size() && run.calls[p + 1].service == Service::PaletteFromColors) {
      EXPECT_EQ(run.result, SUCCESS);
      EXPECT_EQ(run.calls[p + 1].paletteCount, 1 << run.calls[p].bits);
      EXPECT_EQ(run.rows, clean.rows);
      continue;
    }
    EXPECT_EQ(run.result, expectedResult(s.entry, fault.service));

    // Up to the fault the same calls; after it only frees and closes.
    ASSERT_GT(run.calls.size(), p);
    for (size_t i = 0; i <= p; ++i) {
      ASSERT_EQ(run.calls[i].service, clean.calls[i].service) << "call " << i;
      EXPECT_EQ(run.calls[i].count, clean.calls[i].count) << "call " << i;
    }
    for (size_t i = p + 1; i < run.calls.size(); ++i) {
      EXPECT_TRUE(cleanupOnly(run.calls[i]))
          << core::serviceName(run.calls[i].service) << " after the fault (call " << i << ")";
    }

    // The rows handed over before the faulted call, and no callback after.
    size_t before = 0;
    while (before < clean.callbackAt.size() && clean.callbackAt[before] <= p) ++before;
    EXPECT_EQ(run.rows, std::vector<Bytes>(clean.rows.begin(),
                                           clean.rows.begin() + static_cast<long>(before)));
    for (size_t callback : run.callbackAt) EXPECT_LE(callback, p);

    switch (s.entry) {
      case Entry::Info: {
        // The host's handle stays open and is the only one; FileInfo untouched.
        EXPECT_EQ(run.openHandles, 1u);
        FileInfo untouched;
        std::memset(&untouched, UNTOUCHED, sizeof untouched);
        EXPECT_EQ(std::memcmp(&run.info, &untouched, sizeof untouched), 0);
        break;
      }
      case Entry::Load:
        EXPECT_EQ(run.openHandles, 0u);
        if (core::countOf(Service::Close) > 0 && core::countOf(Service::Free) > 0) {
          EXPECT_TRUE(run.closedBeforeLastFree);
        }
        break;
      case Entry::Save: {
        EXPECT_EQ(run.openHandles, 0u);
        // Convert, the rows fetched before the fault, then Release.
        ASSERT_GE(run.saveEvents.size(), 2u);
        EXPECT_EQ(run.saveEvents.front(), writertest::Kind::Convert);
        EXPECT_EQ(run.saveEvents.back(), writertest::Kind::Release);
        // The file holds what was written before the fault, nothing after.
        uint64_t kept = 0;
        for (size_t i = 0; i < p; ++i) {
          const core::Call& c = clean.calls[i];
          if (c.service == Service::Write) kept = std::max(kept, c.position + c.done);
        }
        if (fault.service == Service::Write) kept = clean.calls[p].position + fault.moved;
        if (fault.service == Service::Open) {
          EXPECT_FALSE(run.fileExists);
        } else {
          ASSERT_TRUE(run.fileExists);
          EXPECT_EQ(run.written,
                    Bytes(clean.written.begin(), clean.written.begin() + static_cast<long>(kept)));
        }
        break;
      }
    }
  }
  EXPECT_GT(hits, 0);
  faultPathsCovered += hits;
}

INSTANTIATE_TEST_SUITE_P(Table, FaultPaths, testing::ValuesIn(subjects()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace reliability
