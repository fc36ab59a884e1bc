// The writers and readers behind image_io.h, one source file per family.
#pragma once

#include "tools/hostlib/image_io.h"

namespace xwdhost {

std::unique_ptr<ImageWriter> makePngWriter(std::FILE* file);
std::unique_ptr<ImageWriter> makePnmWriter(FileKind kind, std::FILE* file);
std::unique_ptr<RowSource> openPngSource(const std::string& path, std::string& error);
std::unique_ptr<RowSource> openPnmSource(const std::string& path, std::string& error);

}  // namespace xwdhost
