// SPDX-License-Identifier: MIT
// Saves through the real imgcore onto storage that cannot take the whole
// file (a file-size limit, a full disk): imgcore holds writes back until the
// file is closed, so only the close can learn that bytes were lost, and
// fltSave must still report it; xwdtool must then leave the old target as it
// was. And a save over a longer file must not keep the old file's tail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/tools/e2e_support.h"
#include "tools/hostlib/filter_module.h"
#include "tools/hostlib/xwd_host.h"

namespace reliability {
namespace {

using Bytes = std::vector<uint8_t>;

struct Version {
  const char* number;  // as xwdtool's --xwd-version takes it
  uint32_t format;
  int32_t depth;  // the deepest each version holds
};

void PrintTo(const Version& v, std::ostream* os) { *os << "version " << v.number; }

const Version kV7{"7", FORMAT_XWD11, 24};
const Version kV6{"6", FORMAT_XWD10, 8};

// 256 colours: version 6 holds them all, so no time goes on choosing fewer.
uint32_t paletteColours(uint32_t x, uint32_t y) {
  uint32_t i = (x + y * 37) % 256;
  return i << 16 | (255 - i) << 8 | (i * 3) % 256;
}

class PictureSource : public xwdhost::RowSource {
 public:
  explicit PictureSource(const e2e::Picture& picture) : picture_(picture) {}
  uint32_t width() const override { return picture_.width; }
  uint32_t height() const override { return picture_.height; }
  bool readRow(uint8_t* rgb, std::string&) override {
    std::memcpy(rgb, picture_.at(0, row_++), size_t{picture_.width} * 3);
    return true;
  }
  bool rewind(std::string&) override {
    row_ = 0;
    return true;
  }

 private:
  const e2e::Picture& picture_;
  uint32_t row_ = 0;
};

int32_t save(const xwdhost::FilterModule& module, const std::string& path,
             const e2e::Picture& picture, const Version& version) {
  PictureSource source(picture);
  xwdhost::SaveOptions options;
  options.format = version.format;
  options.depth = version.depth;
  options.dither = false;
  return xwdhost::saveXwd(module, path, source, options).result;
}

std::vector<std::string> convertArgs(const Version& version, const std::string& in,
                                     const std::string& out) {
  return {"convert",
          "--xwd-version",
          version.number,
          "--depth",
          std::to_string(version.depth),
          "--no-dither",
          in,
          out};
}

// Past limit a write fails with EFBIG rather than the process being killed
// when SIGXFSZ is ignored: a host of the module does that itself, xwdtool
// must, so its runs get the signal's default.
void limitFileSize(rlim_t limit, bool ignoreSignal) {
  signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
  if (limit == RLIM_INFINITY) return;
  struct rlimit bound {
    limit, limit
  };
  setrlimit(RLIMIT_FSIZE, &bound);
}

// The value work returns in a child process under the file-size limit;
// nothing when the child did not get to report it.
template <class Work>
std::optional<int32_t> inLimitedChild(rlim_t limit, Work work) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    limitFileSize(limit, true);
    int32_t value = work();
    _exit(write(channel[1], &value, sizeof value) == sizeof value ? 0 : 1);
  }
  close(channel[1]);
  int32_t value = 0;
  ssize_t got = pid > 0 ? read(channel[0], &value, sizeof value) : -1;
  close(channel[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (got != sizeof value || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return value;
}

// xwdtool under the file-size limit (none when RLIM_INFINITY), its scratch
// files in tmpdir when given, standard input piped from stdinFile when
// given (else /dev/null).
e2e::Result xwdtoolLimited(const std::vector<std::string>& args, rlim_t limit,
                           const std::string& tmpdir = "", const std::string& stdinFile = "") {
  std::vector<std::string> words{XWDTOOL_PATH};
  if (!stdinFile.empty()) {
    words = {"/bin/sh", "-c", "f=$1; shift; cat \"$f\" | \"$@\"", "sh", stdinFile, XWDTOOL_PATH};
  }
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  e2e::Result run;
  int err[2];
  if (pipe(err) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    limitFileSize(limit, false);
    if (!tmpdir.empty()) setenv("TMPDIR", tmpdir.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(err[1]);
  char buffer[4096];
  for (ssize_t got; pid > 0 && (got = read(err[0], buffer, sizeof buffer)) > 0;) {
    run.err.append(buffer, static_cast<size_t>(got));
  }
  close(err[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

class RealModule {
 protected:
  void loadModule() {
    std::string error;
    ASSERT_TRUE(xwdhost::FilterModule::load(XWD_MODULE_PATH, module_, error)) << error;
  }
  xwdhost::FilterModule module_{xwdhost::FilterEntryPoints{}};
  e2e::ScratchDir work_;
};

// ------------------------------------------------------ storage too small

enum class Shortage { FileSizeLimit, FullDisk };

struct NoRoomCase {
  const char* name;
  Shortage shortage;
  size_t room;  // bytes a file may hold there
  Version version;
};

void PrintTo(const NoRoomCase& c, std::ostream* os) { *os << c.name; }

// Large enough to overflow either room in both versions, and small enough
// for imgcore to hold every row until the file is closed.
constexpr uint32_t WIDTH = 320, HEIGHT = 240;

// A file-size limit on the process, or a tmpfs of room bytes mounted on
// room_; either way a file there cannot grow past room bytes.
class NoRoom : public RealModule, public testing::TestWithParam<NoRoomCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(loadModule());
    if (GetParam().shortage == Shortage::FullDisk) {
      if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
      std::string options = "size=" + std::to_string(GetParam().room) + ",mode=0700";
      ASSERT_EQ(
          mount("tmpfs", room_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()), 0)
          << "mount tmpfs on " << room_.path() << ": " << std::strerror(errno);
      unmount_.folder = room_.path();
    }
  }
  rlim_t limit() const {
    return GetParam().shortage == Shortage::FileSizeLimit ? GetParam().room : RLIM_INFINITY;
  }
  const e2e::Picture picture_ = e2e::makePicture(WIDTH, HEIGHT, paletteColours);
  e2e::ScratchDir room_;
  // Declared after room_, so the tmpfs is gone before its folder is removed;
  // detached even while busy, so a failed test cannot leave it mounted.
  struct Unmount {
    std::string folder;
    ~Unmount() {
      if (!folder.empty()) umount2(folder.c_str(), MNT_DETACH);
    }
  } unmount_;
};

TEST_P(NoRoom, FltSaveReportsTheLostBytes) {
  const Version& version = GetParam().version;
  ASSERT_EQ(save(module_, work_ / "roomy.xwd", picture_, version), SUCCESS);
  ASSERT_GT(e2e::readBytes(work_ / "roomy.xwd").size(), GetParam().room)
      << "the picture must not fit";

  std::optional<int32_t> result =
      inLimitedChild(limit(), [&] { return save(module_, room_ / "out.xwd", picture_, version); });
  ASSERT_TRUE(result.has_value()) << "the child did not report its result";
  EXPECT_EQ(*result, ERROR_FILE_WRITE);
}

TEST_P(NoRoom, XwdtoolKeepsTheOldTargetAndLeavesNothing) {
  const Version& version = GetParam().version;
  e2e::writePpm(work_ / "in.ppm", picture_);
  const Bytes old(1000, 0x5A);
  e2e::writeBytes(room_ / "out.xwd", old);

  e2e::Result run =
      xwdtoolLimited(convertArgs(version, work_ / "in.ppm", room_ / "out.xwd"), limit());
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string named = "xwdtool: " + room_ / "out.xwd" + ": ";
  EXPECT_EQ(run.err.rfind(named, 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  EXPECT_EQ(e2e::readBytes(room_ / "out.xwd"), old);
  EXPECT_EQ(room_.names(), std::vector<std::string>{"out.xwd"}) << "no temporary file is left";

  // Where there is room the same conversion succeeds: the failure above
  // was the room's.
  e2e::Result roomy =
      xwdtoolLimited(convertArgs(version, work_ / "in.ppm", work_ / "out.xwd"), RLIM_INFINITY);
  EXPECT_EQ(roomy.status, 0) << roomy.err;
  EXPECT_GT(e2e::readBytes(work_ / "out.xwd").size(), GetParam().room);
}

INSTANTIATE_TEST_SUITE_P(
    BothVersions, NoRoom,
    testing::Values(NoRoomCase{"v7_file_size_limit", Shortage::FileSizeLimit, 16 * 1024, kV7},
                    NoRoomCase{"v6_file_size_limit", Shortage::FileSizeLimit, 16 * 1024, kV6},
                    NoRoomCase{"v7_full_disk", Shortage::FullDisk, 64 * 1024, kV7},
                    NoRoomCase{"v6_full_disk", Shortage::FullDisk, 64 * 1024, kV6}),
    [](const testing::TestParamInfo<NoRoomCase>& c) { return std::string(c.param.name); });

// A size limit with nothing masked: a batch of four at once and a picture
// spooled from standard input end with exit 1 and the reason, and leave no
// file behind, beside the targets or in the scratch folder.
class SizeLimit : public RealModule, public testing::Test {};

// A tmpfs of bytes on folder (root only), gone with the object even while
// busy, so that a failed test cannot leave it mounted.
struct SmallTmpfs {
  SmallTmpfs(const std::string& where, size_t bytes) : folder(where) {
    const std::string options = "size=" + std::to_string(bytes);
    mounted = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallTmpfs() {
    if (mounted) umount2(folder.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  std::string folder;
  bool mounted = false;
};

TEST_F(SizeLimit, BatchAndStandardInputFailCleanly) {
  const e2e::Picture picture = e2e::makePicture(WIDTH, HEIGHT, paletteColours);
  e2e::ScratchDir in;
  e2e::ScratchDir out;
  e2e::ScratchDir scratch;
  std::vector<std::string> batch{"convert", "--to", "xwd", "-o", out.path(), "-j", "4"};
  for (int i = 0; i < 4; ++i) {
    const std::string name = in / ("p" + std::to_string(i) + ".ppm");
    e2e::writePpm(name, picture);
    batch.push_back(name);
  }
  e2e::Result run = xwdtoolLimited(batch, 16 * 1024, scratch.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("0 converted, 4 failed"), std::string::npos) << run.err;
  EXPECT_TRUE(out.names().empty()) << "nothing is left beside the targets";
  EXPECT_TRUE(scratch.names().empty()) << "nothing is left in the scratch folder";

  // More than is held in memory, so the pipe is spooled to a file.
  const e2e::Picture large = e2e::makePicture(2600, 2600, paletteColours);
  e2e::writePpm(in / "large.ppm", large);
  run = xwdtoolLimited({"convert", "-", out / "large.xwd"}, 1 << 20, scratch.path(),
                       in / "large.ppm");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.rfind("xwdtool: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  EXPECT_TRUE(out.names().empty());
  EXPECT_TRUE(scratch.names().empty());
}

// A target written over in place (here one with a second hard link) is
// whole only once the copy is: a full disk met during the copy leaves it
// cut short, as cp would, and says so; the scratch copy is gone.
TEST_F(SizeLimit, CopyOverAHardLinkedTargetCutShortSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
  const e2e::Picture picture = e2e::makePicture(WIDTH, HEIGHT, paletteColours);
  e2e::ScratchDir in;
  e2e::ScratchDir room;
  e2e::ScratchDir scratch;
  const SmallTmpfs small(room.path(), 65536);
  ASSERT_TRUE(small.mounted) << std::strerror(errno);
  e2e::writePpm(in / "p.ppm", picture);
  e2e::writeBytes(room / "t.xwd", Bytes(1000, 0x5A));
  ASSERT_EQ(link((room / "t.xwd").c_str(), (room / "twin.xwd").c_str()), 0);
  e2e::Result run =
      xwdtoolLimited({"convert", "--depth", "8", "--no-dither", in / "p.ppm", room / "t.xwd"},
                     RLIM_INFINITY, scratch.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.rfind("xwdtool: " + room / "t.xwd" + ": cannot write: ", 0), 0u) << run.err;
  const Bytes left = e2e::readBytes(room / "twin.xwd");
  EXPECT_GT(left.size(), 1000u) << "written over in place";
  EXPECT_LT(left.size(), uint64_t{WIDTH} * HEIGHT) << "and cut short";
  EXPECT_EQ(room.names(), (std::vector<std::string>{"t.xwd", "twin.xwd"}));
  EXPECT_TRUE(scratch.names().empty());
}

// XWD for standard output is made whole in the temporary folder first: a
// full one is named as such, not as a full disk of standard output.
TEST_F(SizeLimit, FullTemporaryFolderIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root (CI runs as root)";
  e2e::ScratchDir in;
  e2e::ScratchDir scratch;
  const SmallTmpfs small(scratch.path(), 16384);
  ASSERT_TRUE(small.mounted) << std::strerror(errno);
  e2e::writePpm(in / "p.ppm", e2e::makePicture(WIDTH, HEIGHT, paletteColours));
  e2e::Result run =
      xwdtoolLimited({"convert", "--to", "xwd", in / "p.ppm", "-"}, RLIM_INFINITY, scratch.path());
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "xwdtool: standard output: the copy made first in the temporary folder " +
                         scratch.path() + " could not be written in full (is that folder full?)\n");
  EXPECT_TRUE(scratch.names().empty());
}

// ------------------------------------------------ save over a longer file

uint32_t sixColours(uint32_t x, uint32_t y) { return (0x304050u * (x + 3 * y + 1)) & 0xFFFFFF; }

class OverLongerFile : public RealModule, public testing::TestWithParam<Version> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(loadModule());
    e2e::writeBytes(work_ / "old.xwd", old_);
  }
  const e2e::Picture picture_ = e2e::makePicture(3, 2, sixColours);
  const Bytes old_ = Bytes(8 * 1024, 0xAA);
};

TEST_P(OverLongerFile, FltSaveLeavesOnlyTheNewFile) {
  ASSERT_EQ(save(module_, work_ / "fresh.xwd", picture_, GetParam()), SUCCESS);
  const Bytes fresh = e2e::readBytes(work_ / "fresh.xwd");
  ASSERT_LT(fresh.size(), old_.size());
  ASSERT_EQ(save(module_, work_ / "old.xwd", picture_, GetParam()), SUCCESS);
  EXPECT_EQ(e2e::readBytes(work_ / "old.xwd"), fresh);
}

TEST_P(OverLongerFile, XwdtoolLeavesOnlyTheNewFile) {
  e2e::writePpm(work_ / "in.ppm", picture_);
  e2e::Result fresh =
      xwdtoolLimited(convertArgs(GetParam(), work_ / "in.ppm", work_ / "fresh.xwd"), RLIM_INFINITY);
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  ASSERT_LT(e2e::readBytes(work_ / "fresh.xwd").size(), old_.size());
  e2e::Result over =
      xwdtoolLimited(convertArgs(GetParam(), work_ / "in.ppm", work_ / "old.xwd"), RLIM_INFINITY);
  ASSERT_EQ(over.status, 0) << over.err;
  EXPECT_EQ(e2e::readBytes(work_ / "old.xwd"), e2e::readBytes(work_ / "fresh.xwd"));
  EXPECT_EQ(work_.names(), (std::vector<std::string>{"fresh.xwd", "in.ppm", "old.xwd"}));
}

INSTANTIATE_TEST_SUITE_P(BothVersions, OverLongerFile, testing::Values(kV7, kV6),
                         [](const testing::TestParamInfo<Version>& c) {
                           return std::string("v") + c.param.number;
                         });

}  // namespace
}  // namespace reliability
