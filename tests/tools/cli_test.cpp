// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "tools/xwdtool/cli.h"

namespace {

using xwdhost::FileKind;
using xwdtool::Command;
using xwdtool::parseArguments;

TEST(Cli, ReadsWhatWasAskedFor) {
  // Covers a value joined by an equals sign, a value in the next argument and a switch without
  // one. Two file names here are an input and an output, not a batch.
  auto p = parseArguments(
      {"convert", "--xwd-version=6", "--depth", "4", "--no-dither", "in.png", "out.xwd"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.options.command, Command::Convert);
  EXPECT_EQ(p.options.xwdFormat, FORMAT_XWD10);
  EXPECT_EQ(p.options.depth, 4);
  EXPECT_FALSE(p.options.dither);
  EXPECT_FALSE(p.options.batch);
  EXPECT_EQ(p.options.files, (std::vector<std::string>{"in.png", "out.xwd"}));

  // A short option may carry its value directly, and the kind is matched in any case. After a bare
  // double dash everything is a file name, so -b.xwd is not read as an option.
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

  // The defaults when nothing is asked for: version 11, dithering on, and a depth of 0, which
  // stands for no depth given.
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
  // 0 is refused as an argument although it is what the options hold when no depth is given. The
  // whole text must be a number, so 8x fails as well.
  for (const char* depth : {"0", "2", "12", "33", "-1", "8x", ""}) {
    EXPECT_FALSE(parseArguments({"convert", "--depth", depth, "a.png", "b.xwd"}).ok) << depth;
  }
  for (const char* version : {"5", "8", "X11", ""}) {
    EXPECT_FALSE(parseArguments({"convert", "--xwd-version", version, "a.png", "b.xwd"}).ok)
        << version;
  }
}

TEST(Cli, PngLevels) {
  EXPECT_EQ(parseArguments({"convert", "a.xwd", "b.png"}).options.pngLevel, -1);
  for (int level : {0, 6, 12}) {
    auto p = parseArguments({"convert", "--png-level", std::to_string(level), "a.xwd", "b.png"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.pngLevel, level);
  }
  for (const char* level : {"13", "-1", "fast", ""}) {
    auto p = parseArguments({"convert", "--png-level", level, "a.xwd", "b.png"});
    EXPECT_FALSE(p.ok) << level;
    EXPECT_NE(p.error.find("--png-level"), std::string::npos) << p.error;
  }
  EXPECT_FALSE(parseArguments({"info", "--png-level", "4", "a.xwd"}).ok);
  // Refused for another output, as --depth is for PNG.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"convert", "--png-level", "4", "a.xwd", "b.ppm"},
        {"convert", "--png-level", "4", "--to", "xwd", "-o", "out", "a.png"}}) {
    auto p = parseArguments(args);
    EXPECT_FALSE(p.ok) << args.back();
    EXPECT_EQ(p.error, "--png-level only applies to PNG output");
  }
}

// "-" is a file name like any other; --to gives a single output's kind.
TEST(Cli, StandardStreamsAndTheOutputsKind) {
  auto piped = parseArguments({"convert", "-", "-", "-t", "pbm"});
  ASSERT_TRUE(piped.ok) << piped.error;
  EXPECT_FALSE(piped.options.batch);
  EXPECT_EQ(piped.options.to, FileKind::Pbm);
  EXPECT_EQ(piped.options.files, (std::vector<std::string>{"-", "-"}));
  auto named = parseArguments({"convert", "--to=png", "in.xwd", "out"});
  ASSERT_TRUE(named.ok) << named.error;
  EXPECT_EQ(named.options.to, FileKind::Png);
  // Without --to the kind stays Unknown even though the output name ends in .pnm: parsing does not
  // work it out from the name.
  auto plain = parseArguments({"convert", "in.xwd", "out.pnm"});
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.options.to, FileKind::Unknown);
  auto version = parseArguments({"--version"});
  ASSERT_TRUE(version.ok) << version.error;
  EXPECT_EQ(version.options.command, Command::Version);
  // Searching backwards from position 0 can match only at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(xwdtool::versionText().rfind("xwdtool (xwdfilter) ", 0), 0u);
  auto background = parseArguments({"convert", "--background", "#0a0B0c", "a.png", "b.ppm"});
  ASSERT_TRUE(background.ok) << background.error;
  EXPECT_EQ(background.options.background, (xwdhost::Rgb{10, 11, 12}));
}

TEST(Cli, BackgroundColours) {
  struct Case {
    std::string text;
    bool ok;
    xwdhost::Rgb colour;
  } cases[] = {
      {"white", true, {255, 255, 255}},
      {"BLACK", true, {0, 0, 0}},
      {"#fff", true, {255, 255, 255}},
      {"#1a2", true, {0x11, 0xAA, 0x22}},
      {"#0080FF", true, {0, 128, 255}},
      {"#00000", false, {}},
      {"0080ff", false, {}},
      {"#ggg", false, {}},
      {"red", true, {255, 0, 0}},
      {"Light Gray", true, {211, 211, 211}},
      {"LightGrey", true, {211, 211, 211}},
      {"purple", true, {160, 32, 240}},
      {"no such colour", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    xwdhost::Rgb colour{1, 2, 3};
    EXPECT_EQ(xwdtool::parseColour(c.text, colour), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(colour, c.colour) << c.text;
    }
  }
}

// What joins a folder and a name.
#if defined(_WIN32)
#define SEPARATOR "\\"
#else
#define SEPARATOR "/"
#endif

// X's colour database, read as X reads it.
TEST(Cli, ColoursFromTheXDatabase) {
  const std::string database = testing::TempDir() + "rgb-test.txt";
  {
    std::ofstream out(database);
    out << "! a comment 1 2 3\n"
           "255 250 250\t\tsnow\n"
           " 46 139  87\t\tsea green\n"
           "300   0   0\t\tbroken\n";
  }
  xwdhost::Rgb colour{};
  EXPECT_TRUE(xwdtool::colourFromDatabase("SeaGreen", database, colour));
  EXPECT_EQ(colour, (xwdhost::Rgb{46, 139, 87}));
  EXPECT_TRUE(xwdtool::colourFromDatabase("snow", database, colour));
  EXPECT_EQ(colour, (xwdhost::Rgb{255, 250, 250}));
  EXPECT_FALSE(xwdtool::colourFromDatabase("broken", database, colour));
  EXPECT_FALSE(xwdtool::colourFromDatabase("a comment", database, colour));
  EXPECT_FALSE(xwdtool::colourFromDatabase("snow", database + ".missing", colour));
  std::remove(database.c_str());
}

// The input's folder is dropped and only the last extension is replaced, so pic.tar.xwd becomes
// pic.tar.pam. A leading dot does not start an extension: .hidden gains .xwd. A folder that
// already ends in a separator gets no second one.
TEST(Cli, BatchOutputNames) {
  struct Case {
    std::string dir, input;
    FileKind kind;
    std::string out;
  } cases[] = {
    {"out", "a/b/pic.xwd", FileKind::Png, "out" SEPARATOR "pic.png"},
    {"out/", "pic.tar.xwd", FileKind::Pam, "out/pic.tar.pam"},
    {"o", ".hidden", FileKind::Xwd, "o" SEPARATOR ".hidden.xwd"},
    {"o", "noext", FileKind::Ppm, "o" SEPARATOR "noext.ppm"},
#if defined(_WIN32)
    // Windows' own separator, in the input and joining the output.
    {"wout", "batch\\dump001.xwd", FileKind::Ppm, "wout\\dump001.ppm"},
    {"C:\\out\\", "D:\\a.b\\pic", FileKind::Pbm, "C:\\out\\pic.pbm"},
    {"out/", "x\\y/z.xwd", FileKind::Png, "out/z.png"},
#else
    // Elsewhere a backslash is part of a name.
    {"wout", "batch\\dump001.xwd", FileKind::Ppm, "wout/batch\\dump001.ppm"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xwdtool::batchOutputPath(c.dir, c.input, c.kind), c.out) << c.input;
  }
}

#if defined(_WIN32)
// Windows shells leave wildcards to the program: matches come in name
// order, in the folder the word names; a word that matches none stays.
TEST(Cli, WildcardsAreExpandedOnWindows) {
  char base[MAX_PATH + 1] = "";
  ASSERT_GT(GetTempPathA(sizeof base, base), 0u);
  // The temporary path already ends in a backslash. The process number keeps runs at the same time
  // out of each other's folder.
  const std::string dir =
      std::string(base) + "xwdtool-cli-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  // b.xwd is created before a.xwd, so the order of creation differs from the name order expected
  // below.
  for (const char* name : {"b.xwd", "a.xwd", "c.png"}) {
    std::FILE* f = std::fopen((dir + "\\" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  EXPECT_EQ(xwdtool::expandWildcards({dir + "\\*.xwd", "plain.xwd", dir + "\\none*.xwd"}),
            (std::vector<std::string>{dir + "\\a.xwd", dir + "\\b.xwd", "plain.xwd",
                                      dir + "\\none*.xwd"}));
  // Parsing expands wildcards by itself: the question mark stands for one character, which matches
  // a.xwd and b.xwd and gives two files.
  auto batch = parseArguments({"convert", "--to", "ppm", "-o", "wout", dir + "\\?.xwd"});
  ASSERT_TRUE(batch.ok) << batch.error;
  EXPECT_EQ(batch.options.files.size(), 2u);
  // The files go first, because RemoveDirectoryA removes only an empty folder.
  for (const char* name : {"b.xwd", "a.xwd", "c.png"}) DeleteFileA((dir + "\\" + name).c_str());
  RemoveDirectoryA(dir.c_str());
}
#else
TEST(Cli, WildcardsAreTheShellsElsewhere) {
  EXPECT_EQ(xwdtool::expandWildcards({"*.xwd", "a?.png"}),
            (std::vector<std::string>{"*.xwd", "a?.png"}));
}
#endif

// Only the extension of the last path component counts, in any case, so dir.png/file has no known
// kind. A backslash divides components on Windows alone.
TEST(Cli, KindsByNameWordAndContent) {
  struct Case {
    std::string name;
    FileKind kind;
  } cases[] = {
    {"a.xwd", FileKind::Xwd},
    {"A.PNG", FileKind::Png},
    {"x.y/z.pam", FileKind::Pam},
    {"p.ppm", FileKind::Ppm},
    {"p.pgm", FileKind::Pgm},
    {"p.pbm", FileKind::Pbm},
    {"p.pnm", FileKind::Pnm},
    {"dir.png/file", FileKind::Unknown},
    {"gif.gif", FileKind::Unknown},
#if defined(_WIN32)
    {"dir.png\\file", FileKind::Unknown},
#else
    {"dir\\file.png", FileKind::Png},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(xwdhost::kindFromName(c.name), c.kind) << c.name;
  // A word may have a leading dot, and its case does not matter.
  EXPECT_EQ(xwdhost::kindFromWord(".Xwd"), FileKind::Xwd);
  EXPECT_EQ(xwdhost::kindFromWord("jpeg"), FileKind::Unknown);
}

// Whatever bytes a file name holds, the result is plain JSON: escapes for
// control characters, well-formed UTF-8 as it is, every other byte U+FFFD.
// info's text lines: one a file, whatever its name holds.
TEST(Cli, PrintableNames) {
  EXPECT_EQ(xwdtool::printableName("plain name.xwd"), "plain name.xwd");
  EXPECT_EQ(xwdtool::printableName("a\nb\tc\rd"), "a\\nb\\tc\\rd");
  EXPECT_EQ(xwdtool::printableName("\x1b[31mred\x7f"), "\\x1b[31mred\\x7f");
  EXPECT_EQ(xwdtool::printableName("caf\xc3\xa9"), "caf\xc3\xa9");  // UTF-8 stays
}

// Whatever bytes a file name holds, the result is plain JSON: escapes for
// control characters, well-formed UTF-8 as it is, every other byte U+FFFD.
TEST(Cli, JsonStringsForAnyFileName) {
  // Each byte that is not part of a well-formed sequence gets its own replacement: a three-byte
  // character cut after two bytes gives two, and an encoded surrogate gives three. The case with a
  // zero byte passes its length, since a plain literal would end at that byte.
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
  // An empty text means success, so the flag is needed to show that the function really ran.
  EXPECT_EQ(xwdtool::runGuarded([&] { ran = true; }), "");
  EXPECT_TRUE(ran);
  EXPECT_EQ(xwdtool::runGuarded([] { throw std::bad_alloc(); }), "out of memory");
  // An exception other than bad_alloc is reported with its own message after a fixed prefix.
  EXPECT_EQ(xwdtool::runGuarded([] { throw std::length_error("vector"); }),
            "stopped by an internal error: vector");
}

}  // namespace
