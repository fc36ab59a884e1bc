// SPDX-License-Identifier: MIT
// fltSave and the row writer through the test double: which callbacks run
// and in which order, what they are given, what the file holds and what the
// save returns, on success and on every failure.
#include <gtest/gtest.h>

#include "tests/double/imgcore_double.h"
#include "tests/writer/fake_host.h"

namespace writertest {
namespace {

namespace core = coredouble;

constexpr uint32_t FLAGS_IN = 0x20;
constexpr uint32_t FLAGS_SET = FLAGS_IN | SAVE_FLAG_BY_FILTER;
constexpr int NO_FILE = -1;

struct FailureCase {
  const char* name;
  uint32_t format = FORMAT_XWD11;
  uint32_t hostDepth = 24;
  int32_t requested = 1;
  uint32_t height = 3;
  int32_t convertResult = 1;
  int getRowCall = 0;  // the GetRow call that returns getRowResult
  int32_t getRowResult = 1;
  bool openFails = false;
  int failAllocAt = 0;
  int shortWriteAt = 0;
  uint32_t shortWriteBytes = 0;
  bool closeFails = false;  // coreCloseFile reports written bytes lost
  // What must come out.
  int32_t result = SUCCESS;
  const char* trace = "";
  uint32_t flagsAfter = FLAGS_SET;
  int fileBytes = NO_FILE;  // bytes of the clean save's file the file holds
};

// A bitmap 10 pixels wide: a version-7 1-bit file is 110 + 24 + 3 x 4 = 146
// bytes (the header with its window name, two colours, three rows), a
// version-6 one 40 + 16 + 3 x 4 = 68.
const FailureCase FAILURES[] = {
    {.name = "Clean11", .trace = "C1 G0 G1 G2 R", .fileBytes = 146},
    {.name = "Clean10", .format = FORMAT_XWD10, .trace = "C1 G0 G1 G2 R", .fileBytes = 68},
    {.name = "HostDepth2", .hostDepth = 2, .result = ERROR_BITS_PER_PIXEL, .flagsAfter = FLAGS_IN},
    {.name = "HostDepth12",
     .hostDepth = 12,
     .result = ERROR_BITS_PER_PIXEL,
     .flagsAfter = FLAGS_IN},
    {.name = "HostDepth0V6",
     .format = FORMAT_XWD10,
     .hostDepth = 0,
     .result = ERROR_BITS_PER_PIXEL,
     .flagsAfter = FLAGS_IN},
    {.name = "Format134", .format = 134, .result = ERROR_FILE_FORMAT},
    {.name = "Format0", .format = 0, .result = ERROR_FILE_FORMAT},
    {.name = "ConvertZero", .convertResult = 0, .result = 0, .trace = "C1 R"},
    {.name = "ConvertNegative",
     .format = FORMAT_XWD10,
     .convertResult = -3,
     .result = -3,
     .trace = "C1 R"},
    {.name = "ConvertAboveOne", .convertResult = 5, .trace = "C1 G0 G1 G2 R", .fileBytes = 146},
    {.name = "OpenFails", .openFails = true, .result = ERROR_FILE_CREATE, .trace = "C1 R"},
    {.name = "OpenFailsV6",
     .format = FORMAT_XWD10,
     .openFails = true,
     .result = ERROR_FILE_CREATE,
     .trace = "C1 R"},
    {.name = "Requested2",
     .requested = 2,
     .result = ERROR_BITS_PER_PIXEL,
     .trace = "C2 R",
     .fileBytes = 0},
    {.name = "Requested12",
     .requested = 12,
     .result = ERROR_BITS_PER_PIXEL,
     .trace = "C32 R",
     .fileBytes = 0},
    {.name = "RequestedNegative",
     .requested = -1,
     .result = ERROR_BITS_PER_PIXEL,
     .trace = "C-1 R",
     .fileBytes = 0},
    {.name = "Requested2V6",
     .format = FORMAT_XWD10,
     .requested = 2,
     .result = ERROR_BITS_PER_PIXEL,
     .trace = "C2 R",
     .fileBytes = 0},
    {.name = "Requested12V6",
     .format = FORMAT_XWD10,
     .requested = 12,
     .result = ERROR_BITS_PER_PIXEL,
     .trace = "C8 R",
     .fileBytes = 0},
    {.name = "NoHeaderScratch",
     .failAllocAt = 1,
     .result = ERROR_NO_MEMORY,
     .trace = "C1 R",
     .fileBytes = 0},
    {.name = "NoColourScratch",
     .failAllocAt = 3,
     .result = ERROR_NO_MEMORY,
     .trace = "C1 R",
     .fileBytes = 110},
    {.name = "NoColourScratchV6",
     .format = FORMAT_XWD10,
     .failAllocAt = 2,
     .result = ERROR_NO_MEMORY,
     .trace = "C1 R",
     .fileBytes = 40},
    {.name = "ShortHeader",
     .shortWriteAt = 1,
     .shortWriteBytes = 99,
     .result = ERROR_FILE_WRITE,
     .trace = "C1 R",
     .fileBytes = 99},
    {.name = "ShortColormap",
     .shortWriteAt = 2,
     .shortWriteBytes = 0,
     .result = ERROR_FILE_WRITE,
     .trace = "C1 R",
     .fileBytes = 110},
    {.name = "ShortSecondRow",
     .shortWriteAt = 4,
     .shortWriteBytes = 1,
     .result = ERROR_FILE_WRITE,
     .trace = "C1 G0 G1 R",
     .fileBytes = 139},
    {.name = "ShortRowV6",
     .format = FORMAT_XWD10,
     .shortWriteAt = 3,
     .shortWriteBytes = 3,
     .result = ERROR_FILE_WRITE,
     .trace = "C1 G0 R",
     .fileBytes = 59},
    {.name = "GetRowZeroFirst",
     .getRowCall = 1,
     .getRowResult = 0,
     .result = 0,
     .trace = "C1 G0 R",
     .fileBytes = 134},
    {.name = "GetRowTwoSecond",
     .getRowCall = 2,
     .getRowResult = 2,
     .trace = "C1 G0 G1 R",
     .fileBytes = 138},
    {.name = "GetRowNegativeThird",
     .getRowCall = 3,
     .getRowResult = -7,
     .result = -7,
     .trace = "C1 G0 G1 G2 R",
     .fileBytes = 142},
    {.name = "GetRowZeroFirstV6",
     .format = FORMAT_XWD10,
     .getRowCall = 1,
     .getRowResult = 0,
     .result = 0,
     .trace = "C1 G0 R",
     .fileBytes = 56},
    {.name = "HeightZero", .height = 0, .trace = "C1 R", .fileBytes = 134},
    {.name = "HeightZeroV6", .format = FORMAT_XWD10, .height = 0, .trace = "C1 R", .fileBytes = 56},
    // Writes are buffered: bytes that could not be stored show only at close.
    {.name = "CloseLosesWrites",
     .closeFails = true,
     .result = ERROR_FILE_WRITE,
     .trace = "C1 G0 G1 G2 R",
     .fileBytes = 146},
    {.name = "CloseLosesWritesV6",
     .format = FORMAT_XWD10,
     .closeFails = true,
     .result = ERROR_FILE_WRITE,
     .trace = "C1 G0 G1 G2 R",
     .fileBytes = 68},
    // A failure of the save itself is the one reported.
    {.name = "CloseLosesWritesAfterGetRowZero",
     .getRowCall = 1,
     .getRowResult = 0,
     .closeFails = true,
     .result = 0,
     .trace = "C1 G0 R",
     .fileBytes = 134},
};

class WriterSaveFailures : public testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override { core::reset(); }
};

TEST_P(WriterSaveFailures, CallbacksFileAndResult) {
  const FailureCase& c = GetParam();
  // The same save without faults gives the file the case is measured by.
  Bytes clean;
  if (c.fileBytes > 0) {
    FakeHost reference(c.format, c.requested, 10, c.height, c.hostDepth);
    reference.fileName = "clean.xwd";
    ASSERT_EQ(reference.save(), SUCCESS);
    clean = fileOf("clean.xwd");
    ASSERT_GE(clean.size(), static_cast<size_t>(c.fileBytes));
    core::reset();
  }

  FakeHost host(c.format, c.requested, 10, c.height, c.hostDepth);
  host.request.flags = FLAGS_IN;
  host.convertResult = c.convertResult;
  if (c.getRowCall != 0) host.getRowResults[c.getRowCall] = c.getRowResult;
  if (c.openFails) core::failOpen();
  if (c.failAllocAt != 0) core::failAlloc(c.failAllocAt);
  if (c.shortWriteAt != 0) core::shortWrite(c.shortWriteAt, c.shortWriteBytes);
  if (c.closeFails) core::failClose();

  EXPECT_EQ(host.save(), c.result);
  EXPECT_EQ(host.trace(), c.trace);
  EXPECT_TRUE(host.protocolHeld());
  EXPECT_EQ(host.request.flags, c.flagsAfter);
  for (const Event& e : host.events) {
    // Convert and Release see the flags as the save found them; every row
    // fetch sees the request's flags with the filter's bit set.
    EXPECT_EQ(e.flags, e.kind == Kind::GetRow ? FLAGS_SET : FLAGS_IN);
    if (e.kind == Kind::Convert) {
      EXPECT_NE(e.slots[1], &host.request.flags);
    }
  }

  if (c.fileBytes == NO_FILE) {
    EXPECT_FALSE(core::hasFile(host.fileName));
  } else {
    ASSERT_TRUE(core::hasFile(host.fileName));
    EXPECT_EQ(fileOf(host.fileName), Bytes(clean.begin(), clean.begin() + c.fileBytes));
  }
  // One Close for every file opened, none held and every block given back.
  int opened = 0;
  for (const core::Call& call : core::callsOf(core::Service::Open)) {
    EXPECT_EQ(call.fileName, host.fileName);
    EXPECT_EQ(call.access, CORE_SAVE_ACCESS);
    EXPECT_EQ(call.permission, CORE_SAVE_PERMISSION);
    opened += call.file != CORE_FILE_INVALID;
  }
  EXPECT_EQ(opened, c.fileBytes == NO_FILE ? 0 : 1);
  EXPECT_EQ(core::countOf(core::Service::Close), opened);
  EXPECT_EQ(core::openHandles(), 0u);
  EXPECT_EQ(core::liveBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, WriterSaveFailures, testing::ValuesIn(FAILURES), ByName());

// Saves whose every write and every scratch block is failed in turn.
struct SweepCase {
  const char* name;
  uint32_t format;
  int32_t requested;
  uint32_t width;
  uint32_t height;
};

const SweepCase SWEEPS[] = {
    {"V7Depth1", FORMAT_XWD11, 1, 10, 3},  {"V7Depth8", FORMAT_XWD11, 8, 7, 2},
    {"V7Depth24", FORMAT_XWD11, 24, 5, 2}, {"V6Depth4", FORMAT_XWD10, 4, 7, 3},
    {"V6Depth24", FORMAT_XWD10, 24, 7, 2},
};

class WriterFaultSweep : public testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    core::reset();
    const SweepCase& c = GetParam();
    FakeHost reference(c.format, c.requested, c.width, c.height);
    ASSERT_EQ(reference.save(), SUCCESS);
    clean = fileOf(reference.fileName);
    cleanCalls = core::calls();
    core::reset();
  }

  // Runs the save with a fault set by `inject` and checks what every failure
  // must leave: its result, Release after Convert, the file closed, every
  // block freed and the file holding `kept` bytes of the clean one.
  void expectFailure(const std::function<void()>& inject, int32_t result, size_t kept,
                     const std::string& what) {
    SCOPED_TRACE(what);
    core::reset();
    inject();
    const SweepCase& c = GetParam();
    FakeHost host(c.format, c.requested, c.width, c.height);
    EXPECT_EQ(host.save(), result);
    EXPECT_TRUE(host.protocolHeld());
    EXPECT_EQ(host.events.back().kind, Kind::Release);
    EXPECT_EQ(core::countOf(core::Service::Close), 1);
    EXPECT_EQ(core::openHandles(), 0u);
    EXPECT_EQ(core::liveBlocks(), 0u);
    EXPECT_EQ(fileOf(host.fileName), Bytes(clean.begin(), clean.begin() + static_cast<long>(kept)));
  }

  Bytes clean;
  std::vector<core::Call> cleanCalls;
};

// Writes that move bytes: not the write of nothing that ends a save.
int byteWrites() {
  int writes = 0;
  for (const core::Call& write : core::callsOf(core::Service::Write)) writes += write.count > 0;
  return writes;
}

TEST_P(WriterFaultSweep, EveryShortWrite) {
  int nth = 0;
  for (const core::Call& write : cleanCalls) {
    if (write.service != core::Service::Write) continue;
    ++nth;
    if (write.count == 0) continue;
    for (uint32_t stored : {0u, write.count - 1}) {
      expectFailure([&] { core::shortWrite(nth, stored); }, ERROR_FILE_WRITE,
                    static_cast<size_t>(write.position + stored),
                    "write " + std::to_string(nth) + " stores " + std::to_string(stored));
      // Nothing is written after the failing write.
      EXPECT_EQ(byteWrites(), nth);
    }
  }
  EXPECT_GE(nth, 2);
}

TEST_P(WriterFaultSweep, EveryMissingScratchBlock) {
  int nth = 0;
  size_t written = 0;
  int writes = 0;
  for (const core::Call& call : cleanCalls) {
    if (call.service == core::Service::Write) {
      written += call.done;
      writes += call.count > 0;
    }
    if (call.service != core::Service::Alloc) continue;
    ++nth;
    expectFailure([&] { core::failAlloc(nth); }, ERROR_NO_MEMORY, written,
                  "alloc " + std::to_string(nth));
    // The structure being converted is not written, nor anything after it.
    EXPECT_EQ(byteWrites(), writes);
  }
  EXPECT_GE(nth, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, WriterFaultSweep, testing::ValuesIn(SWEEPS), ByName());

// Rows are fetched last to first for a bottom-up host bitmap, and land in
// the file in the order fetched.
struct OrderCase {
  const char* name;
  uint32_t format;
  uint32_t orientation;
  const char* trace;
  uint32_t firstFileRow;
};

class WriterRowOrder : public testing::TestWithParam<OrderCase> {
 protected:
  void SetUp() override { core::reset(); }
};

TEST_P(WriterRowOrder, FetchOrderIsFileOrder) {
  const OrderCase& c = GetParam();
  FakeHost host(c.format, 8, 7, 3);
  host.bitmap.orientation = c.orientation;
  ASSERT_EQ(host.save(), SUCCESS);
  EXPECT_EQ(host.trace(), c.trace);
  Bytes file = fileOf(host.fileName);
  size_t rowBytes = 3 * host.converted.bytesPerLine;
  ASSERT_GE(file.size(), rowBytes);
  Bytes written(file.end() - static_cast<long>(rowBytes), file.end());
  EXPECT_EQ(written, host.rowsInFetchOrder());
  EXPECT_EQ(Bytes(written.begin(), written.begin() + host.converted.bytesPerLine),
            host.rows[c.firstFileRow]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriterRowOrder,
    testing::Values(OrderCase{"V7BottomUp", FORMAT_XWD11, 4, "C8 G2 G1 G0 R", 2},
                    OrderCase{"V6BottomUp", FORMAT_XWD10, 4, "C8 G2 G1 G0 R", 2},
                    OrderCase{"V7Orientation0", FORMAT_XWD11, 0, "C8 G0 G1 G2 R", 0},
                    OrderCase{"V6Orientation1", FORMAT_XWD10, 1, "C8 G0 G1 G2 R", 0},
                    OrderCase{"V7Orientation5", FORMAT_XWD11, 5, "C8 G0 G1 G2 R", 0}),
    ByName());

// The row fetch takes the request's bitmap, flags and pass-through values
// as they are at each row, not as they were when the save began.
TEST(WriterRows, RequestFieldsReadForEveryRow) {
  core::reset();
  FakeHost host(FORMAT_XWD11, 1, 10, 2);
  host.onRow = [](FakeHost& h) {
    h.request.flags |= 0x40;
    h.request.hostArgA = &h.hostArgB;
    h.request.hostArgB = &h.hostArgA;
  };
  ASSERT_EQ(host.save(), SUCCESS);
  ASSERT_EQ(host.trace(), "C1 G0 G1 R");
  EXPECT_EQ(host.events[1].flags, FLAGS_SET);
  EXPECT_EQ(host.events[1].argA, &host.hostArgA);
  EXPECT_EQ(host.events[2].flags, FLAGS_SET | 0x40);
  EXPECT_EQ(host.events[2].argA, &host.hostArgB);
  EXPECT_EQ(host.events[2].argB, &host.hostArgA);
}

}  // namespace
}  // namespace writertest
