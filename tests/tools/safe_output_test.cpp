#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tools/hostlib/atomic_file.h"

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
    EXPECT_EQ(file.tempPath(), dir / "t.ppm");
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

}  // namespace
