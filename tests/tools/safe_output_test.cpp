// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <tuple>

#include "tools/hostlib/atomic_file.h"
#include "tools/xwdtool/cli.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path;
  Folder() {
    char name[] = "/tmp/xwdhost-atomic-XXXXXX";
    path = mkdtemp(name);
  }
  ~Folder() { fs::remove_all(path); }
  std::string operator/(const char* n) const { return (path / n).string(); }
  size_t entries() const { return size_t(std::distance(fs::directory_iterator(path), {})); }
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(AtomicFile, CommitReplacesTheTargetWhole) {
  Folder dir;
  put(dir / "t.png", "a long old content that must not survive");
  chmod((dir / "t.png").c_str(), 0640);
  xwdhost::AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.create(dir / "t.png", error)) << error;
  EXPECT_EQ(contents(dir / "t.png"), "a long old content that must not survive");
  std::FILE* out = file.stream(error);
  ASSERT_NE(out, nullptr);
  std::fputs("new", out);
  ASSERT_TRUE(file.commit(error)) << error;
  EXPECT_EQ(contents(dir / "t.png"), "new");
  EXPECT_EQ(dir.entries(), 1u);
  struct stat info {};
  stat((dir / "t.png").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the target keeps its permissions";
}

TEST(AtomicFile, AbandonedWritingLeavesTheTargetAndNothingElse) {
  Folder dir;
  put(dir / "t.xwd", "old");
  {
    xwdhost::AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.create(dir / "t.xwd", error));
    // Written by name, as the filter writes it.
    put(file.tempPath(), "half of a new fi");
    EXPECT_EQ(dir.entries(), 2u);
  }
  EXPECT_EQ(contents(dir / "t.xwd"), "old");
  EXPECT_EQ(dir.entries(), 1u);
}

TEST(AtomicFile, RefusesWhatCannotBeWritten) {
  Folder dir;
  xwdhost::AtomicFile missing;
  std::string error;
  EXPECT_FALSE(missing.create(dir / "no/folder/t.png", error));
  EXPECT_NE(error.find("cannot create a file in"), std::string::npos) << error;
  fs::create_directory(dir / "sub.png");
  xwdhost::AtomicFile folder;
  EXPECT_FALSE(folder.create(dir / "sub.png", error));
  EXPECT_EQ(error, "is a folder, not a file");
}

TEST(AtomicFile, DeviceOrPipeTargetIsWrittenInPlace) {
  // A pipe, named through a link as a benchmark names /dev/null: renaming
  // would put a plain file where the pipe was.
  Folder dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir / "pipe", dir / "t.ppm");
  std::string received;
  std::thread reader([&] { received = contents(dir / "pipe"); });
  xwdhost::AtomicFile file;
  std::string error;
  bool created = file.create(dir / "t.ppm", error);
  bool committed = false;
  if (created) {
    std::FILE* out = file.stream(error);
    if (out != nullptr) std::fputs("P6\n1 1\n255\nabc", out);
    committed = out != nullptr && file.commit(error);
  }
  if (!created) {
    // Let the reader see an end rather than wait for a writer for ever.
    std::ofstream(dir / "pipe").close();
  }
  reader.join();
  ASSERT_TRUE(created) << error;
  EXPECT_TRUE(committed) << error;
  EXPECT_EQ(received, "P6\n1 1\n255\nabc");
  EXPECT_TRUE(fs::is_symlink(dir / "t.ppm"));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_EQ(dir.entries(), 2u) << "no temporary file is left";
}

// Written by name with seeks, as the filter writes an XWD file: header
// last, at offset 0.
void writeLikeTheFilter(const std::string& path, const std::string& head, const std::string& body) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(pwrite(fd, body.data(), body.size(), off_t(head.size())), ssize_t(body.size()));
  EXPECT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  close(fd);
}

TEST(AtomicFile, PipeTargetTakesAFileWrittenWithSeeks) {
  Folder dir, spool;
  setenv("TMPDIR", spool.path.c_str(), 1);
  ASSERT_EQ(mkfifo((dir / "out.xwd").c_str(), 0600), 0);
  // Larger than a pipe holds, so the copy must wait for the reader.
  const std::string head = "HEADER", body(300000, 'p');
  std::string received;
  std::thread reader([&] { received = contents(dir / "out.xwd"); });
  xwdhost::AtomicFile file;
  std::string error;
  bool created = file.create(dir / "out.xwd", error);
  if (!created) std::ofstream(dir / "out.xwd").close();
  bool committed = false;
  if (created) {
    const std::string path = file.tempPath();
    EXPECT_NE(path, dir / "out.xwd");
    // A file with no name in $TMPDIR, which goes with the process however
    // it ends.
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(path, ec).string().rfind(spool.path.string() + "/", 0), 0u) << path;
    EXPECT_EQ(spool.entries(), 0u);
    writeLikeTheFilter(path, head, body);
    committed = file.commit(error);
  }
  reader.join();
  unsetenv("TMPDIR");
  ASSERT_TRUE(created) << error;
  EXPECT_TRUE(committed) << error;
  EXPECT_TRUE(received == head + body) << received.size() << " bytes";
  EXPECT_TRUE(fs::is_fifo(dir / "out.xwd"));
  EXPECT_EQ(spool.entries(), 0u) << "the copy is removed";
}

TEST(AtomicFile, SeekableDeviceIsWrittenByNameInPlace) {
  xwdhost::AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.create("/dev/null", error)) << error;
  struct stat device {
  }, named{};
  ASSERT_EQ(stat("/dev/null", &device), 0);
  ASSERT_EQ(stat(file.tempPath().c_str(), &named), 0) << file.tempPath();
  EXPECT_TRUE(S_ISCHR(named.st_mode));
  EXPECT_EQ(named.st_rdev, device.st_rdev);
  writeLikeTheFilter(file.tempPath(), "head", "body");
  EXPECT_TRUE(file.commit(error)) << error;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// The only entry besides the target: a folder of this user's alone.
fs::path privateFolderOf(const Folder& dir, const std::string& target) {
  fs::path found;
  for (const auto& entry : fs::directory_iterator(dir.path)) {
    if (entry.path().filename() != target) found = entry.path();
  }
  return found;
}

TEST(AtomicFile, TemporaryLivesInAPrivateFolder) {
  Folder dir;
  put(dir / "t.xwd", "old");
  xwdhost::AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.create(dir / "t.xwd", error)) << error;
  fs::path folder = privateFolderOf(dir, "t.xwd");
  ASSERT_FALSE(folder.empty());
  struct stat info {};
  ASSERT_EQ(lstat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_EQ(folder.filename().string().rfind(".t.xwd.tmp-", 0), 0u) << folder;
  // The name the filter gets is the file in that folder.
  struct stat inFolder {
  }, named{};
  ASSERT_EQ(stat((folder / "t.xwd").c_str(), &inFolder), 0);
  ASSERT_EQ(stat(file.tempPath().c_str(), &named), 0) << file.tempPath();
  EXPECT_EQ(named.st_ino, inFolder.st_ino);
  EXPECT_EQ(inFolder.st_mode & 07777, 0600u) << "no one else may read it while it is written";
  writeLikeTheFilter(file.tempPath(), "new", "");
  ASSERT_TRUE(file.commit(error)) << error;
  EXPECT_EQ(contents(dir / "t.xwd"), "new");
  EXPECT_EQ(dir.entries(), 1u) << "the folder is gone";
}

#if defined(__linux__)
// A new file has no name at all until it is whole, so there is nothing in
// the folder to swap or to leave behind; one that appears meanwhile is
// replaced, as a rename would replace it.
TEST(AtomicFile, ANewTargetHasNoNameUntilItIsWhole) {
  for (bool appears : {false, true}) {
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(appears ? "appearing" : "absent") + " target, " +
                   (streamed ? "streamed" : "written by name"));
      Folder dir;
      xwdhost::AtomicFile file;
      std::string error;
      ASSERT_TRUE(file.create(dir / "n.ppm", error)) << error;
      if (streamed) {
        std::FILE* out = file.stream(error);
        ASSERT_NE(out, nullptr) << error;
        std::fputs("new", out);
        std::fflush(out);
      } else {
        writeLikeTheFilter(file.tempPath(), "ne", "w");
      }
      EXPECT_EQ(dir.entries(), 0u) << "nothing is named while it is written";
      if (appears) put(dir / "n.ppm", "another's longer file");
      ASSERT_TRUE(file.commit(error)) << error;
      EXPECT_EQ(contents(dir / "n.ppm"), "new");
      EXPECT_EQ(dir.entries(), 1u);
    }
  }
}

// An unnamed file lives as long as a descriptor holds it: one that is
// abandoned must let every descriptor go, or a batch would keep each
// failed file's bytes until it ends.
TEST(AtomicFile, AnAbandonedNewFileKeepsNoDescriptor) {
  auto openDescriptors = [] {
    return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
  };
  Folder dir;
  const size_t before = openDescriptors();
  for (bool streamed : {false, true}) {
    xwdhost::AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.create(dir / "n.png", error)) << error;
    if (streamed) {
      std::FILE* out = file.stream(error);
      ASSERT_NE(out, nullptr) << error;
      std::fputs("half", out);
    }
    file.abandon();
    EXPECT_EQ(openDescriptors(), before) << (streamed ? "streamed" : "by name");
  }
  EXPECT_EQ(dir.entries(), 0u);
}

// A batch makes one private folder for the files it writes over others,
// not one a file, and removes it when done.
TEST(AtomicFile, FilesOfABatchShareOneFolder) {
  Folder dir;
  put(dir / "a.xwd", "old a");
  put(dir / "b.xwd", "old b");
  fs::path first;
  {
    xwdhost::SharedTemporaryFolder shared;
    for (const char* name : {"a.xwd", "b.xwd"}) {
      xwdhost::AtomicFile file;
      std::string error;
      ASSERT_TRUE(file.create(dir / name, error)) << error;
      fs::path folder;
      for (const auto& entry : fs::directory_iterator(dir.path)) {
        if (entry.is_directory()) folder = entry.path();
      }
      ASSERT_FALSE(folder.empty());
      if (first.empty()) first = folder;
      EXPECT_EQ(folder, first) << "the same folder for every file";
      EXPECT_EQ(dir.entries(), 3u);
      struct stat info {};
      ASSERT_EQ(lstat(folder.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0700u);
      writeLikeTheFilter(file.tempPath(), "new ", name);
      ASSERT_TRUE(file.commit(error)) << error;
    }
    EXPECT_TRUE(fs::is_directory(first)) << "kept for the next file";
  }
  EXPECT_EQ(contents(dir / "a.xwd"), "new a.xwd");
  EXPECT_EQ(contents(dir / "b.xwd"), "new b.xwd");
  EXPECT_EQ(dir.entries(), 2u) << "the shared folder is gone with the batch";
}

// Another user may rename entries of a folder that everyone can write to
// and that lacks the sticky bit: the private folder is moved away and a
// link to a victim's folder put in its place before the filter opens the
// file by name. The filter must still write into the private folder.
TEST(AtomicFile, SwappedFolderDoesNotRedirectTheWriting) {
  Folder dir, victim;
  put(dir / "t.xwd", "old");
  xwdhost::AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.create(dir / "t.xwd", error)) << error;
  fs::path folder = privateFolderOf(dir, "t.xwd");
  ASSERT_FALSE(folder.empty());
  fs::rename(folder, dir / "moved");
  fs::create_directory_symlink(victim.path, folder);
  writeLikeTheFilter(file.tempPath(), "pixels", "");
  EXPECT_TRUE(file.commit(error)) << error;
  EXPECT_EQ(victim.entries(), 0u) << "nothing was written through the link";
  EXPECT_EQ(contents(dir / "t.xwd"), "pixels");
}
#endif

TEST(AtomicFile, OnlyTheOrdinaryPermissionBitsAreKept) {
  struct Case {
    mode_t old, expected;
  } cases[] = {
      {04755, 0755}, {02750, 0750}, {06711, 0711}, {01777, 0777}, {0640, 0640}, {0600, 0600},
  };
  for (const Case& c : cases) {
    Folder dir;
    put(dir / "t.xwd", "old");
    ASSERT_EQ(chmod((dir / "t.xwd").c_str(), c.old), 0);
    xwdhost::AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.create(dir / "t.xwd", error)) << error;
    writeLikeTheFilter(file.tempPath(), "new", "");
    ASSERT_TRUE(file.commit(error)) << error;
    struct stat info {};
    ASSERT_EQ(stat((dir / "t.xwd").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected) << std::oct << c.old;
  }
  // A new file gets what the umask leaves of 0666.
  Folder dir;
  mode_t mask = umask(027);
  umask(mask);
  xwdhost::AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.create(dir / "n.xwd", error)) << error;
  ASSERT_TRUE(file.commit(error)) << error;
  struct stat info {};
  ASSERT_EQ(stat((dir / "n.xwd").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
}

TEST(AtomicFile, RunningOutOfMemoryRemovesTheTemporary) {
  Folder dir;
  put(dir / "t.png", "old");
  std::string failure = xwdtool::runGuarded([&] {
    xwdhost::AtomicFile file;
    std::string error;
    if (!file.create(dir / "t.png", error)) return;
    std::fputs("half", file.stream(error));
    throw std::bad_alloc();
  });
  EXPECT_EQ(failure, "out of memory");
  EXPECT_EQ(contents(dir / "t.png"), "old");
  EXPECT_EQ(dir.entries(), 1u);
}

// A child writing two files, one streamed and one by name, stopped by sig
// before either is committed.
// With a shared folder (as in a batch), its files go, then the folder; a
// new target, which has no name yet, never appears.
class Interrupted : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(Interrupted, TemporariesAreRemovedAndTheSignalEndsTheProcess) {
  const auto [sig, shared] = GetParam();
  Folder dir;
  put(dir / "a.ppm", "old a");
  put(dir / "b.xwd", "old b");
  pid_t pid = fork();
  if (pid == 0) {
    std::signal(sig, SIG_DFL);  // as if not started with it ignored
    xwdhost::removeTemporariesOnSignals();
    std::optional<xwdhost::SharedTemporaryFolder> folder;
    if (shared) folder.emplace();
    xwdhost::AtomicFile a, b, c;
    std::string error;
    if (!a.create(dir / "a.ppm", error) || !b.create(dir / "b.xwd", error) ||
        !c.create(dir / "c.png", error)) {
      _exit(3);
    }
    writeLikeTheFilter(c.tempPath(), "new ", "c");
    std::FILE* out = a.stream(error);
    if (out == nullptr) _exit(4);
    std::fputs("new a", out);
    std::fflush(out);
    int fd = open(b.tempPath().c_str(), O_RDWR);
    if (fd < 0 || write(fd, "new b", 5) != 5) _exit(5);
    kill(getpid(), sig);
    _exit(6);  // not reached when the signal ends the process
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_EQ(contents(dir / "a.ppm"), "old a");
  EXPECT_EQ(contents(dir / "b.xwd"), "old b");
  EXPECT_EQ(dir.entries(), 2u) << "no temporary file or folder is left";
}

INSTANTIATE_TEST_SUITE_P(EverySignal, Interrupted,
                         testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& p) {
                           return std::string(sigabbrev_np(std::get<0>(p.param))) +
                                  (std::get<1>(p.param) ? "_shared" : "");
                         });

}  // namespace
