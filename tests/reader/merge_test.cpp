// SPDX-License-Identifier: MIT
// Bit-plane merging: the worked examples, then every plane count and length
// against a plain bit-by-bit model.
#include <gtest/gtest.h>

#include <random>

#include "reader/xwd_planes.h"
#include "tests/reader/reader_fixture.h"

namespace readertest {
namespace {

struct MergeCase {
  const char* name;
  uint32_t planeCount;
  std::vector<Bytes> planes;  // table entry k
  int32_t mergedLength;
  Bytes expected;
};

class MergeExampleTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeExampleTest, Merges) {
  const MergeCase& c = GetParam();
  std::vector<const uint8_t*> table;
  for (const Bytes& p : c.planes) table.push_back(p.data());
  const int32_t planeLength = c.planes.empty() ? 1 : static_cast<int32_t>(c.planes[0].size());
  Bytes merged(static_cast<size_t>(c.mergedLength), 0xEE);
  EXPECT_EQ(
      xwdMergePlanes(c.planeCount, merged.data(), c.mergedLength, table.data(), planeLength, 1),
      SUCCESS);
  EXPECT_EQ(merged, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, MergeExampleTest,
    ::testing::Values(
        MergeCase{"one_plane", 1, {{0xA5, 0x0F}}, 2, {0xA5, 0x0F}},
        // Pixels 3 3 2 2 1 1 0 0.
        MergeCase{"two_planes", 2, {{0xCC}, {0xF0}}, 2, {0xFA, 0x50}},
        // Pixels 3 1 7 5 2 0 6 4; the merged row fills before byte 1 of a plane.
        MergeCase{
            "three_planes", 3, {{0xF0, 0x0F}, {0xAA, 0x55}, {0x33, 0xCC}}, 3, {0x67, 0xD4, 0x34}},
        // Only pixel 0 set, value 11.
        MergeCase{"four_planes", 4, {{0x80}, {0x80}, {0x00}, {0x80}}, 4, {0xB0, 0, 0, 0}},
        MergeCase{"eight_planes_cut",
                  8,
                  {{0x80, 1}, {0x80, 1}, {0, 1}, {0x40, 1}, {0, 1}, {0, 1}, {0, 1}, {0xC0, 1}},
                  2,
                  {0x83, 0x88}},
        MergeCase{"planes_used_up", 1, {{0x5A}}, 4, {0x5A, 0, 0, 0}},
        MergeCase{"no_planes", 0, {{0xFF}}, 3, {0, 0, 0}},
        MergeCase{"count_taken_as_a_byte", 258, {{0xCC}, {0xF0}}, 2, {0xFA, 0x50}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MergePlanes, RepetitionsNeverChangeTheRow) {
  const Bytes plane = {0x5A};
  const uint8_t* table[] = {plane.data()};
  for (int32_t repetitions : {-1, 0, 1, 2}) {
    Bytes merged(2, 0xEE);
    EXPECT_EQ(xwdMergePlanes(1, merged.data(), 2, table, 1, repetitions), SUCCESS);
    EXPECT_EQ(merged, (repetitions < 1 ? Bytes{0, 0} : Bytes{0x5A, 0})) << repetitions;
  }
}

TEST(MergePlanes, NullRowOrTableIsRefused) {
  const Bytes plane = {0xFF};
  const uint8_t* table[] = {plane.data()};
  Bytes merged(2, 0xEE);
  EXPECT_EQ(xwdMergePlanes(1, nullptr, 2, table, 1, 1), ERROR_NULL_PTR);
  EXPECT_EQ(xwdMergePlanes(1, merged.data(), 2, nullptr, 1, 1), ERROR_NULL_PTR);
  EXPECT_EQ(merged, (Bytes{0xEE, 0xEE}));
}

// The merge as described: pixel by pixel, plane n-1 first, one bit at a
// time, until the merged row is full or the planes are used up.
Bytes modelMerge(uint32_t n, const std::vector<Bytes>& planes, size_t mergedLength) {
  Bytes out(mergedLength, 0);
  size_t pos = 0;
  const size_t total = mergedLength * 8;
  for (size_t s = 0; s < planes[0].size(); ++s) {
    for (int b = 7; b >= 0; --b) {
      for (uint32_t k = n; k-- > 0;) {
        if (pos == total) return out;
        if ((planes[k][s] >> b) & 1) out[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
        ++pos;
      }
    }
  }
  return out;
}

TEST(MergePlanes, MatchesTheModelForEveryCountAndLength) {
  std::mt19937 random(7);
  for (uint32_t n = 1; n <= 33; ++n) {
    // Plane rows shorter than the blocks merged at once, an odd 37 bytes
    // (296 pixels) that ends inside one, and 100 of several blocks of 16.
    for (size_t planeLength : {1u, 3u, 8u, 37u, 100u}) {
      std::vector<Bytes> planes(n, Bytes(planeLength));
      for (Bytes& p : planes) {
        for (uint8_t& byte : p) byte = static_cast<uint8_t>(random());
      }
      std::vector<const uint8_t*> table;
      for (const Bytes& p : planes) table.push_back(p.data());
      // Lengths that cut a pixel, fill exactly after whole plane bytes, and
      // outlast the planes.
      for (size_t mergedLength : {size_t{1}, size_t{n}, size_t{2 * n}, n * planeLength - 1,
                                  n * planeLength, n * planeLength + 5}) {
        if (mergedLength == 0) continue;
        Bytes merged(mergedLength, 0xEE);
        ASSERT_EQ(xwdMergePlanes(n, merged.data(), static_cast<int32_t>(mergedLength), table.data(),
                                 static_cast<int32_t>(planeLength), 1),
                  SUCCESS);
        ASSERT_EQ(merged, modelMerge(n, planes, mergedLength))
            << n << " planes of " << planeLength << " into " << mergedLength;
      }
    }
  }
}

}  // namespace
}  // namespace readertest
