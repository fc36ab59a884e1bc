// SPDX-License-Identifier: MIT
#include "tools/hostlib/quantize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace xwdhost {

namespace {

constexpr uint32_t kBinCount = 32 * 32 * 32;

// Keeps the top five bits of each channel: (255, 128, 7) gives 31, 16 and 0, so bin 31 * 1024 + 16
// * 32 + 0 = 32256.
uint32_t binOf(uint32_t r, uint32_t g, uint32_t b) {
  return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
}

// The packed value breaks ties in luma, so only identical colours compare equal. The std::unique
// in quantizedPalette relies on that to find duplicates side by side.
bool darkerFirst(const Rgb& a, const Rgb& b) {
  uint8_t la = luma(a), lb = luma(b);
  if (la != lb) return la < lb;
  return packRgb(a) < packRgb(b);
}

uint8_t roundChannel(double v) {
  long n = std::lround(v);
  return uint8_t(std::clamp(n, 0L, 255L));
}

}  // namespace

ColourAnalysis::ColourAnalysis(size_t exactLimit) : exactLimit_(exactLimit) {}

void ColourAnalysis::addRow(const uint8_t* rgb, uint32_t width) {
  pixels_ += width;
  // No packed colour has its top byte set, so this value matches no pixel and lastCount is never
  // used while null.
  uint32_t last = 0xFFFFFFFFu;
  uint64_t* lastCount = nullptr;
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* p = rgb + size_t{x} * 3;
    if (p[0] != p[1] || p[1] != p[2]) allGrey_ = false;
    if (binned_) {
      Bin& bin = bins_[binOf(p[0], p[1], p[2])];
      ++bin.count;
      bin.r += p[0];
      bin.g += p[1];
      bin.b += p[2];
      continue;
    }
    uint32_t key = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    // Runs of one colour are common; they skip the hash lookup.
    if (key == last) {
      ++*lastCount;
      continue;
    }
    // The pointer kept to this count stays good while the map grows, because rehashing an
    // unordered_map does not move its elements.
    uint64_t& count = exactCounts_[key];
    ++count;
    last = key;
    lastCount = &count;
    // The colour just added took the map past the limit. toBins clears the map, which leaves
    // lastCount dangling, so both run variables are reset; the rest of the row goes into bins.
    if (exactCounts_.size() > exactLimit_) {
      toBins();
      last = 0xFFFFFFFFu;
      lastCount = nullptr;
    }
  }
}

// Carries the exact counts over without loss of weight: a colour seen 3 times with red 10 adds 3
// to the count and 30 to the red sum, just as three pixels through addRow would.
void ColourAnalysis::toBins() {
  bins_.assign(kBinCount, Bin{});
  for (const auto& [key, count] : exactCounts_) {
    Rgb c = unpackRgb(key);
    Bin& bin = bins_[binOf(c.r, c.g, c.b)];
    bin.count += count;
    bin.r += count * c.r;
    bin.g += count * c.g;
    bin.b += count * c.b;
  }
  exactCounts_.clear();
  binned_ = true;
}

size_t ColourAnalysis::distinctColours() const {
  // Once binned the true number is unknown; one past the limit stands for "too many".
  return binned_ ? exactLimit_ + 1 : exactCounts_.size();
}

std::vector<ColourAnalysis::Point> ColourAnalysis::points() const {
  std::vector<Point> out;
  if (binned_) {
    for (const Bin& bin : bins_) {
      // Skipping empty bins avoids a division by zero and guarantees that every point has a weight
      // of at least 1.
      if (bin.count == 0) continue;
      double n = double(bin.count);
      out.push_back(Point{double(bin.r) / n, double(bin.g) / n, double(bin.b) / n, bin.count});
    }
  } else {
    out.reserve(exactCounts_.size());
    for (const auto& [key, count] : exactCounts_) {
      Rgb c = unpackRgb(key);
      out.push_back(Point{double(c.r), double(c.g), double(c.b), count});
    }
    // The map's order is not fixed; the palette must not depend on it.
    std::sort(out.begin(), out.end(), [](const Point& a, const Point& b) {
      return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
    });
  }
  return out;
}

std::vector<Rgb> ColourAnalysis::colours() const {
  std::vector<Rgb> out;
  out.reserve(exactCounts_.size());
  // Comes out in the map's order, which is arbitrary, and is empty once toBins has cleared the
  // map.
  for (const auto& entry : exactCounts_) out.push_back(unpackRgb(entry.first));
  return out;
}

std::vector<Rgb> exactPalette(const ColourAnalysis& analysis) {
  std::vector<Rgb> palette = analysis.colours();
  std::sort(palette.begin(), palette.end(), darkerFirst);
  return palette;
}

namespace {

struct Box {
  size_t begin = 0, end = 0;
  double weight = 0;
  double sum[3] = {0, 0, 0};
  double sumSq[3] = {0, 0, 0};

  // The weighted sum of squared distances from the mean, not divided by the weight, so large boxes
  // count for more. Values 10 (once) and 20 (three times) give 1300 - 70 * 70 / 4 = 75. The weight
  // must not be zero.
  double variance(int c) const { return sumSq[c] - sum[c] * sum[c] / weight; }
  double error() const { return variance(0) + variance(1) + variance(2); }
};

double channel(const ColourAnalysis::Point& p, int c) { return c == 0 ? p.r : c == 1 ? p.g : p.b; }

Box makeBox(const std::vector<ColourAnalysis::Point>& points, size_t begin, size_t end) {
  Box box;
  box.begin = begin;
  box.end = end;
  for (size_t i = begin; i < end; ++i) {
    double w = double(points[i].count);
    box.weight += w;
    for (int c = 0; c < 3; ++c) {
      double v = channel(points[i], c);
      box.sum[c] += w * v;
      box.sumSq[c] += w * v * v;
    }
  }
  return box;
}

}  // namespace

std::vector<Rgb> quantizedPalette(const ColourAnalysis& analysis, size_t maxColours) {
  std::vector<ColourAnalysis::Point> points = analysis.points();
  if (points.empty() || maxColours == 0) return {};

  // Median cut: split the box with the largest squared error along its
  // widest channel, at the weighted median.
  std::vector<Box> boxes{makeBox(points, 0, points.size())};
  while (boxes.size() < maxColours) {
    // An index one past the end means that no box has been picked yet. If it is still there after
    // the loop, every box holds a single point and the palette ends up smaller than maxColours.
    size_t pick = boxes.size();
    double worst = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].end - boxes[i].begin < 2) continue;
      double e = boxes[i].error();
      if (pick == boxes.size() || e > worst) {
        pick = i;
        worst = e;
      }
    }
    if (pick == boxes.size()) break;
    Box box = boxes[pick];
    int axis = 0;
    for (int c = 1; c < 3; ++c) {
      if (box.variance(c) > box.variance(axis)) axis = c;
    }
    auto first = points.begin() + static_cast<std::ptrdiff_t>(box.begin);
    auto last = points.begin() + static_cast<std::ptrdiff_t>(box.end);
    // Sorting only this box's range leaves the other boxes' begin and end valid, since boxes are
    // disjoint slices of points.
    std::sort(first, last, [axis](const ColourAnalysis::Point& a, const ColourAnalysis::Point& b) {
      return channel(a, axis) < channel(b, axis);
    });
    double half = box.weight / 2, seen = 0;
    size_t split = box.begin;
    // Stopping at end - 1 leaves at least one point on each side. With counts 1, 1, 6 half is 4;
    // the loop ends at the second split with only 2 seen, giving boxes of two points and one.
    while (split < box.end - 1) {
      seen += double(points[split].count);
      ++split;
      if (seen >= half) break;
    }
    boxes[pick] = makeBox(points, box.begin, split);
    boxes.push_back(makeBox(points, split, box.end));
  }

  std::vector<Rgb> palette;
  palette.reserve(boxes.size());
  for (const Box& box : boxes) {
    palette.push_back(Rgb{roundChannel(box.sum[0] / box.weight),
                          roundChannel(box.sum[1] / box.weight),
                          roundChannel(box.sum[2] / box.weight)});
  }

  // A few rounds of k-means move each entry to the mean of what maps to it.
  for (int round = 0; round < 4; ++round) {
    // Built anew each round, because it holds its own copy of the palette and caches candidate
    // lists for it.
    NearestColour nearest(palette);
    std::vector<Box> sums(palette.size());
    for (const auto& p : points) {
      uint32_t i =
          nearest.find(int(std::lround(p.r)), int(std::lround(p.g)), int(std::lround(p.b)));
      double w = double(p.count);
      sums[i].weight += w;
      sums[i].sum[0] += w * p.r;
      sums[i].sum[1] += w * p.g;
      sums[i].sum[2] += w * p.b;
    }
    bool moved = false;
    for (size_t i = 0; i < palette.size(); ++i) {
      // An entry that no point maps to keeps its colour, as there is no mean to take.
      if (sums[i].weight == 0) continue;
      Rgb mean{roundChannel(sums[i].sum[0] / sums[i].weight),
               roundChannel(sums[i].sum[1] / sums[i].weight),
               roundChannel(sums[i].sum[2] / sums[i].weight)};
      if (!(mean == palette[i])) moved = true;
      palette[i] = mean;
    }
    if (!moved) break;
  }
  std::sort(palette.begin(), palette.end(), darkerFirst);
  // Rounding can make two entries equal, so the result may be shorter than the number of boxes.
  palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
  return palette;
}

std::vector<Rgb> choosePalette(const ColourAnalysis& analysis, size_t maxColours, bool* exact) {
  // exact() has to be asked as well: after binning distinctColours() is only exactLimit + 1, which
  // could still be within maxColours.
  bool fits = analysis.exact() && analysis.distinctColours() <= maxColours;
  if (exact != nullptr) *exact = fits;
  return fits ? exactPalette(analysis) : quantizedPalette(analysis, maxColours);
}

NearestColour::NearestColour(const std::vector<Rgb>& palette)
    : palette_(palette), binSlot_(kBinCount, -1) {}

// Builds a bin's list on first use and caches it; slot -1 means not built yet. The reference holds
// only until the next call, which may grow lists_ and move its elements.
const std::vector<uint8_t>& NearestColour::candidates(uint32_t bin) {
  int32_t slot = binSlot_[bin];
  if (slot >= 0) return lists_[size_t(slot)];
  int lo[3] = {int((bin >> 10) & 31) * 8, int((bin >> 5) & 31) * 8, int(bin & 31) * 8};
  // Every entry whose nearest possible distance to the box is within the
  // smallest farthest distance of any entry may be the nearest for some
  // colour in the box; no other can.
  std::vector<int64_t> nearestDistance(palette_.size());
  int64_t bound = std::numeric_limits<int64_t>::max();
  for (size_t i = 0; i < palette_.size(); ++i) {
    int v[3] = {palette_[i].r, palette_[i].g, palette_[i].b};
    int64_t dmin = 0, dmax = 0;
    for (int c = 0; c < 3; ++c) {
      int a = lo[c], b = lo[c] + 7;
      // Distance to the box along one channel, zero inside it. For the box 0..7 an entry at 10 in
      // all channels has dmin 27 and dmax 300; one at 100 has dmin 25947, above the bound of 300,
      // and is left out.
      int64_t below = v[c] < a ? a - v[c] : v[c] > b ? v[c] - b : 0;
      int64_t far = std::max(std::abs(v[c] - a), std::abs(v[c] - b));
      dmin += below * below;
      dmax += far * far;
    }
    nearestDistance[i] = dmin;
    bound = std::min(bound, dmax);
  }
  std::vector<uint8_t> list;
  for (size_t i = 0; i < palette_.size(); ++i) {
    // Indices are stored in a byte, so a palette may have at most 256 entries. They go in
    // ascending, which lets the strict comparison in find keep the lowest index on a tie.
    if (nearestDistance[i] <= bound) list.push_back(uint8_t(i));
  }
  binSlot_[bin] = int32_t(lists_.size());
  lists_.push_back(std::move(list));
  return lists_.back();
}

uint32_t NearestColour::find(int r, int g, int b) {
  r = std::clamp(r, 0, 255);
  g = std::clamp(g, 0, 255);
  b = std::clamp(b, 0, 255);
  const std::vector<uint8_t>& list = candidates(binOf(uint32_t(r), uint32_t(g), uint32_t(b)));
  uint32_t best = 0;
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  for (uint8_t i : list) {
    int64_t dr = r - palette_[i].r, dg = g - palette_[i].g, db = b - palette_[i].b;
    int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

RowQuantizer::RowQuantizer(uint32_t width, const std::vector<Rgb>& palette, bool dither)
    : width_(width), palette_(palette), nearest_(palette), dither_(dither) {
  if (dither_) {
    current_.assign((size_t{width} + 2) * 3, 0);
    next_.assign((size_t{width} + 2) * 3, 0);
  }
}

void RowQuantizer::mapRow(const uint8_t* rgb, uint32_t* indices) {
  if (!dither_) {
    for (uint32_t x = 0; x < width_; ++x) {
      const uint8_t* p = rgb + size_t{x} * 3;
      indices[x] = nearest_.find(p[0], p[1], p[2]);
    }
    return;
  }
  // After the swap at the end of the previous row, this buffer still holds errors already used up.
  std::fill(next_.begin(), next_.end(), 0);
  // Error slots are offset by one pixel so that both ends have a neighbour.
  int step = reverse_ ? -1 : 1;
  for (uint32_t n = 0; n < width_; ++n) {
    uint32_t x = reverse_ ? width_ - 1 - n : n;
    size_t slot = (size_t{x} + 1) * 3;
    const uint8_t* p = rgb + size_t{x} * 3;
    int want[3];
    // Errors are stored times 16, so adding 8 before dividing rounds: a stored 40 (2.5) adds 3.
    for (int c = 0; c < 3; ++c)
      want[c] = std::clamp(p[c] + (current_[slot + size_t(c)] + 8) / 16, 0, 255);
    uint32_t index = nearest_.find(want[0], want[1], want[2]);
    indices[x] = index;
    const Rgb& got = palette_[index];
    // Measured from the clamped colour, so what lay outside 0..255 is not passed on.
    int err[3] = {want[0] - got.r, want[1] - got.g, want[2] - got.b};
    for (int c = 0; c < 3; ++c) {
      // Ahead and behind follow the direction of travel, so a right-to-left row mirrors the
      // pattern. The shares 7, 3, 5 and 1 add up to 16, the scale of the stored errors.
      size_t ahead = size_t(ptrdiff_t(slot) + step * 3 + c);
      size_t behind = size_t(ptrdiff_t(slot) - step * 3 + c);
      current_[ahead] += err[c] * 7;
      next_[behind] += err[c] * 3;
      next_[slot + size_t(c)] += err[c] * 5;
      next_[ahead] += err[c] * 1;
    }
  }
  std::swap(current_, next_);
  reverse_ = !reverse_;
}

}  // namespace xwdhost
