// PNG in a build without libpng (the Windows cross build, for which Debian
// has none): every PNG read or write fails with a sentence saying so.
#include "tools/hostlib/image_io_internal.h"

namespace xwdhost {

namespace {

constexpr const char* NO_PNG = "this build has no PNG support; use PAM, PPM, PGM or PNM";

class NoPngWriter : public ImageWriter {
 public:
  bool stores(PixelLayout) const override { return true; }
  bool begin(const ImageFormat&, std::string& error) override { return refuse(error); }
  bool writeRow(const uint8_t*, std::string& error) override { return refuse(error); }
  bool finish(std::string& error) override { return refuse(error); }

 private:
  static bool refuse(std::string& error) {
    error = NO_PNG;
    return false;
  }
};

}  // namespace

std::unique_ptr<ImageWriter> makePngWriter(std::FILE*) { return std::make_unique<NoPngWriter>(); }

std::unique_ptr<RowSource> openPngSource(const std::string&, std::string& error) {
  error = NO_PNG;
  return nullptr;
}

}  // namespace xwdhost
