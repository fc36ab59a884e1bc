// SPDX-License-Identifier: MIT
// On Windows the services are declared as imported from IMGCORE.DLL, so the
// module's objects call them through import slots (__imp__name@bytes). A
// test kernel linked into the test itself (the double, the foreign kernel)
// defines the services, and these slots point at them.
#include "host/imgcore.h"

namespace {
using Service = void (*)();
}  // namespace

#define CORE_IMPORT_SLOT(function, decorated)                            \
  extern "C" const Service function##Slot __asm__("__imp__" decorated) = \
      reinterpret_cast<Service>(&function)

CORE_IMPORT_SLOT(coreOpenFile, "coreOpenFile@12");
CORE_IMPORT_SLOT(coreCloseFile, "coreCloseFile@4");
CORE_IMPORT_SLOT(coreReadFile, "coreReadFile@12");
CORE_IMPORT_SLOT(coreWriteFile, "coreWriteFile@12");
CORE_IMPORT_SLOT(coreSeekFile, "coreSeekFile@12");
CORE_IMPORT_SLOT(coreAlloc, "coreAlloc@4");
CORE_IMPORT_SLOT(coreFree, "coreFree@4");
CORE_IMPORT_SLOT(coreCreateGrayPalette, "coreCreateGrayPalette@4");
CORE_IMPORT_SLOT(coreCreateFixedPalette, "coreCreateFixedPalette@4");
CORE_IMPORT_SLOT(coreCreatePaletteFromColors, "coreCreatePaletteFromColors@8");
CORE_IMPORT_SLOT(coreSetBitmapPalette, "coreSetBitmapPalette@12");
