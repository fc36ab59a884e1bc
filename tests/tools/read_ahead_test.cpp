// SPDX-License-Identifier: MIT
#include "tools/hostlib/read_ahead.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tools/hostlib/processors.h"

namespace {

using xwdhost::ReadAhead;
constexpr size_t kBlock = ReadAhead::kBlockBytes;

class ReadAheads : public ::testing::Test {
 protected:
  // A file of `size` random bytes, opened for reading.
  std::FILE* fileOf(size_t size) {
    if (xwdhost::processorsForThisProcess() < 2) {
      ADD_FAILURE() << "one processor: the reading thread is never started";
    }
    bytes_.resize(size);
    std::mt19937 engine{unsigned(size)};
    for (auto& b : bytes_) b = uint8_t(engine());
    path_ = (std::filesystem::temp_directory_path() /
             ("read_ahead_" + std::to_string(size) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    std::FILE* out = std::fopen(path_.c_str(), "wb");
    EXPECT_EQ(std::fwrite(bytes_.data(), 1, size, out), size);
    std::fclose(out);
    file_ = std::fopen(path_.c_str(), "rb");
    return file_;
  }
  void TearDown() override {
    if (file_ != nullptr) std::fclose(file_);
    std::filesystem::remove(path_);
  }

  std::vector<uint8_t> bytes_;
  std::string path_;
  std::FILE* file_ = nullptr;
};

// Pieces of every size across block boundaries give the file as it is, and
// nothing past its end, for sizes that end inside a block and on one.
TEST_F(ReadAheads, GiveTheFileInOrderAndNothingPastItsEnd) {
  for (size_t size : {kBlock * 5 + 12345, kBlock * 4, kBlock * 2}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::FILE* file = fileOf(size);
    ReadAhead reader(file);
    reader.start(size);
    std::vector<uint8_t> got;
    const size_t pieces[] = {1, 7, 4096, kBlock + 3, 12288, kBlock * 2};
    for (size_t i = 0; got.size() < size; ++i) {
      const size_t n = std::min(pieces[i % std::size(pieces)], size - got.size());
      std::vector<uint8_t> piece(n);
      ASSERT_TRUE(reader.read(piece.data(), n)) << "at " << got.size();
      got.insert(got.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(got == bytes_);
    uint8_t more = 0;
    EXPECT_FALSE(reader.read(&more, 1));
    EXPECT_FALSE(reader.read(&more, 1));
    std::fclose(file_);
    file_ = nullptr;
    std::filesystem::remove(path_);
  }
}

// A read that the file cannot complete fails, with what there was given.
TEST_F(ReadAheads, ARequestPastTheEndFails) {
  const size_t size = kBlock * 3 + 100;
  ReadAhead reader(fileOf(size));
  reader.start(size);
  std::vector<uint8_t> piece(size - 50);
  ASSERT_TRUE(reader.read(piece.data(), piece.size()));
  EXPECT_FALSE(reader.read(piece.data(), 51));
}

// Starting again, with the thread waiting on a full ring, reads from the
// new place; so does a reader dropped with its ring full.
TEST_F(ReadAheads, StartAgainAnywhere) {
  const size_t size = kBlock * (ReadAhead::kBlocks + 4);
  ReadAhead reader(fileOf(size));
  reader.start(size);
  uint8_t first[16];
  ASSERT_TRUE(reader.read(first, sizeof first));
  EXPECT_TRUE(std::equal(first, first + 16, bytes_.begin()));
  for (size_t offset : {size_t{0}, kBlock * 3 + 5, size - 10}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    ASSERT_TRUE(reader.restart(long(offset), size - offset));
    std::vector<uint8_t> rest(size - offset);
    ASSERT_TRUE(reader.read(rest.data(), rest.size()));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes_.begin() + std::ptrdiff_t(offset)));
  }
  // Left to fill its ring, and dropped so.
  ASSERT_TRUE(reader.restart(0, size));
}

}  // namespace
