// SPDX-License-Identifier: MIT
// PNG on Windows through the system's own codec, the Windows Imaging
// Component (windowscodecs.dll, which wine implements too): Debian has no
// libpng for mingw-w64. Pixels come out as the libpng build gives them:
// 16-bit samples rounded to 8 bits as libpng's scale does, transparency
// laid over the background the same way.
#include <objidl.h>
#include <wincodec.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/hostlib/image_io_internal.h"

namespace xwdhost {

namespace {

// libpng's side limit, as the Linux build keeps it.
constexpr uint32_t kPngSideMax = 1000000;
// The system codec may hold the decoded picture whole; in a 32-bit process
// only up to this.
constexpr uint64_t kHeldMax = uint64_t{1} << 30;
// The most bytes deflate makes of one.
constexpr uint64_t kDeflateRatio = 1032;

// The cast to unsigned keeps a failure code, which is negative as an HRESULT, from printing with a
// sign: E_FAIL comes out as 0x80004005. "0x", eight digits and the terminator take 11 of the 16
// bytes.
std::string hresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
  return text;
}

// COM for the calling thread, for as long as the object lives.
class ComSession {
 public:
  ComSession() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComSession() {
    // Each successful CoInitializeEx needs its own CoUninitialize, and S_FALSE (COM already set up
    // on this thread) counts as success. RPC_E_CHANGED_MODE does not, so that session leaves the
    // thread's COM as it found it. The object has to die on the thread that made it.
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComSession(const ComSession&) = delete;
  ComSession& operator=(const ComSession&) = delete;
  // Another model already set on this thread serves as well.
  bool ready() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

// Owns one reference to a COM object. It never calls AddRef, so copying is deleted: two owners
// would release the same reference twice.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For calls that hand back an interface through a pointer argument. What was held is released
  // first, or the callee's store would leak it; the new pointer arrives with a reference that this
  // object then owns.
  T** out() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// A C stream as the IStream the codec reads and writes. The position is
// kept here too, so that a pipe, which cannot tell it, still can.
class FileStream final : public IStream {
 public:
  // The file is borrowed: nothing here closes it, so it must stay open until the codec has dropped
  // its last reference. position_ starts at 0 wherever the file stands.
  explicit FileStream(std::FILE* file) : file_(file) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IStream) ||
        IsEqualIID(id, IID_ISequentialStream)) {
      *out = static_cast<IStream*>(this);
      // The pointer handed out counts as a new reference, which the caller releases.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because the object, and references_ with it, may be gone by
    // the return. The destructor is private, so this is how the object ends.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Read(void* bytes, ULONG count, ULONG* done) override {
    const size_t got = std::fread(bytes, 1, count, file_);
    position_ += got;
    if (done != nullptr) *done = ULONG(got);
    // A short read is a failure only when the C stream reports an error. At the end of the file it
    // gives S_FALSE, with the bytes that were there counted in done.
    if (got < count && std::ferror(file_)) return STG_E_READFAULT;
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* bytes, ULONG count, ULONG* done) override {
    const size_t put = std::fwrite(bytes, 1, count, file_);
    position_ += put;
    if (done != nullptr) *done = ULONG(put);
    if (put != count) {
      // Saved at once, since the codec runs on before its caller sees a failure and may change
      // errno by then. WicPngWriter::failed turns it into the message.
      errno_ = errno;
      return STG_E_WRITEFAULT;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
    // A move of 0 from the current place only asks for the position, which position_ answers
    // without touching the file; on a pipe a real seek would fail.
    if (!(origin == STREAM_SEEK_CUR && move.QuadPart == 0)) {
      const int whence = origin == STREAM_SEEK_SET   ? SEEK_SET
                         : origin == STREAM_SEEK_CUR ? SEEK_CUR
                                                     : SEEK_END;
      // The 64-bit calls matter on Windows, where long has 32 bits and plain fseek stops at 2 GiB.
      if (_fseeki64(file_, move.QuadPart, whence) != 0) return STG_E_INVALIDFUNCTION;
      const long long now = _ftelli64(file_);
      if (now < 0) return STG_E_INVALIDFUNCTION;
      position_ = uint64_t(now);
    }
    if (at != nullptr) at->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    return std::fflush(file_) == 0 ? S_OK : STG_E_WRITEFAULT;
  }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return E_POINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    // The size is found by going to the end and back, so position_ still holds afterwards. A
    // stream that cannot seek reports size 0 and still succeeds.
    const long long here = _ftelli64(file_);
    if (here >= 0 && _fseeki64(file_, 0, SEEK_END) == 0) {
      const long long end = _ftelli64(file_);
      _fseeki64(file_, here, SEEK_SET);
      if (end >= 0) stat->cbSize.QuadPart = uint64_t(end);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  // errno of the last write that failed.
  int writeErrno() const { return errno_; }

 private:
  ~FileStream() = default;

  std::FILE* file_;
  std::atomic<ULONG> references_{1};
  uint64_t position_ = 0;
  int errno_ = 0;
};

// Holds one reference to a FileStream.
class StreamRef {
 public:
  // A new FileStream already counts one reference, which this object takes over without AddRef.
  // The codec adds its own, so the stream may outlive this holder.
  explicit StreamRef(std::FILE* file) : stream_(new FileStream(file)) {}
  ~StreamRef() { stream_->Release(); }
  StreamRef(const StreamRef&) = delete;
  StreamRef& operator=(const StreamRef&) = delete;
  FileStream* get() const { return stream_; }

 private:
  FileStream* stream_;
};

bool makeFactory(ComPtr<IWICImagingFactory>& factory) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory.out())));
}

// Called in the order begin, writeRow for each row from the top, finish. Rows go to the encoder as
// 8-bit grey or as B, G, R, whichever begin settled on, and are converted when the caller's layout
// differs.
class WicPngWriter : public ImageWriter {
 public:
  explicit WicPngWriter(std::FILE* file) : stream_(file) {}

  // Palettes are written as full colour: the same pixels either way.
  bool stores(PixelLayout layout) const override { return layout != PixelLayout::Indexed; }

  bool begin(const ImageFormat& format, std::string& error) override {
    format_ = format;
    if (format.width > kPngSideMax || format.height > kPngSideMax) {
      error = "cannot write PNG: a side is longer than " + std::to_string(kPngSideMax) + " pixels";
      return false;
    }
    if (!com_.ready() || !makeFactory(factory_)) {
      error = "cannot write PNG: the system's Imaging Component is not available";
      return false;
    }
    // Each step runs only if those before it succeeded, so hr ends as the first failure and one
    // check at the end covers them all.
    HRESULT hr = factory_->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder_.out());
    if (SUCCEEDED(hr)) hr = encoder_->Initialize(stream_.get(), WICBitmapEncoderNoCache);
    ComPtr<IPropertyBag2> properties;
    if (SUCCEEDED(hr)) hr = encoder_->CreateNewFrame(frame_.out(), properties.out());
    if (SUCCEEDED(hr)) hr = frame_->Initialize(properties.get());
    if (SUCCEEDED(hr)) hr = frame_->SetSize(format.width, format.height);
    WICPixelFormatGUID pixels = format.layout == PixelLayout::Grey ? GUID_WICPixelFormat8bppGray
                                                                   : GUID_WICPixelFormat24bppBGR;
    // SetPixelFormat also writes to its argument: on return, pixels names the format the encoder
    // will really take, which need not be the one asked for.
    if (SUCCEEDED(hr)) hr = frame_->SetPixelFormat(&pixels);
    if (FAILED(hr)) return failed("cannot start the PNG", hr, error);
    // The encoder may offer another format than asked: then full colour.
    grey_ = IsEqualGUID(pixels, GUID_WICPixelFormat8bppGray);
    if (!grey_ && !IsEqualGUID(pixels, GUID_WICPixelFormat24bppBGR)) {
      pixels = GUID_WICPixelFormat24bppBGR;
      hr = frame_->SetPixelFormat(&pixels);
      if (FAILED(hr) || !IsEqualGUID(pixels, GUID_WICPixelFormat24bppBGR)) {
        error = "cannot write PNG: the system's encoder takes neither grey nor RGB rows";
        return false;
      }
    }
    // rgb_ is scratch for rowToRgb and row_ holds what the encoder gets. A width of 5 gives 15
    // bytes of rgb_, and 5 or 15 of row_. With sides capped at kPngSideMax, a row is at most
    // 3,000,000 bytes and fits a UINT.
    rgb_.assign(size_t{format.width} * 3, 0);
    row_.assign(size_t{format.width} * (grey_ ? 1 : 3), 0);
    return true;
  }

  bool writeRow(const uint8_t* row, std::string& error) override {
    const uint8_t* line = row;
    if (grey_) {
      // grey_ follows the encoder's answer rather than the caller's layout, so rows of another
      // layout are still reduced here.
      if (format_.layout != PixelLayout::Grey) {
        rowToGrey(format_, row, row_.data());
        line = row_.data();
      }
    } else {
      const uint8_t* rgb = row;
      if (format_.layout != PixelLayout::Rgb) {
        rowToRgb(format_, row, rgb_.data());
        rgb = rgb_.data();
      }
      // The encoder's 24-bit format has blue first, so the outer two samples change places: 10,
      // 20, 30 goes out as 30, 20, 10.
      for (uint32_t x = 0; x < format_.width; ++x) {
        row_[3 * size_t{x}] = rgb[3 * size_t{x} + 2];
        row_[3 * size_t{x} + 1] = rgb[3 * size_t{x} + 1];
        row_[3 * size_t{x} + 2] = rgb[3 * size_t{x}];
      }
      line = row_.data();
    }
    // With one row per call, the stride and the buffer size are the same number. It also holds
    // when line is the caller's own grey row, which must then have one byte per pixel. WritePixels
    // takes a non-const pointer but only reads through it, hence the cast.
    const UINT bytes = UINT(row_.size());
    HRESULT hr = frame_->WritePixels(1, bytes, bytes, const_cast<BYTE*>(line));
    if (FAILED(hr)) return failed("cannot write PNG", hr, error);
    return true;
  }

  bool finish(std::string& error) override {
    // The frame must be committed before the encoder that contains it; the encoder's commit then
    // completes the file.
    HRESULT hr = frame_->Commit();
    if (SUCCEEDED(hr)) hr = encoder_->Commit();
    if (FAILED(hr)) return failed("cannot write PNG", hr, error);
    return true;
  }

 private:
  bool failed(const char* what, HRESULT hr, std::string& error) const {
    // A failed file write gives the better reason, such as a full disk, so it wins over the
    // codec's code. Zero means no write failed and the codec itself refused.
    const int why = stream_.get()->writeErrno();
    error = std::string(what) + ": " +
            (why != 0 ? std::string(std::strerror(why))
                      : "the system's encoder failed (" + hresultText(hr) + ")");
    return false;
  }

  // Released in the reverse order: the codec's objects before COM goes.
  ComSession com_;
  StreamRef stream_;
  ComPtr<IWICImagingFactory> factory_;
  ComPtr<IWICBitmapEncoder> encoder_;
  ComPtr<IWICBitmapFrameEncode> frame_;
  ImageFormat format_;
  bool grey_ = false;
  std::vector<uint8_t> rgb_, row_;
};

// PNG stores its numbers with the high byte first: 00 00 01 00 is 256. The bytes are widened
// before the shift so that a high first byte cannot overflow an int.
uint32_t bigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// start must succeed before rows are read. It checks the header, opens the codec and picks the row
// format; readRow then fetches one row at a time and flattens it to 8-bit RGB.
class WicPngSource : public RowSource {
 public:
  WicPngSource(std::string path, const ReadOptions& options)
      : path_(std::move(path)), background_(options.background) {}
  ~WicPngSource() override {
    // Members are destroyed only after this body, which would be too late: the codec's objects
    // hold the stream, and the stream uses file_. They are therefore released by hand, users
    // before what they use, and the file is closed last. com_ outlasts them all.
    converter_.reset();
    frame_.reset();
    decoder_.reset();
    factory_.reset();
    stream_.reset();
    if (file_ != nullptr) std::fclose(file_);
  }

  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }
  // samplesReduced is known after start, but alphaFlattened is set as rows are read, so the answer
  // is complete only after the last row.
  SourceLoss loss() const override { return loss_; }

  bool start(std::string& error) {
    file_ = std::fopen(path_.c_str(), "rb");
    if (file_ == nullptr) {
      error = std::string("cannot open for reading: ") + std::strerror(errno);
      return false;
    }
    // The signature and IHDR, read here: the codec is handed only a file
    // that can hold what they ask for.
    unsigned char head[33] = {};
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes are the signature (8), the chunk's length and type (4 + 4), IHDR's data (13) and
    // its CRC (4). Fewer than 8 bytes is no PNG at all; 8 to 32 is a damaged one.
    const size_t got = std::fread(head, 1, sizeof head, file_);
    if (got < 8 || std::memcmp(head, kSignature, 8) != 0) {
      error = "not a PNG file";
      return false;
    }
    if (got < sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0) {
      error = "damaged PNG file: no IHDR chunk at its start";
      return false;
    }
    width_ = bigEndian32(head + 16);
    height_ = bigEndian32(head + 20);
    const uint32_t depth = head[24], colour = head[25];
    // Samples per pixel by colour type: 2 is RGB, 4 grey with alpha, 6 RGBA; grey and palette
    // pictures have one.
    const uint32_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    if (width_ == 0 || height_ == 0 || width_ > kPngSideMax || height_ > kPngSideMax) {
      error = "damaged PNG file: a side of " + std::to_string(width_) + " x " +
              std::to_string(height_) + " is 0 or longer than " + std::to_string(kPngSideMax);
      return false;
    }
    deep_ = depth == 16;
    loss_.samplesReduced = deep_;
    const uint64_t rowBytes = (uint64_t{width_} * depth * channels + 7) / 8;
    // The least compressed size that could hold the picture, rounded up, with one filter byte per
    // row. For 1000 x 1000 in 8-bit RGB: 3001 * 1000 = 3,001,000 bytes, over 1032 gives 2908.
    const uint64_t needed = ((rowBytes + 1) * height_ + kDeflateRatio - 1) / kDeflateRatio;
    const Available file = availableAfter(path_, 0);
    if (needed > file.bytes) {
      error = "damaged PNG file: too small for its " + std::to_string(width_) + " x " +
              std::to_string(height_) + " picture, which needs at least " + std::to_string(needed) +
              " bytes of compressed data; the file has " + file.text();
      return false;
    }
    // Counts four channels whatever the file has, of two bytes each for 16-bit samples and one
    // otherwise. A 16384 x 16384 picture of 8-bit samples comes to exactly kHeldMax and is still
    // accepted.
    const uint64_t held = uint64_t{width_} * height_ * (deep_ ? 8 : 4);
    if (held > kHeldMax) {
      error = "PNG too large to hold in memory: the system's codec may hold all " +
              std::to_string(held) + " bytes of it";
      return false;
    }
    // The codec wants the signature too, and a new FileStream takes its position to be 0, so the
    // file must be back at its start.
    std::rewind(file_);
    stream_ = std::make_unique<StreamRef>(file_);
    if (!com_.ready() || !makeFactory(factory_)) {
      error = "cannot read PNG: the system's Imaging Component is not available";
      return false;
    }
    HRESULT hr = factory_->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder_.out());
    if (SUCCEEDED(hr)) hr = decoder_->Initialize(stream_->get(), WICDecodeMetadataCacheOnDemand);
    if (SUCCEEDED(hr)) hr = decoder_->GetFrame(0, frame_.out());
    UINT w = 0, h = 0;
    if (SUCCEEDED(hr)) hr = frame_->GetSize(&w, &h);
    WICPixelFormatGUID native{};
    if (SUCCEEDED(hr)) hr = frame_->GetPixelFormat(&native);
    // 16-bit samples are taken as they are, to be rounded here; everything
    // else comes through the codec's converter as 8-bit B, G, R, A.
    layout_ = Layout::Bgra8;
    // A 16-bit file whose native format is none of these three stays Bgra8, and the codec's
    // converter reduces its samples.
    if (SUCCEEDED(hr) && deep_) {
      if (IsEqualGUID(native, GUID_WICPixelFormat64bppRGBA)) layout_ = Layout::Rgba16;
      if (IsEqualGUID(native, GUID_WICPixelFormat48bppRGB)) layout_ = Layout::Rgb16;
      if (IsEqualGUID(native, GUID_WICPixelFormat16bppGray)) layout_ = Layout::Grey16;
    }
    if (SUCCEEDED(hr) && layout_ == Layout::Bgra8) {
      hr = factory_->CreateFormatConverter(converter_.out());
      if (SUCCEEDED(hr)) {
        hr = converter_->Initialize(frame_.get(), GUID_WICPixelFormat32bppBGRA,
                                    WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom);
      }
      pixels_ = converter_.get();
    } else {
      pixels_ = frame_.get();
    }
    if (FAILED(hr)) {
      error = "damaged PNG file: the system's decoder refused it (" + hresultText(hr) + ")";
      return false;
    }
    // row_ and the rectangles in readRow are sized from the IHDR read above, so a codec that sees
    // another size must be refused.
    if (w != width_ || h != height_) {
      error = "damaged PNG file: the decoder reads it as " + std::to_string(w) + " x " +
              std::to_string(h);
      return false;
    }
    pixelBytes_ = layout_ == Layout::Rgba16   ? 8
                  : layout_ == Layout::Rgb16  ? 6
                  : layout_ == Layout::Grey16 ? 2
                                              : 4;
    row_.assign(size_t{width_} * pixelBytes_, 0);
    next_ = 0;
    return true;
  }

  // rgb must have room for 3 * width bytes. next_ moves on only after a successful copy, so a row
  // that failed would be asked for again.
  bool readRow(uint8_t* rgb, std::string& error) override {
    if (next_ >= height_) {
      error = "read past the last row";
      return false;
    }
    const WICRect rect{0, INT(next_), INT(width_), 1};
    HRESULT hr = pixels_->CopyPixels(&rect, UINT(row_.size()), UINT(row_.size()), row_.data());
    if (FAILED(hr)) {
      error = "damaged PNG file at row " + std::to_string(next_) + " (" + hresultText(hr) + ")";
      return false;
    }
    ++next_;
    const uint8_t under[3] = {background_.r, background_.g, background_.b};
    for (uint32_t x = 0; x < width_; ++x) {
      // Alpha starts opaque, so formats that carry none keep 255.
      uint32_t c[4] = {0, 0, 0, 255};
      const uint8_t* in = row_.data() + size_t{x} * pixelBytes_;
      if (layout_ != Layout::Bgra8) {
        // Little-endian words, rounded to 8 bits as libpng rounds them.
        const int words = int(pixelBytes_ / 2);
        for (int i = 0; i < words; ++i) {
          const uint32_t v = uint32_t{in[2 * i]} | uint32_t{in[2 * i + 1]} << 8;
          // Rounds to nearest: 128 gives 0, 129 gives 1 and 65535 gives 255. The largest sum is
          // 16,744,192, well within 32 bits.
          c[i] = (v * 255 + 32767) / 65535;
        }
        // Grey fills only the first sample; the other two are copied from it.
        if (layout_ == Layout::Grey16) c[1] = c[2] = c[0];
      } else {
        c[0] = in[2];
        c[1] = in[1];
        c[2] = in[0];
        c[3] = in[3];
      }
      if (c[3] != 255) loss_.alphaFlattened = true;
      for (int i = 0; i < 3; ++i) rgb[3 * size_t{x} + i] = overBackground(c[i], c[3], under[i]);
    }
    return true;
  }

  bool rewind(std::string&) override {
    // Nothing is reopened: readRow names its row in the rectangle, so the next call simply asks
    // for row 0 again. Losses already noted stay noted.
    next_ = 0;
    return true;
  }

 private:
  std::string path_;
  Rgb background_;
  SourceLoss loss_;
  std::FILE* file_ = nullptr;
  ComSession com_;
  std::unique_ptr<StreamRef> stream_;
  ComPtr<IWICImagingFactory> factory_;
  ComPtr<IWICBitmapDecoder> decoder_;
  ComPtr<IWICBitmapFrameDecode> frame_;
  ComPtr<IWICFormatConverter> converter_;
  // How rows come: through the converter, or the frame's own 16-bit ones.
  enum class Layout { Bgra8, Rgba16, Rgb16, Grey16 } layout_ = Layout::Bgra8;
  // Not a reference of its own: it is valid only while converter_ or frame_ holds the object.
  IWICBitmapSource* pixels_ = nullptr;  // the converter or the frame
  uint32_t width_ = 0, height_ = 0, next_ = 0, pixelBytes_ = 4;
  bool deep_ = false;
  std::vector<uint8_t> row_;
};

}  // namespace

std::unique_ptr<ImageWriter> makePngWriter(std::FILE* file) {
  return std::make_unique<WicPngWriter>(file);
}

// The level is not used in this build, and false tells the caller so.
bool setPngCompressionLevel(int) { return false; }

std::unique_ptr<RowSource> openPngSource(const std::string& path, const ReadOptions& options,
                                         std::string& error) {
  auto source = std::make_unique<WicPngSource>(path, options);
  // start has filled error by now; dropping the source closes its file and releases the codec.
  if (!source->start(error)) return nullptr;
  return source;
}

}  // namespace xwdhost
