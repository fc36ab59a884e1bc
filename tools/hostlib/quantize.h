// SPDX-License-Identifier: MIT
// Colours for a save at 1, 4 or 8 bits: an exact palette when the picture
// has few enough colours, otherwise a median-cut palette refined by a few
// k-means rounds, and the mapping of rows onto a palette with optional
// Floyd-Steinberg error diffusion.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tools/hostlib/pixels.h"

namespace xwdhost {

// The colours of a picture, gathered row by row. Up to exactLimit distinct
// colours are counted exactly; past that the counts go into 32768 boxes of
// 8 x 8 x 8 colour values, each keeping the sum of what fell into it.
class ColourAnalysis {
 public:
  explicit ColourAnalysis(size_t exactLimit = 65536);
  void addRow(const uint8_t* rgb, uint32_t width);

  // True while every colour is counted exactly.
  bool exact() const { return !binned_; }
  // The number of distinct colours when exact(), otherwise more than
  // exactLimit.
  size_t distinctColours() const;
  bool allGrey() const { return allGrey_; }
  uint64_t pixels() const { return pixels_; }

  // A colour with its weight: exact colours, or the means of the boxes.
  struct Point {
    double r = 0, g = 0, b = 0;
    uint64_t count = 0;
  };
  std::vector<Point> points() const;
  // The distinct colours; only meaningful when exact().
  std::vector<Rgb> colours() const;

 private:
  void toBins();
  size_t exactLimit_;
  bool binned_ = false;
  bool allGrey_ = true;
  uint64_t pixels_ = 0;
  std::unordered_map<uint32_t, uint64_t> exactCounts_;
  struct Bin {
    uint64_t count = 0, r = 0, g = 0, b = 0;
  };
  std::vector<Bin> bins_;
};

// The picture's own colours, darkest first (by luma, then R, G, B).
std::vector<Rgb> exactPalette(const ColourAnalysis& analysis);
// At most maxColours colours that stand for the picture: median cut, then
// k-means; darkest first.
std::vector<Rgb> quantizedPalette(const ColourAnalysis& analysis, size_t maxColours);
// exactPalette when it fits in maxColours, else quantizedPalette.
std::vector<Rgb> choosePalette(const ColourAnalysis& analysis, size_t maxColours, bool* exact);

// The nearest palette entry to a colour (squared RGB distance; the lowest
// index on a tie), found among the few entries that can be nearest to the
// colour's 8 x 8 x 8 box.
class NearestColour {
 public:
  explicit NearestColour(const std::vector<Rgb>& palette);
  uint32_t find(int r, int g, int b);

 private:
  const std::vector<uint8_t>& candidates(uint32_t bin);
  std::vector<Rgb> palette_;
  std::vector<int32_t> binSlot_;
  std::vector<std::vector<uint8_t>> lists_;
};

// Maps rows of 8-bit RGB onto palette indices, top row first. With dither
// the error of each pixel is spread to its neighbours (Floyd-Steinberg,
// alternate rows right to left).
class RowQuantizer {
 public:
  RowQuantizer(uint32_t width, const std::vector<Rgb>& palette, bool dither);
  void mapRow(const uint8_t* rgb, uint32_t* indices);

 private:
  uint32_t width_;
  std::vector<Rgb> palette_;
  NearestColour nearest_;
  bool dither_;
  bool reverse_ = false;
  std::vector<int32_t> current_, next_;  // errors x16, (width + 2) x 3
};

}  // namespace xwdhost
