#include <gtest/gtest.h>

#include <stdexcept>

#include "tools/xwdtool/cli.h"

namespace {

using xwdhost::FileKind;
using xwdtool::Command;
using xwdtool::parseArguments;

TEST(Cli, ReadsWhatWasAskedFor) {
  auto p = parseArguments(
      {"convert", "--version=6", "--depth", "4", "--no-dither", "in.png", "out.xwd"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.command, Command::Convert);
  EXPECT_EQ(p.options.xwdFormat, FORMAT_XWD10);
  EXPECT_EQ(p.options.depth, 4);
  EXPECT_FALSE(p.options.dither);
  EXPECT_FALSE(p.options.batch);
  EXPECT_EQ(p.options.files, (std::vector<std::string>{"in.png", "out.xwd"}));

  auto b = parseArguments({"convert", "-j8", "--to", "PNG", "-o", "out", "a.xwd", "--", "-b.xwd"});
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_TRUE(b.options.batch);
  EXPECT_EQ(b.options.jobs, 8u);
  EXPECT_EQ(b.options.to, FileKind::Png);
  EXPECT_EQ(b.options.outDir, "out");
  EXPECT_EQ(b.options.files, (std::vector<std::string>{"a.xwd", "-b.xwd"}));

  auto i = parseArguments({"info", "--json", "-q", "a.xwd", "b.xwd"});
  ASSERT_TRUE(i.ok) << i.error;
  EXPECT_TRUE(i.options.json);
  EXPECT_TRUE(i.options.quiet);
  EXPECT_EQ(i.options.files.size(), 2u);

  auto d = parseArguments({"convert", "a.png", "b.xwd"});
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.options.xwdFormat, FORMAT_XWD11);
  EXPECT_EQ(d.options.depth, 0);
  EXPECT_TRUE(d.options.dither);
}

TEST(Cli, EveryDepthAndVersionTheWriterTakes) {
  for (const char* depth : {"1", "4", "8", "16", "24", "32"}) {
    EXPECT_TRUE(parseArguments({"convert", "--depth", depth, "a.png", "b.xwd"}).ok) << depth;
  }
  for (const char* depth : {"0", "2", "12", "33", "-1", "8x", ""}) {
    EXPECT_FALSE(parseArguments({"convert", "--depth", depth, "a.png", "b.xwd"}).ok) << depth;
  }
  for (const char* version : {"5", "8", "X11", ""}) {
    EXPECT_FALSE(parseArguments({"convert", "--version", version, "a.png", "b.xwd"}).ok) << version;
  }
}

TEST(Cli, BatchOutputNames) {
  struct Case {
    std::string dir, input;
    FileKind kind;
    std::string out;
  } cases[] = {
      {"out", "a/b/pic.xwd", FileKind::Png, "out/pic.png"},
      {"out/", "pic.tar.xwd", FileKind::Pam, "out/pic.tar.pam"},
      {"o", ".hidden", FileKind::Xwd, "o/.hidden.xwd"},
      {"o", "noext", FileKind::Ppm, "o/noext.ppm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xwdtool::batchOutputPath(c.dir, c.input, c.kind), c.out) << c.input;
  }
}

TEST(Cli, KindsByNameWordAndContent) {
  struct Case {
    std::string name;
    FileKind kind;
  } cases[] = {
      {"a.xwd", FileKind::Xwd},       {"A.PNG", FileKind::Png},
      {"x.y/z.pam", FileKind::Pam},   {"p.ppm", FileKind::Ppm},
      {"p.pgm", FileKind::Pgm},       {"p.pbm", FileKind::Pbm},
      {"p.pnm", FileKind::Pnm},       {"dir.png/file", FileKind::Unknown},
      {"gif.gif", FileKind::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(xwdhost::kindFromName(c.name), c.kind) << c.name;
  EXPECT_EQ(xwdhost::kindFromWord(".Xwd"), FileKind::Xwd);
  EXPECT_EQ(xwdhost::kindFromWord("jpeg"), FileKind::Unknown);
}

// Whatever bytes a file name holds, the result is plain JSON: escapes for
// control characters, well-formed UTF-8 as it is, every other byte U+FFFD.
TEST(Cli, JsonStringsForAnyFileName) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"plain.xwd", "\"plain.xwd\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"a\nb\tc\x01\x1f\x7f", "\"a\\nb\\tc\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"latin1 \xe9t\xe9", "\"latin1 \\ufffdt\\ufffd\""},
      {"cut \xe2\x82", "\"cut \\ufffd\\ufffd\""},
      {"overlong \xc0\xaf \xe0\x80\xaf", "\"overlong \\ufffd\\ufffd \\ufffd\\ufffd\\ufffd\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
      {"too high \xf4\x90\x80\x80", "\"too high \\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"lone tail \x80", "\"lone tail \\ufffd\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
  };
  for (const Case& c : cases) EXPECT_EQ(xwdtool::jsonString(c.text), c.json) << c.text;
}

TEST(Cli, AFileThatRunsOutOfMemoryIsReportedNotAborted) {
  bool ran = false;
  EXPECT_EQ(xwdtool::runGuarded([&] { ran = true; }), "");
  EXPECT_TRUE(ran);
  EXPECT_EQ(xwdtool::runGuarded([] { throw std::bad_alloc(); }), "out of memory");
  EXPECT_EQ(xwdtool::runGuarded([] { throw std::length_error("vector"); }),
            "stopped by an internal error: vector");
}

}  // namespace
