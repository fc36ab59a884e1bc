// SPDX-License-Identifier: MIT
// xwdtool as it meets trouble: interrupted by a signal in the middle of a
// conversion, short of memory, writing XWD into a pipe, and describing
// files whose names are not UTF-8. Whatever happens, the old target stays
// as it was and no temporary file remains.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/xwd_file_builder.h"
#include "tests/tools/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::Result;
using e2e::ScratchDir;

#define EXPECT_RUN(run, code) \
  EXPECT_EQ((run).status, code) << "signal " << (run).signal << "\nstderr: " << (run).err

const std::vector<uint8_t> kOld{'o', 'l', 'd'};

uint32_t manyColours(uint32_t x, uint32_t y) {
  return (x * 7 % 256) << 16 | (y * 25 % 256) << 8 | (x * y + 11) % 256;
}

// A version-7 ZPixmap file of 32-bit TrueColor pixels that zlib cannot
// shrink much, so that writing it as PNG takes a while.
void writeNoisyXwd(const std::string& path, uint32_t width, uint32_t height) {
  const std::vector<uint8_t> bytes = xwdtest::bytesOf(e2e::trueColorHeader(width, height));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::vector<uint32_t> row(width);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t& p : row) {
      seed = seed * 1664525u + 1013904223u;
      p = seed;
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * 4));
  }
}

// Entries of folder whose names start with prefix.
std::vector<fs::path> entriesStarting(const std::string& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// The private folders of count temporary files in folder, each holding a
// file of at least least bytes.
bool temporariesBeingWritten(const std::string& folder, size_t count, uintmax_t least) {
  size_t ready = 0;
  for (const fs::path& dir : entriesStarting(folder, ".")) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.file_size(ec) >= least && !ec) ++ready;
    }
  }
  return ready >= count;
}

// The largest file the process pid holds open in folder, named or not (a
// scratch file made with no name shows there as "folder/#N (deleted)");
// -1 when it holds none.
intmax_t largestOpenIn(pid_t pid, const std::string& folder) {
  intmax_t largest = -1;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code bad;
    const fs::path target = fs::read_symlink(fd.path(), bad);
    if (bad || target.string().rfind(folder + "/", 0) != 0) continue;
    const uintmax_t size = fs::file_size(fd.path(), bad);
    if (!bad) largest = std::max(largest, static_cast<intmax_t>(size));
  }
  return largest;
}

// Polls until ready() or the program has ended; false when it ended first
// (or after a minute, which no machine should need).
bool waitFor(e2e::Running& run, const std::function<bool()>& ready) {
  for (int i = 0; i < 60000; ++i) {
    if (ready()) return true;
    if (run.ended()) return false;
    usleep(1000);
  }
  return false;
}

// ---------------------------------------------------------------- signals

struct SignalCase {
  const char* name;
  int sig;
  enum { XwdOutput, PngOutput, Batch } kind;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class XwdtoolInterrupted : public testing::TestWithParam<SignalCase> {};

TEST_P(XwdtoolInterrupted, TemporariesGoAndTheSignalEndsIt) {
  const SignalCase& c = GetParam();
  ScratchDir in, out;
  std::vector<std::string> args;
  std::vector<std::string> outputs;
  size_t temporaries = 1;
  uintmax_t least = 1;  // bytes: the writing has begun
  switch (c.kind) {
    case SignalCase::XwdOutput:
      e2e::writePpm(in / "big.ppm", e2e::makePicture(4096, 4096, manyColours));
      outputs = {out / "big.xwd"};
      args = {"convert", in / "big.ppm", outputs[0]};
      break;
    case SignalCase::PngOutput:
      writeNoisyXwd(in / "big.xwd", 4096, 4096);
      outputs = {out / "big.png"};
      args = {"convert", in / "big.xwd", outputs[0]};
      break;
    case SignalCase::Batch:
      args = {"convert", "--to", "xwd", "-o", out.path(), "-j", "3"};
      for (const char* name : {"a", "b", "c"}) {
        // As large as the single saves: a loaded machine must not finish
        // the batch between seeing its temporaries and the signal.
        e2e::writePpm(in / (std::string(name) + ".ppm"), e2e::makePicture(4096, 4096, manyColours));
        args.push_back(in / (std::string(name) + ".ppm"));
        outputs.push_back(out / (std::string(name) + ".xwd"));
      }
      temporaries = 3;
      least = 0;  // each has been made
      break;
  }
  for (const std::string& o : outputs) e2e::writeBytes(o, kOld);

  e2e::Running run(args);
  ASSERT_TRUE(waitFor(run, [&] { return temporariesBeingWritten(out.path(), temporaries, least); }))
      << "the conversion ended before its temporary files were seen: " << run.wait().err;
  for (const fs::path& folder : entriesStarting(out.path(), ".")) {
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode) && (info.st_mode & 07777) == 0700) << folder;
  }
  kill(run.pid(), c.sig);
  Result ended = run.wait();

  EXPECT_EQ(ended.status, -1) << ended.err;
  EXPECT_EQ(ended.signal, c.sig) << ended.err;
  for (const std::string& o : outputs) EXPECT_EQ(e2e::readBytes(o), kOld) << o;
  std::string left;
  for (const std::string& name : out.names()) left += " " + name;
  EXPECT_EQ(out.names().size(), outputs.size()) << "no temporary file or folder is left:" << left;
}

INSTANTIATE_TEST_SUITE_P(
    Table, XwdtoolInterrupted,
    testing::Values(SignalCase{"xwd_output_sigint", SIGINT, SignalCase::XwdOutput},
                    SignalCase{"xwd_output_sigterm", SIGTERM, SignalCase::XwdOutput},
                    SignalCase{"png_output_sighup", SIGHUP, SignalCase::PngOutput},
                    SignalCase{"batch_sigterm", SIGTERM, SignalCase::Batch},
                    SignalCase{"batch_sigint", SIGINT, SignalCase::Batch}),
    [](const testing::TestParamInfo<SignalCase>& p) { return std::string(p.param.name); });

// ------------------------------------------------------------------ pipes

// A pipe's XWD output is made whole in $TMPDIR first: the reader gets the
// same bytes as a file would hold, and nothing stays behind.
TEST(PipeOutput, XwdIntoAPipeIsTheSameFile) {
  ScratchDir dir, spool;
  e2e::writePpm(dir / "in.ppm", e2e::makePicture(300, 200, manyColours));
  for (const char* version : {"7", "6"}) {
    ASSERT_EQ(e2e::xwdtool({"convert", "--xwd-version", version, "-q", dir / "in.ppm",
                            dir / (std::string("file") + version + ".xwd")})
                  .status,
              0);
    ASSERT_EQ(mkfifo((dir / "pipe.xwd").c_str(), 0600), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] { received = e2e::readBytes(dir / "pipe.xwd"); });
    Result run =
        e2e::xwdtool({"convert", "--xwd-version", version, "-q", dir / "in.ppm", dir / "pipe.xwd"});
    if (run.status != 0) std::ofstream(dir / "pipe.xwd").close();  // lets the reader end
    reader.join();
    EXPECT_RUN(run, 0);
    EXPECT_TRUE(received == e2e::readBytes(dir / (std::string("file") + version + ".xwd")))
        << "version " << version << ": " << received.size() << " bytes";
    EXPECT_TRUE(spool.names().empty());
    fs::remove(dir / "pipe.xwd");
  }
}

// Held up by a reader that never reads, the copy into the pipe is
// interrupted: the spool goes with the process.
TEST(PipeOutput, InterruptedCopyLeavesNoSpool) {
  ScratchDir dir, spool;
  e2e::writePpm(dir / "in.ppm", e2e::makePicture(300, 300, manyColours));
  ASSERT_EQ(mkfifo((dir / "pipe.xwd").c_str(), 0600), 0);
  // Open for reading and never read: more than a pipe holds will wait.
  int reader = open((dir / "pipe.xwd").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  e2e::Running run({"convert", dir / "in.ppm", dir / "pipe.xwd"}, {"TMPDIR=" + spool.path()});
  ASSERT_TRUE(waitFor(run, [&] { return largestOpenIn(run.pid(), spool.path()) >= 0; }))
      << run.wait().err;
  kill(run.pid(), SIGTERM);
  Result ended = run.wait();
  close(reader);
  EXPECT_EQ(ended.signal, SIGTERM) << ended.err;
  EXPECT_TRUE(spool.names().empty());
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.xwd"));
}

// Interrupted while it copies standard input, past what memory holds, to
// a scratch file: the scratch file goes with the process.
TEST(PipeInput, InterruptedCopyLeavesNoScratchFile) {
  ScratchDir dir, spool;
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  e2e::Running run({"convert", "-", dir / "out.ppm"}, {"TMPDIR=" + spool.path()}, input[0]);
  close(input[0]);
  // More than is kept in memory, and the pipe then held open.
  const uintmax_t past = (uintmax_t{16} << 20) + (uintmax_t{1} << 20);
  std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    // A picture's start, or the input is refused from its first bytes.
    const char header[] = "P6\n4000 4000\n255\n";
    if (write(input[1], header, sizeof header - 1) <= 0) return;
    const std::vector<char> block(size_t{1} << 16, 'x');
    for (uintmax_t sent = 0; sent < past;) {
      ssize_t put = write(input[1], block.data(), block.size());
      if (put <= 0) return;
      sent += uintmax_t(put);
    }
  });
  const bool copying =
      waitFor(run, [&] { return largestOpenIn(run.pid(), spool.path()) > (intmax_t{16} << 20); });
  kill(run.pid(), SIGTERM);
  Result ended = run.wait();
  close(input[1]);
  writer.join();
  std::signal(SIGPIPE, SIG_DFL);
  EXPECT_TRUE(copying) << "no scratch file was seen: " << ended.err;
  EXPECT_EQ(ended.signal, SIGTERM) << ended.err;
  EXPECT_TRUE(spool.names().empty()) << "the scratch file and its folder are gone";
  EXPECT_TRUE(dir.names().empty());
}

// An endless stream that is no picture is refused from its first bytes,
// not spooled to the 4 GiB a pipe may give.
TEST(PipeInput, NoPictureIsRefusedFromItsFirstBytes) {
  ScratchDir dir, spool;
  e2e::Running run({"convert", "/dev/zero", dir / "out.png"}, {"TMPDIR=" + spool.path()});
  Result ended = run.wait();
  EXPECT_EQ(ended.status, 1) << ended.err;
  EXPECT_EQ(ended.err, "xwdtool: /dev/zero: neither an XWD, PNG nor netpbm file\n");
  EXPECT_TRUE(dir.names().empty());
  EXPECT_TRUE(spool.names().empty());
}

// ----------------------------------------------------------------- memory

struct HostileFile {
  const char* name;  // the file's name, its extension telling its kind
  std::vector<uint8_t> bytes;
  const char* output;  // "" for info
};

void PrintTo(const HostileFile& f, std::ostream* os) { *os << f.name << " " << f.output; }

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// 104 bytes: a version-7 ZPixmap header whose picture is a billion pixels
// wide, though its rows are said to be 4 bytes, and whose window name is
// all the file holds after it.
std::vector<uint8_t> hugeWidthXwd() {
  XWDFileHeader h = e2e::trueColorHeader(0x40000000, 1);
  h.header_size = 104;
  h.bytes_per_line = 4;
  h.window_width = 1;
  return xwdtest::file11(h, {}, {}, "win");
}

const std::string kHugePam =
    "P7\nWIDTH 999999999\nHEIGHT 999999999\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";

const HostileFile kHostile[] = {
    {"wide.xwd", hugeWidthXwd(), ".ppm"},
    {"wide.xwd", hugeWidthXwd(), ".xwd"},
    {"wide.xwd", hugeWidthXwd(), ""},
    {"huge.pbm", bytesOf("P4 999999 999999\n"), ".xwd"},
    {"huge.pbm", bytesOf("P4 999999 999999\n"), ".png"},
    {"huge.ppm", bytesOf("P6 99999 99999 255\n"), ".xwd"},
    {"huge.pam", bytesOf(kHugePam), ".xwd"},
    {"huge.pam", bytesOf(kHugePam), ".pam"},
};

class ShortOfMemory : public testing::TestWithParam<HostileFile> {};

// Under a gigabyte of address space, a file that asks for far more ends
// with exit status 1 and a message naming a file, never with an abort.
TEST_P(ShortOfMemory, HostileFileIsAnErrorNotAnAbort) {
#if defined(XWD_SANITIZED)
  GTEST_SKIP() << "a sanitizer reserves far more address space than the limit allows";
#else
  const HostileFile& f = GetParam();
  ScratchDir dir;
  const std::string in = dir / f.name;
  e2e::writeBytes(in, f.bytes);
  const std::string out = dir / (std::string("out") + f.output);
  std::vector<std::string> args{"convert", in, out};
  if (std::string(f.output).empty()) {
    args = {"info", in};
  } else {
    e2e::writeBytes(out, kOld);
  }
  Result run = e2e::xwdtoolLimited(args, 1000000000);
  EXPECT_RUN(run, 1);
  EXPECT_EQ(run.signal, 0);
  const bool namesInput = run.err.rfind("xwdtool: " + in + ": ", 0) == 0;
  const bool namesOutput = run.err.rfind("xwdtool: " + out + ": ", 0) == 0;
  EXPECT_TRUE(namesInput || namesOutput) << run.err;
  if (!std::string(f.output).empty()) {
    EXPECT_EQ(e2e::readBytes(out), kOld);
  }
  EXPECT_EQ(dir.names().size(), std::string(f.output).empty() ? 1u : 2u)
      << "no temporary file is left";
#endif
}

INSTANTIATE_TEST_SUITE_P(Table, ShortOfMemory, testing::ValuesIn(kHostile));

// The same files in one batch: each is named, and the good one among them
// is still converted.
TEST(ShortOfMemoryBatch, EveryFileIsReportedAndTheGoodOneConverted) {
#if defined(XWD_SANITIZED)
  GTEST_SKIP() << "a sanitizer reserves far more address space than the limit allows";
#else
  ScratchDir dir, out;
  std::vector<std::string> args{"convert", "--to", "xwd", "-o", out.path(), "-j", "2"};
  const std::pair<const char*, std::vector<uint8_t> > files[] = {
      {"wide.xwd", hugeWidthXwd()},
      {"tall.pbm", bytesOf("P4 999999 999999\n")},
      {"deep.pam", bytesOf(kHugePam)},
  };
  for (const auto& [name, bytes] : files) {
    e2e::writeBytes(dir / name, bytes);
    args.push_back(dir / name);
  }
  e2e::writePpm(dir / "good.ppm", e2e::makePicture(20, 10, manyColours));
  args.push_back(dir / "good.ppm");
  Result run = e2e::xwdtoolLimited(args, 1000000000);
  EXPECT_RUN(run, 1);
  for (const auto& [name, bytes] : files) {
    EXPECT_NE(run.err.find(dir / name), std::string::npos) << name << ": " << run.err;
  }
  EXPECT_EQ(out.names(), std::vector<std::string>{"good.xwd"});
#endif
}

// With room for only a few threads' stacks and memory pools, -j 64 neither
// aborts nor loses a file: each is converted or named as failed, and no
// temporary file is left.
TEST(ShortOfMemoryBatch, MoreThreadsThanMemoryAllows) {
#if defined(XWD_SANITIZED)
  GTEST_SKIP() << "a sanitizer reserves far more address space than the limit allows";
#else
  ScratchDir dir, out;
  std::vector<std::string> args{"convert", "--to", "png", "-o", out.path(), "-j", "64"};
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) {
    names.push_back("p" + std::to_string(100 + i));
    e2e::writePpm(dir / (names.back() + ".ppm"), e2e::makePicture(8, 4, manyColours));
    args.push_back(dir / (names.back() + ".ppm"));
  }
  // 64 stacks of 8 MiB alone would need twice this.
  Result run = e2e::xwdtoolLimited(args, 256u << 20);
  EXPECT_EQ(run.signal, 0) << run.err;
  EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << ": " << run.err;
  std::vector<std::string> written = out.names();
  size_t converted = 0;
  for (const std::string& name : names) {
    const bool made = std::find(written.begin(), written.end(), name + ".png") != written.end();
    const bool named = run.err.find(dir / (name + ".ppm") + ": ") != std::string::npos ||
                       run.err.find(out / (name + ".png") + ": ") != std::string::npos;
    EXPECT_TRUE(made != named) << name << ": " << run.err;
    converted += made;
  }
  EXPECT_EQ(written.size(), converted) << "no temporary file is left";
  EXPECT_GT(converted, 0u);
#endif
}

// ------------------------------------------------------------------- json

TEST(InfoJson, AnyFileNameGivesValidJson) {
  ScratchDir dir;
  e2e::writePpm(dir / "p.ppm", e2e::makePicture(3, 2, manyColours));
  const std::string bad = std::string("bad\xff\x01") + "\xe9t\xe9.xwd";
  ASSERT_EQ(e2e::xwdtool({"convert", dir / "p.ppm", dir / bad}).status, 0);
  Result run = e2e::xwdtool({"info", "--json", dir / bad});
  EXPECT_RUN(run, 0);
  EXPECT_NE(run.out.find("{\"file\": \"" + dir / "bad\\ufffd\\u0001\\ufffdt\\ufffd.xwd\""),
            std::string::npos)
      << run.out;
  // Every name here is ASCII once escaped, so the whole output is; and no
  // control character but the line ends.
  for (char c : run.out) {
    const unsigned char u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u < 0x80 && (u >= 0x20 || u == '\n')) << "byte " << unsigned(u);
  }
}

}  // namespace
