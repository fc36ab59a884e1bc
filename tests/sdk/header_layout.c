// SPDX-License-Identifier: MIT
// The public headers as a C99 host compiles them.
#include "tests/sdk/header_layout.h"

// The comma belongs to the macro, since the lists have none; the one left after the last item is
// allowed in an initializer.
#define XWD_ITEM(expression) (size_t)(expression),
#define XWD_VALUE(expression) (int64_t)(expression),
#define XWD_SIZE(expression) sizeof(expression),

const size_t xwdLayoutC[] = {XWD_LAYOUT(XWD_ITEM)};
const size_t xwdLayoutCountC = sizeof xwdLayoutC / sizeof xwdLayoutC[0];
const int64_t xwdValuesC[] = {XWD_VALUES(XWD_VALUE)};
// Measured before XWD_VALUE widens the value to 64 bits.
const size_t xwdValueSizesC[] = {XWD_VALUES(XWD_SIZE)};
const size_t xwdValuesCountC = sizeof xwdValuesC / sizeof xwdValuesC[0];
