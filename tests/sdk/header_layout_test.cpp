// SPDX-License-Identifier: MIT
// A C host and a C++ host see the same records and values: the list in
// header_layout.h, compiled by both compilers, must agree item by item.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "tests/sdk/header_layout.h"

namespace {

#define XWD_ITEM(expression) static_cast<size_t>(expression),
#define XWD_VALUE(expression) static_cast<int64_t>(expression),
#define XWD_SIZE(expression) sizeof(expression),
#define XWD_NAME(expression) #expression,

const size_t LAYOUT[] = {XWD_LAYOUT(XWD_ITEM)};
const char* const LAYOUT_NAMES[] = {XWD_LAYOUT(XWD_NAME)};
const int64_t VALUES[] = {XWD_VALUES(XWD_VALUE)};
const size_t VALUE_SIZES[] = {XWD_VALUES(XWD_SIZE)};
const char* const VALUE_NAMES[] = {XWD_VALUES(XWD_NAME)};

// The C++ code takes each value at the type it had as a constant.
static_assert(std::is_same_v<decltype(SUCCESS), int32_t>);
static_assert(std::is_same_v<decltype(ERROR_BITS_PER_PIXEL), int32_t>);
static_assert(std::is_same_v<decltype(FORMAT_XWD11), uint32_t>);
static_assert(std::is_same_v<decltype(ROW_FLAGS_ALWAYS), uint32_t>);
static_assert(std::is_same_v<decltype(ORIENTATION_BOTTOM_UP), uint32_t>);
static_assert(std::is_same_v<decltype(CORE_FILE_INVALID), CoreFile>);
static_assert(std::is_same_v<decltype(CORE_PALETTE_NONE), CorePalette>);
static_assert(std::is_same_v<decltype(CORE_SAVE_ACCESS), uint32_t>);
static_assert(std::is_same_v<decltype(CORE_PALETTE_MAX_COLORS), int32_t>);

TEST(HostHeaders, CAndCxxLayTheRecordsOutAlike) {
  ASSERT_EQ(xwdLayoutCountC, std::size(LAYOUT));
  for (size_t i = 0; i < std::size(LAYOUT); ++i) {
    EXPECT_EQ(xwdLayoutC[i], LAYOUT[i]) << LAYOUT_NAMES[i];
  }
}

TEST(HostHeaders, CAndCxxGiveEveryValueTheSameNumberAndWidth) {
  ASSERT_EQ(xwdValuesCountC, std::size(VALUES));
  for (size_t i = 0; i < std::size(VALUES); ++i) {
    EXPECT_EQ(xwdValuesC[i], VALUES[i]) << VALUE_NAMES[i];
    EXPECT_EQ(xwdValueSizesC[i], VALUE_SIZES[i]) << VALUE_NAMES[i];
  }
}

}  // namespace
