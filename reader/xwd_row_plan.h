// SPDX-License-Identifier: MIT
// Row planning: from a checked header, where the rows lie in the file, the
// sizes of every buffer and how file pixels become the host's. Nothing is
// allocated. Internal to reader/.
#pragma once

#include "format/xwd_format.h"
#include "reader/xwd_expand.h"

// Where a reader's rows lie and the lengths its buffers take.
struct XwdRowLayout {
  uint32_t height;         // rows delivered
  uint32_t dataStart;      // file offset of the first pixel byte
  uint32_t fileLength;     // bytes of a stored row, or of one plane row
  uint32_t hostLength;     // bytes of the host's row
  uint32_t planes;         // bit planes stored one after another; 0 for rows of whole pixels
  uint32_t mergedLength;   // with planes: bytes of a merged row
  uint32_t lowPlaneFirst;  // with planes: 1 when the plane stored first gives bit 0
};

struct XwdRowPlan {
  XwdRowLayout rows;
  XwdExpansion pixels;
  uint32_t colorsUsed;  // colour entries to read from the colormap
};

// Checks the header (xwdCheckHeader11) and fills every size of plan.
// SUCCESS or ERROR_FILE_FORMAT.
int32_t xwdPlanRows11(const XWDFileHeader* header, XwdRowPlan* plan);
// Sets up the channels of a XWD_ROW_TRUECOLOR plan once the colormap of
// colormapCount entries (or none) has been read.
void xwdPlanChannels11(XwdRowPlan* plan, const XWDFileHeader* header, const XWDColor* colormap,
                       uint32_t colormapCount);
// The masks that deep pixels are read through: the header's, or, when all
// three are 0, the usual ones for the depth (5-5-5 at 15, 5-6-5 at 16,
// 8-8-8 otherwise).
void xwdPixelMasks11(const XWDFileHeader* header, uint32_t masks[3]);

// Checks the header (xwdCheckHeader10) and fills rows: Z rows padded to 32
// bits go to the host as read; XY planes, least significant first, merge
// into them. SUCCESS or ERROR_FILE_FORMAT.
int32_t xwdPlanRows10(const X10Header* header, XwdRowLayout* rows);
