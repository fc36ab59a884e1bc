// SPDX-License-Identifier: MIT
#include "tools/hostlib/png_deflate.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

#include "tools/hostlib/processors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define XWDPNG_SSE2 1
#else
#define XWDPNG_SSE2 0
#endif

namespace xwdhost::png {

namespace {

std::atomic<int> gLevel{kAutomatic};
std::atomic<unsigned> gThreads{0};

// Raw bytes of a strip (filter bytes included); about what one core
// compresses in a few milliseconds, and small enough that the strips in
// flight stay a few MiB.
constexpr size_t kStripBytes = size_t{512} << 10;
// A picture of only a few such strips would keep only a few processors
// busy: its strips are made smaller, to one a thread, but not below this,
// where each strip's fresh start begins to cost size.
constexpr size_t kMinStripBytes = size_t{128} << 10;
// The pool's threads by default, whatever the processors: each keeps a
// compressor, and with the strips in flight (threads + 2) that bounds the
// memory of a PNG being written at about 32 MiB.
constexpr unsigned kMaxThreads = 16;

// ------------------------------------------------------------ filtering

inline uint8_t paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

inline uint8_t predict(uint8_t type, int a, int b, int c) {
  switch (type) {
    case 1:
      return uint8_t(a);
    case 2:
      return uint8_t(b);
    case 3:
      return uint8_t((a + b) >> 1);
    case 4:
      return paeth(a, b, c);
    default:
      return 0;
  }
}

// Bytes [from, to) of a row, one at a time.
void filterScalar(uint8_t type, const uint8_t* cur, const uint8_t* prev, size_t from, size_t to,
                  uint32_t bpp, uint8_t* out) {
  for (size_t i = from; i < to; ++i) {
    const int a = i >= bpp ? cur[i - bpp] : 0;
    const int b = prev != nullptr ? prev[i] : 0;
    const int c = i >= bpp && prev != nullptr ? prev[i - bpp] : 0;
    out[i] = uint8_t(cur[i] - predict(type, a, b, c));
  }
}

inline uint32_t magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

void sumsScalar(const uint8_t* cur, const uint8_t* prev, size_t from, size_t to, uint32_t bpp,
                uint64_t sums[5]) {
  for (size_t i = from; i < to; ++i) {
    const int a = i >= bpp ? cur[i - bpp] : 0;
    const int b = prev != nullptr ? prev[i] : 0;
    const int c = i >= bpp && prev != nullptr ? prev[i - bpp] : 0;
    for (uint8_t t = 0; t < 5; ++t) sums[t] += magnitude(uint8_t(cur[i] - predict(t, a, b, c)));
  }
}

#if XWDPNG_SSE2
struct Lanes {
  __m128i none, sub, up, avg, paeth;
};

// The five residuals of 16 bytes whose left (a), upper (b) and upper-left
// (c) neighbours are given.
inline Lanes residuals(__m128i x, __m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  Lanes r;
  r.none = x;
  r.sub = _mm_sub_epi8(x, a);
  r.up = _mm_sub_epi8(x, b);
  const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
  r.avg = _mm_sub_epi8(x, mean);
  __m128i pred[2];
  for (int half = 0; half < 2; ++half) {
    const __m128i a16 = half == 0 ? _mm_unpacklo_epi8(a, zero) : _mm_unpackhi_epi8(a, zero);
    const __m128i b16 = half == 0 ? _mm_unpacklo_epi8(b, zero) : _mm_unpackhi_epi8(b, zero);
    const __m128i c16 = half == 0 ? _mm_unpacklo_epi8(c, zero) : _mm_unpackhi_epi8(c, zero);
    const __m128i bc = _mm_sub_epi16(b16, c16), ac = _mm_sub_epi16(a16, c16);
    const __m128i abc = _mm_add_epi16(bc, ac);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i useC = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(useC, c16), _mm_andnot_si128(useC, b16));
    pred[half] = _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a16));
  }
  r.paeth = _mm_sub_epi8(x, _mm_packus_epi16(pred[0], pred[1]));
  return r;
}

inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// |v| of 16 signed bytes, summed into two 64-bit lanes.
inline __m128i sumMagnitudes(__m128i v) {
  const __m128i neg = _mm_sub_epi8(_mm_setzero_si128(), v);
  return _mm_sad_epu8(_mm_min_epu8(v, neg), _mm_setzero_si128());
}

inline uint64_t lanesSum(__m128i v) {
  return uint64_t(_mm_cvtsi128_si64(v)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}
#endif

// Neighbours of bytes i..i+15 for the vector loops; prev null is a row of
// zeros.
#if XWDPNG_SSE2
struct Around {
  __m128i x, a, b, c;
};
inline Around around(const uint8_t* cur, const uint8_t* prev, size_t i, uint32_t bpp) {
  Around n;
  n.x = load(cur + i);
  n.a = load(cur + i - bpp);
  n.b = prev != nullptr ? load(prev + i) : _mm_setzero_si128();
  n.c = prev != nullptr ? load(prev + i - bpp) : _mm_setzero_si128();
  return n;
}
#endif

void sums(const uint8_t* cur, const uint8_t* prev, size_t n, uint32_t bpp, uint64_t out[5]) {
  for (int t = 0; t < 5; ++t) out[t] = 0;
  size_t i = std::min<size_t>(bpp, n);
  sumsScalar(cur, prev, 0, i, bpp, out);
#if XWDPNG_SSE2
  __m128i acc[5];
  for (__m128i& v : acc) v = _mm_setzero_si128();
  // The byte sums fit 64-bit lanes for any row.
  for (; i + 16 <= n; i += 16) {
    const Around s = around(cur, prev, i, bpp);
    const Lanes r = residuals(s.x, s.a, s.b, s.c);
    acc[0] = _mm_add_epi64(acc[0], sumMagnitudes(r.none));
    acc[1] = _mm_add_epi64(acc[1], sumMagnitudes(r.sub));
    acc[2] = _mm_add_epi64(acc[2], sumMagnitudes(r.up));
    acc[3] = _mm_add_epi64(acc[3], sumMagnitudes(r.avg));
    acc[4] = _mm_add_epi64(acc[4], sumMagnitudes(r.paeth));
  }
  for (int t = 0; t < 5; ++t) out[t] += lanesSum(acc[t]);
#endif
  sumsScalar(cur, prev, i, n, bpp, out);
}

}  // namespace

void applyFilter(uint8_t type, const uint8_t* cur, const uint8_t* prev, size_t n, uint32_t bpp,
                 uint8_t* out) {
  out[0] = type;
  ++out;
  if (type == 0) {
    std::memcpy(out, cur, n);
    return;
  }
  if (type == 2 && prev == nullptr) {
    std::memcpy(out, cur, n);
    return;
  }
  size_t i = std::min<size_t>(bpp, n);
  filterScalar(type, cur, prev, 0, i, bpp, out);
#if XWDPNG_SSE2
  for (; i + 16 <= n; i += 16) {
    const Around s = around(cur, prev, i, bpp);
    const Lanes r = residuals(s.x, s.a, s.b, s.c);
    const __m128i v = type == 1 ? r.sub : type == 2 ? r.up : type == 3 ? r.avg : r.paeth;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
  }
#endif
  filterScalar(type, cur, prev, i, n, bpp, out);
}

uint8_t filterRow(FilterChoice choice, const uint8_t* cur, const uint8_t* prev, size_t n,
                  uint32_t bpp, uint8_t* out) {
  uint8_t type = 0;
  if (choice == FilterChoice::Adaptive) {
    uint64_t s[5];
    sums(cur, prev, n, bpp, s);
    // Up, Average and Paeth would read the row above.
    const uint8_t candidates = prev != nullptr ? 5 : 2;
    for (uint8_t t = 1; t < candidates; ++t) {
      if (s[t] < s[type]) type = t;
    }
  }
  applyFilter(type, cur, prev, n, bpp, out);
  return type;
}

uint8_t filterStripStart(FilterChoice choice, const uint8_t* cur, const uint8_t* prev, size_t n,
                         uint32_t bpp, uint8_t* out) {
  if (choice != FilterChoice::Adaptive || prev == nullptr) {
    return filterRow(choice, cur, nullptr, n, bpp, out);
  }
  uint64_t s[5];
  sums(cur, prev, n, bpp, s);
  uint8_t alone = s[1] < s[0] ? 1 : 0, best = alone;
  for (uint8_t t = 2; t < 5; ++t) {
    if (s[t] < s[best]) best = t;
  }
  const uint8_t type = s[best] * 2 < s[alone] ? best : alone;
  applyFilter(type, cur, prev, n, bpp, out);
  return type;
}

// ------------------------------------------------------- deflate blocks

namespace {

// Reads the bits of a deflate stream, least significant first; the data
// is readable kWalkSlack bytes past its end, and reading past the end is
// seen by the caller from pos.
struct Bits {
  const uint8_t* data;
  uint64_t pos = 0;
  uint64_t peek() const {
    uint64_t w;
    std::memcpy(&w, data + (pos >> 3), 8);
    return w >> (pos & 7);
  }
  uint32_t take(unsigned n) {
    const uint32_t v = uint32_t(peek() & ((uint64_t{1} << n) - 1));
    pos += n;
    return v;
  }
};

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A Huffman code for the walk: most symbols are only skipped, so an entry
// holds the bits it takes (code and extra bits) and what follows it.
struct CodeKinds {
  // Literal and Length are 0 and 1: the walk's fast loop counts on it.
  enum Kind : uint8_t { Literal, Length, End, Long, Bad };
  enum Use : uint8_t { LitLen, Distance, Plain };
};

// TableBits: the longest code looked up at once; longer ones (rare in any
// code libdeflate or zlib makes) are decoded bit by bit.
template <unsigned TableBits>
struct Code : CodeKinds {
  static constexpr unsigned kTableBits = TableBits;
  struct Entry {
    uint8_t bits = 0;
    uint8_t kind = Bad;
    uint16_t symbol = 0;
  };
  Entry table[1u << kTableBits];
  // Canonical decoding of codes longer than the table, as in RFC 1951.
  uint16_t count[16] = {};
  uint16_t symbols[320] = {};
  uint8_t extra[320] = {};
  uint8_t kinds[320] = {};

  bool build(const uint8_t* lengths, unsigned n, Use use) {
    std::memset(count, 0, sizeof count);
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    uint16_t offsets[16] = {};
    int left = 1;
    for (unsigned len = 1; len < 16; ++len) {
      left = left * 2 - count[len];
      if (left < 0) return false;  // more codes than the lengths allow
      offsets[len] = uint16_t(len == 1 ? 0 : offsets[len - 1] + count[len - 1]);
    }
    for (unsigned s = 0; s < n; ++s) {
      if (lengths[s] != 0) symbols[offsets[lengths[s]]++] = uint16_t(s);
    }
    for (Entry& e : table) e = Entry{};
    uint32_t code = 0;
    unsigned index = 0;
    for (unsigned len = 1; len < 16; ++len) {
      for (unsigned k = 0; k < count[len]; ++k, ++index, ++code) {
        const uint16_t s = symbols[index];
        uint8_t kind = Literal, more = 0;
        if (use == LitLen) {
          if (s == 256) {
            kind = End;
          } else if (s > 285) {
            kind = Bad;  // 286 and 287 have fixed codes but mean nothing
          } else if (s > 256) {
            kind = Length;
            more = kLengthExtra[s - 257];
          }
        } else if (use == Distance) {
          if (s > 29) {
            kind = Bad;
          } else {
            more = kDistanceExtra[s];
          }
        }
        kinds[index] = kind;
        extra[index] = more;
        if (len > kTableBits) continue;
        // Codes are sent from their most significant bit.
        uint32_t reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        for (uint32_t r = reversed; r < (1u << kTableBits); r += 1u << len) {
          table[r] = Entry{uint8_t(len + more), kind, s};
        }
      }
      code <<= 1;
    }
    // Table slots that are prefixes of longer codes.
    for (Entry& e : table) {
      if (e.kind == Bad) e.kind = Long;
    }
    return true;
  }

  // One symbol: skips it, and tells what it was.
  uint8_t skip(Bits& in) const {
    const Entry e = table[in.peek() & ((1u << kTableBits) - 1)];
    if (e.kind != Long) {
      in.pos += e.bits;
      return e.kind;
    }
    // A code longer than the table: bit by bit.
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len < 16; ++len) {
      code |= int(in.take(1));
      const int n = count[len];
      if (code - n < first) {
        const int i = index + (code - first);
        in.pos += extra[i];
        return kinds[i];
      }
      index += n;
      first += n;
      first <<= 1;
      code <<= 1;
    }
    return Bad;
  }
};

struct Walk {
  Code<12> litlen;
  Code<10> distance;
  Code<7> lengths;  // code-length codes are at most 7 bits
};

bool fixedCodes(Walk& w) {
  uint8_t l[288];
  std::fill(l, l + 144, 8);
  std::fill(l + 144, l + 256, 9);
  std::fill(l + 256, l + 280, 7);
  std::fill(l + 280, l + 288, 8);
  uint8_t d[30];
  std::fill(d, d + 30, 5);
  return w.litlen.build(l, 288, CodeKinds::LitLen) && w.distance.build(d, 30, CodeKinds::Distance);
}

bool dynamicCodes(Walk& w, Bits& in, uint64_t limit) {
  const unsigned hlit = in.take(5) + 257, hdist = in.take(5) + 1, hclen = in.take(4) + 4;
  if (hlit > 286 || hdist > 30) return false;
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
  uint8_t codeLengths[19] = {};
  for (unsigned i = 0; i < hclen; ++i) {
    if (in.pos > limit) return false;
    codeLengths[kOrder[i]] = uint8_t(in.take(3));
  }
  auto& cl = w.lengths;
  if (!cl.build(codeLengths, 19, CodeKinds::Plain)) return false;
  uint8_t lengths[320] = {};
  for (unsigned i = 0; i < hlit + hdist;) {
    if (in.pos > limit) return false;
    // Code-length codes are at most 7 bits: always in the table.
    const auto e = cl.table[in.peek() & ((1u << cl.kTableBits) - 1)];
    if (e.kind != CodeKinds::Literal) return false;
    in.pos += e.bits;
    if (e.symbol < 16) {
      lengths[i++] = uint8_t(e.symbol);
      continue;
    }
    unsigned repeat = 0;
    uint8_t value = 0;
    if (e.symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else if (e.symbol == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (i + repeat > hlit + hdist) return false;
    for (unsigned k = 0; k < repeat; ++k) lengths[i++] = value;
  }
  if (lengths[256] == 0) return false;
  return w.litlen.build(lengths, hlit, CodeKinds::LitLen) &&
         w.distance.build(lengths + hlit, hdist, CodeKinds::Distance);
}

}  // namespace

bool findFinalBlock(const uint8_t* data, size_t size, uint64_t& finalHeaderBit, uint64_t& endBit) {
  Bits in{data};
  const uint64_t limit = uint64_t{size} * 8;
  auto walk = std::make_unique<Walk>();
  for (;;) {
    const uint64_t header = in.pos;
    if (header + 3 > limit) return false;
    const bool last = in.take(1) != 0;
    const unsigned type = in.take(2);
    if (type == 0) {
      in.pos = (in.pos + 7) & ~uint64_t{7};
      if (in.pos + 32 > limit) return false;
      const uint32_t len = in.take(16), nlen = in.take(16);
      if ((len ^ 0xFFFFu) != nlen) return false;
      in.pos += uint64_t{len} * 8;
    } else if (type == 3) {
      return false;
    } else {
      if (!(type == 1 ? fixedCodes(*walk) : dynamicCodes(*walk, in, limit))) return false;
      const auto& litlen = walk->litlen;
      const auto& distance = walk->distance;
      // Through the types: clang takes no constant from a reference.
      constexpr uint64_t litMask =
          (1u << std::remove_reference_t<decltype(litlen)>::kTableBits) - 1;
      constexpr uint64_t distMask =
          (1u << std::remove_reference_t<decltype(distance)>::kTableBits) - 1;
      for (;;) {
        if (in.pos > limit) return false;
        // Symbols in the table are taken from one load of 57 bits while
        // a length and its distance still fit, with no memory between
        // one lookup and the next.
        uint64_t buffer = in.peek();
        unsigned left = 57;
        while (left >= 48) {
          // Literals and lengths alike, without a branch between them: a
          // literal's distance bits count for nothing.
          const auto e = litlen.table[buffer & litMask];
          if (e.kind > CodeKinds::Length) break;
          const auto d = distance.table[(buffer >> e.bits) & distMask];
          const unsigned isLength = e.kind;
          if ((isLength & unsigned(d.kind != CodeKinds::Literal)) != 0) break;
          const unsigned bits = e.bits + (d.bits & (0u - isLength));
          buffer >>= bits;
          left -= bits;
          in.pos += bits;
        }
        if (left >= 48) {
          // The end of the block, a long code, or a bad one.
          const uint8_t kind = litlen.skip(in);
          if (kind == CodeKinds::End) break;
          if (kind == CodeKinds::Literal) continue;
          if (kind != CodeKinds::Length || distance.skip(in) == CodeKinds::Bad) return false;
        }
      }
    }
    if (in.pos > limit) return false;
    if (last) {
      finalHeaderBit = header;
      endBit = in.pos;
      return true;
    }
  }
}

// ----------------------------------------------------------- the pool

namespace {

// Threads that compress strips for every encoder of the process. Made on
// first use; a child process after fork() makes its own.
class Pool {
 public:
  static Pool& get() {
    static std::mutex made;
    // Never destroyed: threads may run until the process ends.
    static auto* pools = new std::vector<Pool*>;
    std::lock_guard<std::mutex> lock(made);
    const pid_t pid = getpid();
    if (pools->empty() || pools->back()->pid_ != pid) pools->push_back(new Pool(pid));
    return *pools->back();
  }

  // Workers that run jobs; 0 when every strip is compressed by its caller.
  unsigned workers() {
    std::call_once(started_, [this] { start(); });
    return unsigned(threads_.size());
  }

  // A place in flight among every encoder's strips; none left, the caller
  // compresses the strip itself.
  bool reserve() {
    int left = budget_.load();
    while (left > 0) {
      if (budget_.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
  }
  void unreserve() { budget_.fetch_add(1); }

  void run(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  explicit Pool(pid_t pid) : pid_(pid) {}

  void start() {
    unsigned n = gThreads.load();
    if (n == 0) n = std::min(processorsForThisProcess(), kMaxThreads);
    // One processor: the caller compresses, with no handing over.
    if (n <= 1) return;
    for (unsigned i = 0; i < n; ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    for (std::thread& t : threads_) t.detach();
    budget_ = int(threads_.size()) + 2;
  }

  void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  pid_t pid_;
  std::once_flag started_;
  std::vector<std::thread> threads_;
  std::atomic<int> budget_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

unsigned poolWorkers() { return Pool::get().workers(); }
bool poolReserve() { return Pool::get().reserve(); }
void poolUnreserve() { Pool::get().unreserve(); }
void poolRun(std::function<void()> job) { Pool::get().run(std::move(job)); }

namespace {

// One compressor per thread and level, kept for the thread's next strip.
class Compressors {
 public:
  ~Compressors() {
    for (libdeflate_compressor* c : byLevel_) {
      if (c != nullptr) libdeflate_free_compressor(c);
    }
  }
  libdeflate_compressor* get(int level) {
    libdeflate_compressor*& c = byLevel_[level];
    if (c == nullptr) c = libdeflate_alloc_compressor(level);
    return c;
  }

 private:
  libdeflate_compressor* byLevel_[kLevelMax + 1] = {};
};

thread_local Compressors tCompressors;

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

// ------------------------------------------------------------ encoding

namespace {

struct Strip {
  // (rows + 1) rows of stride + 1 bytes: the row above (when there is
  // one), then the rows, each after a byte for its filter type. Filtered
  // in place, bottom row first, so every row's upper neighbour is still
  // as it was.
  std::vector<uint8_t> raw;
  uint32_t rows = 0;
  bool above = false;
  bool first = false;
  bool last = false;
  // 8 bytes for the chunk's length and type, the IDAT data, then room for
  // the Adler-32 value and the CRC.
  std::vector<uint8_t> out;
  size_t data = 0;
  uint32_t crc = 0;
  uint32_t adler = 1;
  size_t filteredBytes = 0;
  bool reserved = false;
  bool failed = false;
  const char* why = "";
  bool done = false;
};

}  // namespace

struct StripEncoder::State {
  std::FILE* file;
  int level;
  Header header;
  FilterChoice filter = FilterChoice::Adaptive;
  size_t stride = 0;  // bytes of a row
  uint32_t bpp = 1;
  uint32_t rowsPerStrip = 1;
  uint32_t committed = 0;
  uint32_t adler = 1;
  bool started = false;
  bool failedWrite = false;
  std::string writeError;
  std::unique_ptr<Strip> current;
  std::deque<std::unique_ptr<Strip>> pending;
  std::vector<std::unique_ptr<Strip>> spare;
  std::mutex mutex;
  std::condition_variable doneOne;
  std::vector<uint8_t> rowTemp;

  State(std::FILE* f, int l) : file(f), level(l) {}

  ~State() {
    // Jobs still running hold pointers into pending.
    std::unique_lock<std::mutex> lock(mutex);
    doneOne.wait(lock, [this] {
      for (const auto& s : pending) {
        if (!s->done) return false;
      }
      return true;
    });
    for (const auto& s : pending) {
      if (s->reserved) Pool::get().unreserve();
    }
  }

  std::unique_ptr<Strip> newStrip() {
    std::unique_ptr<Strip> s;
    if (!spare.empty()) {
      s = std::move(spare.back());
      spare.pop_back();
    } else {
      s = std::make_unique<Strip>();
    }
    s->raw.resize((size_t{rowsPerStrip} + 1) * (stride + 1));
    s->rows = 0;
    s->above = false;
    s->first = s->last = false;
    s->failed = s->done = s->reserved = false;
    s->why = "";
    return s;
  }

  static void fail(Strip& s, const char* why) noexcept {
    s.failed = true;
    s.why = why;
  }

  // Filters and compresses a strip; runs on any thread.
  void compress(Strip& s) const noexcept {
    const size_t line = stride + 1;
    uint8_t* rows = s.raw.data() + line;
    std::vector<uint8_t> temp;
    try {
      temp.resize(line);
    } catch (...) {
      fail(s, "out of memory for PNG compression");
      return;
    }
    for (uint32_t r = s.rows; r-- > 0;) {
      uint8_t* cur = rows + size_t{r} * line;
      if (r > 0) {
        filterRow(filter, cur + 1, cur - line + 1, stride, bpp, temp.data());
      } else {
        filterStripStart(filter, cur + 1, s.above ? s.raw.data() + 1 : nullptr, stride, bpp,
                         temp.data());
      }
      std::memcpy(cur, temp.data(), line);
    }
    s.filteredBytes = size_t{s.rows} * line;
    s.adler = libdeflate_adler32(1, rows, s.filteredBytes);
    libdeflate_compressor* c = tCompressors.get(level);
    if (c == nullptr) {
      fail(s, "out of memory for PNG compression");
      return;
    }
    const size_t bound = libdeflate_deflate_compress_bound(c, s.filteredBytes);
    try {
      // Header, zlib header, data, stored block, Adler-32, CRC, and the
      // bytes past the end that the walk reads.
      s.out.resize(8 + 2 + bound + 5 + 4 + 4 + kWalkSlack);
    } catch (...) {
      fail(s, "out of memory for PNG compression");
      return;
    }
    uint8_t* p = s.out.data() + 8;
    size_t head = 0;
    if (s.first) {
      // CMF: deflate, 32 KiB window; FLG: the level class, and the check
      // bits that make CMF * 256 + FLG a multiple of 31.
      const unsigned flevel = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
      const unsigned cmf = 0x78, flg0 = flevel << 6;
      p[0] = uint8_t(cmf);
      p[1] = uint8_t(flg0 + (31 - (cmf * 256 + flg0) % 31) % 31);
      head = 2;
    }
    size_t size = libdeflate_deflate_compress(c, rows, s.filteredBytes, p + head, bound);
    if (size == 0) {
      fail(s, "PNG compression failed");
      return;
    }
    if (!s.last) {
      // The last block is made non-final, and an empty stored block puts
      // the next strip on a byte boundary.
      uint8_t* d = p + head;
      std::memset(d + size, 0, kWalkSlack);
      uint64_t finalBit = 0, endBit = 0;
      if (!findFinalBlock(d, size, finalBit, endBit)) {
        fail(s, "PNG compression made a stream that cannot be joined");
        return;
      }
      d[finalBit >> 3] = uint8_t(d[finalBit >> 3] & ~(1u << (finalBit & 7)));
      if ((endBit & 7) != 0) d[endBit >> 3] = uint8_t(d[endBit >> 3] & ((1u << (endBit & 7)) - 1));
      size = size_t((endBit + 3 + 7) >> 3);
      d[size] = 0x00;
      d[size + 1] = 0x00;
      d[size + 2] = 0xFF;
      d[size + 3] = 0xFF;
      size += 4;
    }
    s.data = head + size;
    std::memcpy(s.out.data() + 4, "IDAT", 4);
    s.crc = libdeflate_crc32(0, s.out.data() + 4, 4 + s.data);
  }

  void submit(std::unique_ptr<Strip> strip) {
    Strip* s = strip.get();
    // The last strip is waited for anyway: its caller compresses it, and a
    // picture of one strip never starts the pool.
    Pool& pool = Pool::get();
    const bool handOver = !s->last && pool.workers() > 0 && pool.reserve();
    if (!handOver) {
      compress(*s);
      s->done = true;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending.push_back(std::move(strip));
    }
    if (handOver) {
      s->reserved = true;
      try {
        pool.run([this, s] {
          compress(*s);
          std::lock_guard<std::mutex> lock(mutex);
          s->done = true;
          doneOne.notify_all();
        });
      } catch (...) {
        // No room to queue it: compress here.
        pool.unreserve();
        s->reserved = false;
        compress(*s);
        std::lock_guard<std::mutex> lock(mutex);
        s->done = true;
      }
    }
  }

  // Writes the strips at the front that are done; with wait, the first
  // one however long it takes, and until at most keep are left.
  bool drain(size_t keep, std::string& error) {
    for (;;) {
      std::unique_ptr<Strip> s;
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (pending.empty()) return true;
        if (pending.size() > keep) {
          doneOne.wait(lock, [this] { return pending.front()->done; });
        } else if (!pending.front()->done) {
          return true;
        }
        s = std::move(pending.front());
        pending.pop_front();
      }
      if (s->reserved) Pool::get().unreserve();
      const bool ok = write(*s, error);
      spare.push_back(std::move(s));
      if (!ok) return false;
    }
  }

  bool write(Strip& s, std::string& error) {
    if (failedWrite) {
      error = writeError;
      return false;
    }
    if (s.failed) {
      error = std::string("cannot write PNG: ") + s.why;
      failedWrite = true;
      writeError = error;
      return false;
    }
    adler = uint32_t(adler32_combine(adler, s.adler, z_off_t(s.filteredBytes)));
    size_t data = s.data;
    uint32_t crc = s.crc;
    uint8_t* base = s.out.data();
    if (s.last) {
      put32(base + 8 + data, adler);
      crc = libdeflate_crc32(crc, base + 8 + data, 4);
      data += 4;
    }
    put32(base, uint32_t(data));
    put32(base + 8 + data, crc);
    const size_t total = 8 + data + 4;
    if (std::fwrite(base, 1, total, file) != total) {
      error = std::string("cannot write PNG: ") + std::strerror(errno);
      failedWrite = true;
      writeError = error;
      return false;
    }
    return true;
  }

  bool chunk(const char* type, const uint8_t* data, uint32_t size, std::string& error) {
    uint8_t head[8];
    put32(head, size);
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size > 0) crc = libdeflate_crc32(crc, data, size);
    uint8_t tail[4];
    put32(tail, crc);
    if (std::fwrite(head, 1, 8, file) != 8 ||
        (size > 0 && std::fwrite(data, 1, size, file) != size) ||
        std::fwrite(tail, 1, 4, file) != 4) {
      error = std::string("cannot write PNG: ") + std::strerror(errno);
      return false;
    }
    return true;
  }

  size_t keepInFlight() { return size_t{Pool::get().workers()} + 2; }
};

uint64_t rowBytes(const Header& header) {
  const uint64_t channels = header.type == ColourType::Rgb ? 3 : 1;
  return (uint64_t{header.width} * channels * header.bitDepth + 7) / 8;
}

StripEncoder::StripEncoder(std::FILE* file, int level)
    : state_(std::make_unique<State>(file, std::clamp(level, kLevelMin, kLevelMax))) {}

StripEncoder::~StripEncoder() = default;

bool StripEncoder::begin(const Header& header, FilterChoice filter, std::string& error) {
  State& s = *state_;
  s.header = header;
  s.filter = filter;
  const uint64_t stride = rowBytes(header);
  if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFFu ||
      header.height > 0x7FFFFFFFu || stride > (uint64_t{1} << 32)) {
    error = "cannot write PNG: " + std::to_string(header.width) + " x " +
            std::to_string(header.height) + " is not a size PNG can hold";
    return false;
  }
  s.stride = size_t(stride);
  const uint32_t channels = header.type == ColourType::Rgb ? 3 : 1;
  s.bpp = std::max<uint32_t>(1, channels * header.bitDepth / 8);
  const uint64_t rawBytes = (stride + 1) * header.height;
  const uint64_t stripBytes =
      std::clamp<uint64_t>(rawBytes / threads(), kMinStripBytes, kStripBytes);
  s.rowsPerStrip = uint32_t(std::clamp<uint64_t>(stripBytes / (stride + 1), 1, header.height));
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (std::fwrite(kSignature, 1, 8, s.file) != 8) {
    error = std::string("cannot write PNG: ") + std::strerror(errno);
    return false;
  }
  uint8_t ihdr[13];
  put32(ihdr, header.width);
  put32(ihdr + 4, header.height);
  ihdr[8] = header.bitDepth;
  ihdr[9] = uint8_t(header.type);
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  if (!s.chunk("IHDR", ihdr, 13, error)) return false;
  if (header.type == ColourType::Palette) {
    std::vector<uint8_t> plte;
    for (const Rgb& c : header.palette) plte.insert(plte.end(), {c.r, c.g, c.b});
    if (!s.chunk("PLTE", plte.data(), uint32_t(plte.size()), error)) return false;
  }
  uint8_t strips[kStripChunkBytes] = {kStripVersion};
  put32(strips + 1, s.rowsPerStrip);
  if (!s.chunk(kStripChunk, strips, kStripChunkBytes, error)) return false;
  s.current = s.newStrip();
  s.current->first = true;
  s.started = true;
  return true;
}

uint8_t* StripEncoder::row() {
  State& s = *state_;
  return s.current->raw.data() + (size_t{s.current->rows} + 1) * (s.stride + 1) + 1;
}

bool StripEncoder::commitRow(std::string& error) {
  State& s = *state_;
  Strip& strip = *s.current;
  ++strip.rows;
  ++s.committed;
  if (strip.rows < s.rowsPerStrip || s.committed == s.header.height) return true;
  std::unique_ptr<Strip> next = s.newStrip();
  // The next strip's first row may be filtered against this one's last.
  const size_t line = s.stride + 1;
  std::memcpy(next->raw.data(), strip.raw.data() + size_t{strip.rows} * line, line);
  next->above = true;
  s.submit(std::move(s.current));
  s.current = std::move(next);
  return s.drain(s.keepInFlight(), error);
}

bool StripEncoder::finish(std::string& error) {
  State& s = *state_;
  if (!s.started || s.committed != s.header.height) {
    error = "cannot write PNG: " + std::to_string(s.committed) + " of " +
            std::to_string(s.header.height) + " rows were given";
    return false;
  }
  s.current->last = true;
  s.submit(std::move(s.current));
  if (!s.drain(0, error)) return false;
  if (!s.chunk("IEND", nullptr, 0, error)) return false;
  if (std::fflush(s.file) != 0) {
    error = std::string("cannot write PNG: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void setCompressionLevel(int level) {
  gLevel = level == kAutomatic ? kAutomatic : std::clamp(level, kLevelMin, kLevelMax);
}
int compressionLevel() { return gLevel.load(); }
int levelFor(ColourType type, uint8_t bitDepth) {
  const int level = gLevel.load();
  if (level != kAutomatic) return level;
  return type == ColourType::Palette || bitDepth < 8 ? kIndexLevel : kRgbLevel;
}
void setThreads(unsigned n) { gThreads = n; }
unsigned threads() {
  const unsigned n = gThreads.load();
  return n != 0 ? n : std::min(processorsForThisProcess(), kMaxThreads);
}

}  // namespace xwdhost::png
