// SPDX-License-Identifier: MIT
// Files of a few dozen bytes whose headers ask for gigabytes, converted
// through the host library and the real module. Each conversion runs in a
// child process, under an address-space limit, and must end in an ordinary
// error that names the input, at a peak memory the file's size accounts
// for. Valid pictures beside them must still convert, at what their pixels
// need.
#include <gtest/gtest.h>
#include <malloc.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/xwd_file_builder.h"
#include "tools/hostlib/conversion.h"
#include "tools/hostlib/filter_module.h"

#if defined(__SANITIZE_ADDRESS__)
#define XWD_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XWD_TEST_ASAN 1
#endif
#endif
#ifndef XWD_TEST_ASAN
#define XWD_TEST_ASAN 0
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

// ------------------------------------------------------------- fixtures

using xwdtest::putBe32;

struct Xwd {
  uint32_t format = XWD_Z_PIXMAP, depth = 8, width = 1, height = 1, bitsPerPixel = 8;
  uint32_t bytesPerLine = 0;  // 0: what the width needs
  uint32_t visual = XWD_PSEUDO_COLOR;
  uint32_t colours = 0;
  size_t nameBytes = 1;
};

// A version-7 file as a big-endian server dumps it, its pixels left out.
Bytes xwdHeader(const Xwd& x) {
  XWDFileHeader h = xwdtest::withServer(
      xwdtest::header11(x.format, x.depth, x.bitsPerPixel, x.width, x.height, x.visual),
      XWD_MSB_FIRST, XWD_MSB_FIRST, x.bitsPerPixel > 8 ? 32u : 8u);
  h.header_size = uint32_t(100 + x.nameBytes);
  if (x.bytesPerLine != 0) h.bytes_per_line = x.bytesPerLine;
  if (x.visual == XWD_TRUE_COLOR) h = xwdtest::withMasks(h, 0xFF0000, 0xFF00, 0xFF);
  h.bits_per_rgb = 8;
  h.colormap_entries = x.depth <= 8 ? 1u << x.depth : 256u;
  h.ncolors = x.colours;
  std::vector<XWDColor> ramp;
  for (uint32_t i = 0; i < x.colours; ++i) {
    const uint16_t v = uint16_t(i * 0xFFFFu / (x.colours > 1 ? x.colours - 1 : 1));
    ramp.push_back(xwdtest::color11(v, v, v, i));
  }
  const xwdtest::Bytes file = xwdtest::file11(h, ramp, {}, std::string(x.nameBytes - 1, 'w'));
  return Bytes(file.begin(), file.end());
}

Bytes pngChunk(const char* type, const Bytes& data, uint32_t claimedLength) {
  Bytes out;
  putBe32(out, claimedLength);
  Bytes body = std::string(type, 4) + data;
  out += body;
  putBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return out;
}
Bytes pngChunk(const char* type, const Bytes& data) {
  return pngChunk(type, data, uint32_t(data.size()));
}

const Bytes kPngSignature("\x89PNG\r\n\x1a\n", 8);

Bytes pngHeader(uint32_t width, uint32_t height, int bitDepth, int colourType, int interlace) {
  Bytes ihdr;
  putBe32(ihdr, width);
  putBe32(ihdr, height);
  ihdr += {char(bitDepth), char(colourType), 0, 0, char(interlace)};
  return kPngSignature + pngChunk("IHDR", ihdr);
}

Bytes zlibOf(const Bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 9);
  out.resize(size);
  return out;
}

// Noise that does not compress, so a valid picture's file is as large as
// its pixels.
Bytes noise(size_t n) {
  Bytes out(n, '\0');
  uint32_t seed = 12345;
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = char(seed >> 23);
  }
  return out;
}

Bytes interlacedPng(uint32_t width, uint32_t height) {
  Bytes rgb = noise(size_t{width} * height * 3);
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) {
    rows[y] = reinterpret_cast<png_bytep>(rgb.data()) + size_t{y} * width * 3;
  }
  const fs::path path = fs::temp_directory_path() / ("hostile-il-" + std::to_string(getpid()));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return {};
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  fs::remove(path);
  return bytes;
}

// An interlaced PNG of one colour: a small file that can back a picture
// far larger than itself, held whole once decoded.
Bytes flatInterlacedPng(uint32_t width, uint32_t height) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15, 9, Z_RLE);
  // Every byte of an all-zero picture is zero, filter bytes included; the
  // seven passes hold each pixel once and a filter byte a row.
  uint64_t raw = 0;
  const uint32_t starts[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  const uint32_t steps[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  for (int p = 0; p < 7; ++p) {
    const uint64_t columns = (width - starts[p][0] + steps[p][0] - 1) / steps[p][0];
    const uint64_t rows = (height - starts[p][1] + steps[p][1] - 1) / steps[p][1];
    if (columns > 0) raw += rows * (1 + columns * 3);
  }
  const std::vector<Bytef> zeros(size_t{1} << 20, 0);
  std::vector<Bytef> chunk(size_t{1} << 16);
  Bytes out;
  for (uint64_t left = raw;;) {
    const uInt n = uInt(std::min<uint64_t>(left, zeros.size()));
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = n;
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      z.next_out = chunk.data();
      z.avail_out = uInt(chunk.size());
      status = deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (status == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return pngHeader(width, height, 8, 2, 1) + pngChunk("IDAT", out) + pngChunk("IEND", "");
}

struct Case {
  std::string name;  // the extension gives the kind
  Bytes bytes;
  size_t size;        // the size the case is known by
  const char* error;  // part of the message ("" any), or null: the picture converts
};

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"huge.pbm", "P4 4294967295 99\n", 17, "ends before row 0 is complete"});
  all.push_back({"huge.ppm", "P6 99999999 99 255\n", 19, "ends before row 0 is complete"});
  all.push_back({"huge.pam",
                 "P7\nWIDTH 99999999\nHEIGHT 99\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\n"
                 "ENDHDR\n",
                 75, "ends before row 0 is complete"});
  // 1000000 x 900 pixels of 16-bit RGBA, held whole once decoded: 3.4 GiB.
  all.push_back({"interlaced.png",
                 pngHeader(1000000, 900, 16, 6, 1) + pngChunk("IDAT", zlibOf(Bytes(4, '\0'))) +
                     pngChunk("IEND", ""),
                 69, "too small for its interlaced 1000000 x 900 picture"});
  // A text chunk that claims 2 GiB and holds 20 bytes.
  all.push_back({"chunk.png",
                 pngHeader(1, 1, 8, 2, 0) + Bytes("\x7f\xff\xff\xf0tEXt", 8) + Bytes(20, 'x'), 61,
                 "the file ends too early"});
  // A million rows of a million pixels in strips of one row, as xwdtool
  // writes them, each IDAT chunk of which holds 1000 bytes of no stream.
  Bytes strips =
      pngHeader(1000000, 1000000, 8, 0, 0) + pngChunk("stRP", Bytes("\x01\x00\x00\x00\x01", 5));
  for (int i = 0; i < 20; ++i) strips += pngChunk("IDAT", Bytes(1000, '\x55'));
  strips += pngChunk("IEND", "");
  all.push_back({"strips.png", strips, strips.size(), "damaged PNG file at row 0"});
  // 150000 x 150000 pixels of one bit: 2.8 GB as a bitmap.
  Xwd bits;
  bits.depth = bits.bitsPerPixel = 1;
  bits.visual = 0;
  bits.width = bits.height = 150000;
  bits.colours = 2;
  bits.nameBytes = 123;
  all.push_back(
      {"bits.xwd", xwdHeader(bits), 247, "ends too early: it is cut short (its 150000 x 150000"});
  // A valid 8-bit header with a colormap, and no pixels: 3.6 GB as a bitmap.
  Xwd empty;
  empty.width = empty.height = 60000;
  empty.colours = 21;
  empty.nameBytes = 4;
  all.push_back(
      {"empty.xwd", xwdHeader(empty), 356, "ends too early: it is cut short (its 60000 x 60000"});
  // A row of 2^30 - 1 pixels of 32 bits said to take one byte: 7 GiB of
  // row buffers, were the filter to pass it.
  Xwd thin;
  thin.depth = 24;
  thin.bitsPerPixel = 32;
  thin.visual = 4;
  thin.width = (1u << 30) - 1;
  thin.bytesPerLine = 1;
  thin.nameBytes = 4;
  Bytes thinBytes = xwdHeader(thin);
  thinBytes.resize(356, '\0');
  all.push_back({"thin.xwd", thinBytes, 356, ""});  // the filter or the host refuses it

  // Valid pictures of a few megabytes of pixels.
  Bytes pbm = "P4 4096 4096\n" + noise(4096 / 8 * 4096);
  all.push_back({"valid.pbm", pbm, pbm.size(), nullptr});
  Bytes png = interlacedPng(512, 512);
  all.push_back({"valid.png", png, png.size(), nullptr});
  Xwd valid = bits;
  valid.width = 8192;
  valid.height = 2048;
  Bytes xwd = xwdHeader(valid) + noise(8192 / 8 * 2048);
  all.push_back({"valid.xwd", xwd, xwd.size(), nullptr});
  return all;
}

// ------------------------------------------------------ the child runs

struct ChildRun {
  bool exited = false;  // exited normally, with status 0
  int status = 0;
  bool ok = false;
  std::string file, message;
  long peakKiB = 0;
};

// Runs work in a child process and reports how it ended, what it said and
// its peak resident memory.
ChildRun inChild(const std::function<xwdhost::ConvertReport()>& work, bool limitAddressSpace) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    ChildRun failed;
    failed.message = std::string("no pipe: ") + std::strerror(errno);
    return failed;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  const int forkError = errno;
  if (pid == 0) {
    close(pipeEnds[0]);
#if !XWD_TEST_ASAN
    // The parent's freed heap is resident: reused, it would hide what the
    // work allocates. Released first, and large blocks mapped afresh, each
    // page the work touches counts.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    malloc_trim(0);
#endif
    // The peak so far is the parent's; it starts again from here.
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", refs);
      std::fclose(refs);
    }
    if (limitAddressSpace) {
      // A gigabyte past what the child has mapped already.
      long pages = 0;
      if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
      }
      const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
      rlimit as{limit, limit};
      if (pages == 0 || setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
    }
    // An exception must not reach the test framework, which would go on
    // running the tests in this child.
    xwdhost::ConvertReport report;
    int code = 0;
    try {
      report = work();
    } catch (const std::exception& e) {
      report.message = std::string("threw ") + e.what();
      code = 5;
    }
    const std::string text =
        std::string(report.ok ? "1" : "0") + report.file + '\n' + report.message;
    if (write(pipeEnds[1], text.data(), text.size()) != ssize_t(text.size())) _exit(4);
    _exit(code);
  }
  close(pipeEnds[1]);
  ChildRun run;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(pipeEnds[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
    run.message = pid < 0 ? std::string("no child: ") + std::strerror(forkError)
                          : std::string("no wait: ") + std::strerror(errno);
    return run;
  }
  run.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.status = status;
  run.peakKiB = usage.ru_maxrss;
  if (!text.empty()) {
    run.ok = text[0] == '1';
    const size_t line = text.find('\n');
    run.file = text.substr(1, line - 1);
    run.message = line == std::string::npos ? "" : text.substr(line + 1);
  }
  return run;
}

class HostileImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = new xwdhost::FilterModule(xwdhost::FilterEntryPoints{});
    std::string error;
    if (!xwdhost::FilterModule::load(XWD_MODULE_PATH, *module_, error)) {
      delete module_;
      module_ = nullptr;
      loadError_ = error;
    }
  }
  static void TearDownTestSuite() {
    delete module_;
    module_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(module_, nullptr) << loadError_;
    char name[] = "/tmp/xwdhost-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  ChildRun convert(const std::string& input, const std::string& output, bool limit) {
    const xwdhost::FilterModule& module = *module_;
    return inChild(
        [&] { return xwdhost::convertFile(module, input, output, xwdhost::FileKind::Unknown, {}); },
        limit);
  }

  static xwdhost::FilterModule* module_;
  static std::string loadError_;
  fs::path dir_;
};

xwdhost::FilterModule* HostileImages::module_ = nullptr;
std::string HostileImages::loadError_;

// What a conversion may cost beyond what a tiny one does: a fixed
// allowance, plus a small multiple of the file's size.
constexpr long kAllowanceKiB = XWD_TEST_ASAN ? 48 * 1024 : 16 * 1024;
constexpr long kPerFileByte = 6;

TEST_F(HostileImages, EndInAClearErrorWithinWhatTheFileAccountsFor) {
  // Every file is written before the first child, so that each starts
  // from the same parent.
  const std::vector<Case> all = cases();
  for (const Case& c : all) {
    ASSERT_EQ(c.bytes.size(), c.size) << c.name << " is the size it is known by";
    std::ofstream(dir_ / c.name, std::ios::binary) << c.bytes;
  }
  const std::string tiny = (dir_ / "tiny.ppm").string();
  std::ofstream(tiny, std::ios::binary) << "P6 2 2 255\n" << noise(12);
  for (const char* output : {"out.png", "out.xwd", "out.pam"}) {
    SCOPED_TRACE(output);
    const ChildRun base = convert(tiny, (dir_ / output).string(), false);
    ASSERT_TRUE(base.exited && base.ok)
        << "status " << base.status << ", peak " << base.peakKiB << " KiB: " << base.message;
    for (const Case& c : all) {
      SCOPED_TRACE(c.name);
      const std::string input = (dir_ / c.name).string();
      // Under AddressSanitizer the shadow memory takes terabytes of
      // address space, so only the peak is measured there.
      const ChildRun run = convert(input, (dir_ / output).string(), !XWD_TEST_ASAN);
      std::printf("%-15s -> %-8s %8zu bytes  peak %8ld KiB (tiny %ld)  %s\n", c.name.c_str(),
                  output, c.size, run.peakKiB, base.peakKiB,
                  run.ok ? "converted" : run.message.c_str());
      EXPECT_TRUE(run.exited) << "the child did not end normally: status " << run.status;
      EXPECT_LE(run.peakKiB - base.peakKiB, kAllowanceKiB + kPerFileByte * long(c.size) / 1024);
      if (c.error == nullptr) {
        EXPECT_TRUE(run.ok) << run.message;
        EXPECT_GT(fs::file_size(dir_ / output), 0u);
      } else {
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.file, input) << "the message names the input";
        EXPECT_FALSE(run.message.empty());
        if (*c.error != 0) {
          EXPECT_NE(run.message.find(c.error), std::string::npos) << run.message;
        }
      }
      fs::remove(dir_ / output);
    }
  }
}

// A row of 2^26 one-bit pixels (8 MiB of file) to netpbm and PAM: the
// row goes out in pieces, never as a buffer of 2^26 RGB pixels.
TEST_F(HostileImages, WideRowsReachNetpbmWithinTheirFile) {
  Xwd wide;
  wide.depth = wide.bitsPerPixel = 1;
  wide.visual = XWD_STATIC_GRAY;
  wide.width = 1u << 26;
  wide.colours = 2;
  const Bytes xwd = xwdHeader(wide) + noise(size_t{1} << 23);
  const std::string input = (dir_ / "wide-row.xwd").string();
  std::ofstream(input, std::ios::binary) << xwd;
  const std::string tiny = (dir_ / "tiny.ppm").string();
  std::ofstream(tiny, std::ios::binary) << "P6 2 2 255\n" << noise(12);
  for (const char* output : {"out.ppm", "out.pam", "out.pbm"}) {
    SCOPED_TRACE(output);
    const ChildRun base = convert(tiny, (dir_ / output).string(), false);
    ASSERT_TRUE(base.exited && base.ok) << base.message;
    const ChildRun run = convert(input, (dir_ / output).string(), !XWD_TEST_ASAN);
    EXPECT_TRUE(run.exited && run.ok) << "status " << run.status << ": " << run.message;
    EXPECT_LE(run.peakKiB - base.peakKiB, kAllowanceKiB + kPerFileByte * long(xwd.size()) / 1024)
        << "peak " << run.peakKiB << " KiB";
    EXPECT_GT(fs::file_size(dir_ / output), size_t{1} << 23);
    fs::remove(dir_ / output);
  }
}

// An interlaced 1-bit picture of 12000 x 12000 pixels, a few dozen KB of
// file: held at its own depth (18 MB), not as RGB (432 MB), while its
// passes are put together.
TEST_F(HostileImages, InterlacedPngIsHeldAtItsOwnDepth) {
  const uint32_t side = 12000;
  const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  Bytes raw;
  for (const auto& [x0, y0, dx, dy] : passes) {
    const uint32_t width = (side - x0 + dx - 1) / dx, height = (side - y0 + dy - 1) / dy;
    const Bytes row = Bytes(1, '\0') + Bytes((width + 7) / 8, '\x0F');
    for (uint32_t y = 0; y < height; ++y) raw += row;
  }
  const Bytes png =
      pngHeader(side, side, 1, 0, 1) + pngChunk("IDAT", zlibOf(raw)) + pngChunk("IEND", "");
  const std::string input = (dir_ / "adam7.png").string();
  std::ofstream(input, std::ios::binary) << png;
  const std::string tiny = (dir_ / "tiny.ppm").string();
  std::ofstream(tiny, std::ios::binary) << "P6 2 2 255\n" << noise(12);
  const std::string output = (dir_ / "out.pbm").string();
  const ChildRun base = convert(tiny, output, false);
  ASSERT_TRUE(base.exited && base.ok) << base.message;
  const ChildRun run = convert(input, output, !XWD_TEST_ASAN);
  EXPECT_TRUE(run.exited && run.ok) << "status " << run.status << ": " << run.message;
  // What the picture needs at its own depth, beside the usual allowance.
  const long heldKiB = long(side) * side / 8 / 1024;
  EXPECT_LE(run.peakKiB - base.peakKiB,
            heldKiB + kAllowanceKiB + kPerFileByte * long(png.size()) / 1024)
      << "peak " << run.peakKiB << " KiB";
  EXPECT_EQ(fs::file_size(output), size_t{side} * side / 8 + 15);
}

// A picture its file can back may still need more memory than there is:
// that is an error naming the file, not an abort.
TEST_F(HostileImages, RunningOutOfMemoryIsAnErrorNamingTheFile) {
  if (XWD_TEST_ASAN) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  // 20000 x 20000 pixels, 1.2 GB whole, from a file of about 1.2 MB.
  const std::string input = (dir_ / "flat.png").string();
  std::ofstream(input, std::ios::binary) << flatInterlacedPng(20000, 20000);
  for (const char* output : {"out.png", "out.xwd"}) {
    SCOPED_TRACE(output);
    const ChildRun run = convert(input, (dir_ / output).string(), true);
    EXPECT_TRUE(run.exited) << "the child did not end normally: status " << run.status;
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.file, input);
    EXPECT_EQ(run.message, "out of memory for an interlaced PNG of 1200000000 bytes");
    EXPECT_FALSE(fs::exists(dir_ / output));
  }
}

}  // namespace
