// SPDX-License-Identifier: MIT
#include "tools/hostlib/png_strips.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace xwdhost::png {

namespace {

uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The largest chunk length PNG allows.
constexpr uint32_t kChunkMax = 0x7FFFFFFFu;
// The encoder's strips hold at most this many bytes of rows, unless one
// row alone is larger; a strip chunk that asks for more is not its.
constexpr uint64_t kStripRawMax = uint64_t{512} << 10;
// Strips in flight hold at most about this many bytes of rows.
constexpr uint64_t kInFlightMax = uint64_t{8} << 20;

struct ChunkHead {
  uint32_t length = 0;
  char type[5] = {};
};

bool readHead(std::FILE* file, ChunkHead& head) {
  uint8_t raw[8];
  if (std::fread(raw, 1, 8, file) != 8) return false;
  head.length = get32(raw);
  std::memcpy(head.type, raw + 4, 4);
  return head.length <= kChunkMax;
}

// A small chunk's data, whose CRC must hold.
bool readBody(std::FILE* file, const ChunkHead& head, uint8_t* data) {
  uint8_t crc[4];
  if (std::fread(data, 1, head.length, file) != head.length || std::fread(crc, 1, 4, file) != 4) {
    return false;
  }
  uint32_t sum = libdeflate_crc32(0, head.type, 4);
  sum = libdeflate_crc32(sum, data, head.length);
  return sum == get32(crc);
}

bool isType(const ChunkHead& head, const char* type) {
  return std::memcmp(head.type, type, 4) == 0;
}

bool knownHeader(const uint8_t* ihdr, uint32_t sideMax, Header& header) {
  header.width = get32(ihdr);
  header.height = get32(ihdr + 4);
  header.bitDepth = ihdr[8];
  const uint8_t type = ihdr[9];
  if (header.width == 0 || header.height == 0 || header.width > sideMax ||
      header.height > sideMax || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0) {
    return false;
  }
  const uint8_t depth = header.bitDepth;
  const bool small = depth == 1 || depth == 2 || depth == 4 || depth == 8;
  if (type == uint8_t(ColourType::Rgb) && depth == 8) {
    header.type = ColourType::Rgb;
  } else if ((type == uint8_t(ColourType::Grey) || type == uint8_t(ColourType::Palette)) && small) {
    header.type = ColourType(type);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool readStripLayout(std::FILE* file, uint32_t sideMax, StripLayout& layout) {
  ChunkHead head;
  uint8_t ihdr[13];
  if (!readHead(file, head) || !isType(head, "IHDR") || head.length != 13 ||
      !readBody(file, head, ihdr) || !knownHeader(ihdr, sideMax, layout.header)) {
    return false;
  }
  Header& header = layout.header;
  bool strips = false, palette = false;
  for (;;) {
    const long at = std::ftell(file);
    if (at < 0 || !readHead(file, head)) return false;
    if (isType(head, "IDAT")) {
      if (!strips || palette != (header.type == ColourType::Palette)) return false;
      return std::fseek(file, at, SEEK_SET) == 0;
    }
    if (isType(head, "PLTE")) {
      // A suggested palette of an RGB picture is of no use here.
      if (palette || header.type == ColourType::Grey || head.length % 3 != 0 || head.length == 0 ||
          head.length / 3 > (1u << header.bitDepth) || head.length / 3 > 256) {
        return false;
      }
      uint8_t data[768];
      if (!readBody(file, head, data)) return false;
      palette = header.type == ColourType::Palette;
      header.palette.clear();
      for (uint32_t i = 0; palette && i < head.length; i += 3) {
        header.palette.push_back(Rgb{data[i], data[i + 1], data[i + 2]});
      }
    } else if (isType(head, kStripChunk)) {
      uint8_t data[kStripChunkBytes];
      if (strips || head.length != kStripChunkBytes || !readBody(file, head, data) ||
          data[0] != kStripVersion) {
        return false;
      }
      layout.rowsPerStrip = get32(data + 1);
      const uint64_t line = rowBytes(header) + 1;
      if (layout.rowsPerStrip == 0 ||
          (layout.rowsPerStrip > 1 && uint64_t{layout.rowsPerStrip} * line > kStripRawMax)) {
        return false;
      }
      strips = true;
    } else if ((head.type[0] & 0x20) == 0 || isType(head, "tRNS")) {
      // Critical chunks the reader does not know, and transparency.
      return false;
    } else if (head.length > kChunkMax - 4 ||
               std::fseek(file, long(head.length + 4), SEEK_CUR) != 0) {
      return false;
    }
  }
}

// ------------------------------------------------------------ unfiltering

namespace {

inline uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes filter type on a row of n bytes in place; prev is the row above,
// unfiltered, or null for none (then only None and Sub may be asked for).
template <uint32_t Bpp>
void unfilter(uint8_t type, uint8_t* cur, const uint8_t* prev, size_t n) {
  const size_t first = std::min<size_t>(Bpp, n);
  switch (type) {
    case 1:
      for (size_t i = Bpp; i < n; ++i) cur[i] = uint8_t(cur[i] + cur[i - Bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
      break;
    case 3:
      for (size_t i = 0; i < first; ++i) cur[i] = uint8_t(cur[i] + (prev[i] >> 1));
      for (size_t i = Bpp; i < n; ++i) cur[i] = uint8_t(cur[i] + ((cur[i - Bpp] + prev[i]) >> 1));
      break;
    case 4:
      for (size_t i = 0; i < first; ++i) cur[i] = uint8_t(cur[i] + prev[i]);
      for (size_t i = Bpp; i < n; ++i) {
        cur[i] = uint8_t(cur[i] + paeth(cur[i - Bpp], prev[i], prev[i - Bpp]));
      }
      break;
    default:
      break;
  }
}

void unfilterRow(uint32_t bpp, uint8_t type, uint8_t* cur, const uint8_t* prev, size_t n) {
  if (bpp == 3) {
    unfilter<3>(type, cur, prev, n);
  } else {
    unfilter<1>(type, cur, prev, n);
  }
}

// One decompressor per thread, kept for its next strip.
struct Decompressor {
  libdeflate_decompressor* d = nullptr;
  ~Decompressor() {
    if (d != nullptr) libdeflate_free_decompressor(d);
  }
  libdeflate_decompressor* get() {
    if (d == nullptr) d = libdeflate_alloc_decompressor();
    return d;
  }
};

thread_local Decompressor tDecompressor;

// Bytes that are written before they are read, so never cleared: a strip's
// fresh rows are first touched by the thread that inflates them.
class Bytes {
 public:
  uint8_t* data() { return bytes_.get(); }
  const uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  // Throws std::bad_alloc, as a vector's resize would.
  void resize(size_t size) {
    if (size > capacity_) {
      bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
      capacity_ = size;
    }
    size_ = size;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct Strip {
  Bytes data;  // the IDAT data, with room for two bytes more
  uint32_t length = 0;
  uint32_t crc = 0;
  Bytes rows;  // rows of 1 + stride bytes, the filter byte first
  uint32_t firstRow = 0, count = 0;
  bool last = false;
  uint32_t adler = 1;
  uint32_t storedAdler = 0;  // the last strip's: the whole stream's
  bool filtered = false;     // still to be unfiltered, after the strip before
  const char* why = nullptr;
  bool reserved = false;
  bool done = false;
};

}  // namespace

struct StripReader::State {
  std::FILE* file;
  StripLayout layout;
  size_t stride;
  uint32_t bpp;
  size_t keep;
  uint32_t submitted = 0;  // rows whose strips have been read
  uint32_t next = 0;       // of the current strip
  uint32_t adler = 1;
  uint32_t whole = 0;  // strips decoded and checked
  std::unique_ptr<Strip> current;
  std::deque<std::unique_ptr<Strip>> pending;
  std::vector<std::unique_ptr<Strip>> spare;
  std::mutex mutex;
  std::condition_variable doneOne;
  std::string failure;

  State(std::FILE* f, const StripLayout& l)
      : file(f),
        layout(l),
        stride(size_t(rowBytes(l.header))),
        bpp(l.header.type == ColourType::Rgb ? 3 : 1) {
    const uint64_t raw = uint64_t{layout.rowsPerStrip} * (stride + 1);
    keep = size_t(std::clamp<uint64_t>(kInFlightMax / raw, 2, uint64_t{poolWorkers()} + 2));
  }

  ~State() {
    std::unique_lock<std::mutex> lock(mutex);
    doneOne.wait(lock, [this] {
      return std::all_of(pending.begin(), pending.end(), [](const auto& s) { return s->done; });
    });
    for (const auto& s : pending) {
      if (s->reserved) poolUnreserve();
    }
  }

  // Inflates, checks and unfilters a strip; runs on any thread.
  void decode(Strip& s) const noexcept {
    uint32_t crc = libdeflate_crc32(0, "IDAT", 4);
    if (libdeflate_crc32(crc, s.data.data(), s.length) != s.crc) {
      s.why = "IDAT: CRC error";
      return;
    }
    uint8_t* in = s.data.data();
    size_t size = s.length;
    if (s.firstRow == 0) {
      // The zlib header: deflate, a window PNG allows, no dictionary.
      if (size < 2 || (in[0] & 0x0F) != 8 || (in[0] >> 4) > 7 || (in[0] * 256u + in[1]) % 31 != 0 ||
          (in[1] & 0x20) != 0) {
        s.why = "the image data does not start as a zlib stream";
        return;
      }
      in += 2;
      size -= 2;
    }
    if (s.last) {
      if (size < 4) {
        s.why = "the image data ends too early";
        return;
      }
      size -= 4;
      s.storedAdler = get32(in + size);
    } else {
      // Made whole by a last block that is empty.
      in[size] = 0x03;
      in[size + 1] = 0x00;
      size += 2;
    }
    libdeflate_decompressor* d = tDecompressor.get();
    if (d == nullptr) {
      s.why = "out of memory for PNG decompression";
      return;
    }
    const size_t lineBytes = stride + 1;
    const size_t bytes = size_t{s.count} * lineBytes;
    size_t used = 0;
    const libdeflate_result result =
        libdeflate_deflate_decompress_ex(d, in, size, s.rows.data(), bytes, &used, nullptr);
    if (result != LIBDEFLATE_SUCCESS || used != size) {
      s.why = result == LIBDEFLATE_SHORT_OUTPUT         ? "a strip of the image data is too short"
              : result == LIBDEFLATE_INSUFFICIENT_SPACE ? "a strip of the image data is too long"
                                                        : "the image data is damaged";
      return;
    }
    s.adler = libdeflate_adler32(1, s.rows.data(), bytes);
    // A strip whose first row reads the row above is unfiltered in turn.
    s.filtered = s.rows[0] > 1 && s.firstRow > 0;
    if (!s.filtered) s.why = unfilterRows(s, nullptr);
  }

  // Undoes the rows' filters; above is the last row of the strip before
  // (its bytes after the filter byte), or null when the first row must read
  // nothing above. The reason when the rows are damaged, else null.
  const char* unfilterRows(Strip& s, const uint8_t* above) const {
    const size_t lineBytes = stride + 1;
    uint8_t* row = s.rows.data();
    for (uint32_t r = 0; r < s.count; ++r, row += lineBytes) {
      const uint8_t type = row[0];
      if (type > 4) return "a row has an unknown filter type";
      // The encoder filters the picture's top row with None or Sub alone.
      if (above == nullptr && type > 1) return "the top row is filtered against the row above";
      unfilterRow(bpp, type, row + 1, above, stride);
      above = row + 1;
    }
    return nullptr;
  }

  // Reads the next strip's IDAT chunk and has it decoded.
  bool readStrip(std::string& error) {
    std::unique_ptr<Strip> s;
    if (!spare.empty()) {
      s = std::move(spare.back());
      spare.pop_back();
    } else {
      s = std::make_unique<Strip>();
    }
    const uint32_t height = layout.header.height;
    s->firstRow = submitted;
    s->count = std::min(layout.rowsPerStrip, height - submitted);
    s->last = submitted + s->count == height;
    s->why = nullptr;
    s->done = s->reserved = s->filtered = false;
    ChunkHead head;
    if (!readHead(file, head) || !isType(head, "IDAT")) {
      error = std::ferror(file) ? "cannot read the file"
                                : "the image data ends after " + std::to_string(submitted) +
                                      " of " + std::to_string(height) + " rows";
      return false;
    }
    // Deflate adds at most 5 bytes to 64 KiB it stores; a strip also has
    // the zlib header, the empty block that ends it, and the Adler-32.
    const uint64_t raw = uint64_t{s->count} * (stride + 1);
    if (head.length > raw + raw / 8 + 1024) {
      error = "an IDAT chunk is longer than its strip can be";
      return false;
    }
    s->length = head.length;
    uint8_t crc[4];
    try {
      s->data.resize(size_t{head.length} + 2);
      s->rows.resize(size_t(raw));
    } catch (const std::bad_alloc&) {
      error = "out of memory for a PNG strip";
      return false;
    }
    if (std::fread(s->data.data(), 1, head.length, file) != head.length ||
        std::fread(crc, 1, 4, file) != 4) {
      error = std::ferror(file) ? "cannot read the file" : "the file ends too early";
      return false;
    }
    s->crc = get32(crc);
    submitted += s->count;
    submit(std::move(s));
    return true;
  }

  void submit(std::unique_ptr<Strip> strip) {
    Strip* s = strip.get();
    const bool handOver = poolWorkers() > 0 && poolReserve();
    if (!handOver) {
      decode(*s);
      s->done = true;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending.push_back(std::move(strip));
    }
    if (!handOver) return;
    s->reserved = true;
    try {
      poolRun([this, s] {
        decode(*s);
        std::lock_guard<std::mutex> lock(mutex);
        s->done = true;
        doneOne.notify_all();
      });
    } catch (...) {
      poolUnreserve();
      s->reserved = false;
      decode(*s);
      std::lock_guard<std::mutex> lock(mutex);
      s->done = true;
    }
  }

  // The next decoded strip, in order, once the strips after it are read.
  bool advance(std::string& error) {
    std::unique_ptr<Strip> before = std::move(current);
    // Strips in flight double with every strip that was whole, so a file
    // whose first strips are not costs the memory of a few.
    const size_t allowed = std::min<size_t>(keep, size_t{1} << std::min(whole, 5u));
    while (submitted < layout.header.height && pending.size() < allowed) {
      if (!readStrip(error)) return false;
    }
    if (pending.empty()) {
      error = "read past the last row";
      return false;
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      doneOne.wait(lock, [this] { return pending.front()->done; });
      current = std::move(pending.front());
      pending.pop_front();
    }
    if (current->reserved) poolUnreserve();
    current->reserved = false;
    if (current->why == nullptr && current->filtered) {
      const uint8_t* above = before->rows.data() + size_t{before->count - 1} * (stride + 1) + 1;
      current->why = unfilterRows(*current, above);
    }
    if (before != nullptr) spare.push_back(std::move(before));
    if (current->why != nullptr) {
      error = current->why;
      return false;
    }
    adler = uint32_t(adler32_combine(adler, current->adler, z_off_t(current->rows.size())));
    if (current->last && adler != current->storedAdler) {
      error = "the image data fails its Adler-32 check";
      return false;
    }
    ++whole;
    next = 0;
    return true;
  }
};

StripReader::StripReader(std::FILE* file, const StripLayout& layout)
    : state_(std::make_unique<State>(file, layout)) {}

StripReader::~StripReader() = default;

const uint8_t* StripReader::nextRow(std::string& error) {
  State& s = *state_;
  if (!s.failure.empty()) {
    error = s.failure;
    return nullptr;
  }
  if (s.current == nullptr || s.next == s.current->count) {
    if (!s.advance(error)) {
      s.failure = error;
      return nullptr;
    }
  }
  return s.current->rows.data() + size_t{s.next++} * (s.stride + 1) + 1;
}

}  // namespace xwdhost::png
