/*
 * Checks the functions that read a tile's place in the grid, size, overlap, base name and kind out
 * of its file name. The names are plain strings here, and no test creates the files they stand
 * for. Most tests walk a table of names with the results expected, and the lookup by column and
 * row is also compared with a slow search written out in the test, on random names. The parsers
 * count underscores from the end of the name, so an overlap after the place shifts what the size
 * and base name are cut from.
 */
#include "merge/tile_names.hpp"

#include <gtest/gtest.h>
#include <random>

TEST(ParseBaseName, CutsBeforeTheSecondToLastUnderscore)
{
    struct Case {
        std::string name, ext, base;
    };
    // The cut ignores folder borders: in "/d_a/t_a/x.raw" the second to last underscore is the one
    // in the first folder, which leaves "/d". A cut at the very start gives an empty base, and a
    // name without a dot is its own extension.
    const Case cases[] = {
        {"/data/scan_100X100_x1y1.raw", "raw", "/data/scan"},
        {"/data/my_scan_50X20_x3y2.PSD", "PSD", "/data/my_scan"},
        {"/data/scan_x1y1.raw", "raw", "/data/scan_x1y1.raw"},  // fewer than two "_": the whole name
        {"/data/scan.raw", "raw", "/data/scan.raw"},
        {"/da_ta/scan.raw", "raw", "/da_ta/scan.raw"},
        {"/d_a/t_a/x.raw", "raw", "/d"},  // the folder counts as well
        {"__a.raw", "raw", ""},
        {"ab", "ab", "ab"},
    };
    for (const Case& c : cases) {
        const TTileBaseName parsed = ParseBaseName(c.name);
        EXPECT_EQ(parsed.TileExt, c.ext) << c.name;
        EXPECT_EQ(parsed.BaseName, c.base) << c.name;
    }
}

TEST(ParseTileSize, ReadsWidthAndHeightAfterTheSecondToLastUnderscore)
{
    struct Case {
        std::string name;
        std::int32_t width, height;
    };
    // Width and height fail separately once there is text before the "X": "7X" gives 7 and 0,
    // "aX5" gives 0 and 5. A leading "$" makes the number hexadecimal, so "$10" is 16.
    const Case cases[] = {
        {"/data/scan_10000X2000_x1y2.raw", 10000, 2000},
        {"/data/a_b_50x20_x3y2.psd", 50, 20},
        {"/data/scan_x1y1.raw", 0, 0},      // fewer than two "_"
        {"/data/scan_X20_x1y1.raw", 0, 0},  // no width: neither is read
        {"/data/scan_7X_x1y1.raw", 7, 0},   // no height
        {"/data/scan_aX5_x1y1.raw", 0, 5},  // no integer
        {"/data/scan_$10X5_x1y1.raw", 16, 5},
        {"/data/scan_100X100.raw", 0, 0},   // one "_" only: a merged image, no tile
        {"/a_b/scan_100X100.raw", 0, 0},    // the rest "b/scan_100X100.raw" has no number before its "X"
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseTileSize(c.name), (TTileSize{c.width, c.height})) << c.name;
}

TEST(FindTileFile, FindsThePositionInTheNameWhateverTheOrderAndCase)
{
    // Three names hold column 2, row 1, and the one listed first has to win, so the order of this
    // list matters. The places 11,1 and 1,11 stand beside 1,1 because a search for "x1y1" that
    // ignored what follows would also hit "x1y11".
    const TTileSelection selection = MakeTileSelection({
        "/d/scan_50X20_x3y2.raw",
        "/d/scan_100X100_x1y1.RAW",
        "/d/scan_100X100_x11y1.raw",
        "/d/scan_100X100_x1y11.raw",
        "/d/scan_100X100_x01y2.raw",
        "/d/scan_100X100_x2y1.psd",
        "/d/SCAN_100X100_X2Y1.RAW",
        "/d/other_100X100_x2y1.raw",
        "/d/scan_100X100_x4y4.png",
        "/d/scan_100X100_x3y3.Psb",
        "/d/scan_100X100_x5y1.tif",
        "/d/scan_100X100_x5y2.TIFF",
        "/d/scan_110X105_x5y3_o5.raw",
        "/d/scan_110X105_x5y4_O12.Tif",
        "/d/scan_110X105_x5y5_o012.raw",
        "/d/scan_110X105_x5y6_o.raw",
    });
    EXPECT_EQ(FindTileFile(selection, 3, 2), "/d/scan_50X20_x3y2.raw");
    EXPECT_EQ(FindTileFile(selection, 1, 1), "/d/scan_100X100_x1y1.RAW");
    EXPECT_EQ(FindTileFile(selection, 11, 1), "/d/scan_100X100_x11y1.raw");
    EXPECT_EQ(FindTileFile(selection, 1, 11), "/d/scan_100X100_x1y11.raw");
    EXPECT_EQ(FindTileFile(selection, 1, 2), "");                          // "x01" is no column 1
    EXPECT_EQ(FindTileFile(selection, 2, 1), "/d/scan_100X100_x2y1.psd");  // the first, RAW or Photoshop
    EXPECT_EQ(FindTileFile(selection, 3, 3), "/d/scan_100X100_x3y3.Psb");
    EXPECT_EQ(FindTileFile(selection, 4, 4), "");                          // no tile extension
    EXPECT_EQ(FindTileFile(selection, 5, 1), "/d/scan_100X100_x5y1.tif");
    EXPECT_EQ(FindTileFile(selection, 5, 2), "/d/scan_100X100_x5y2.TIFF");
    EXPECT_EQ(FindTileFile(selection, 5, 3), "/d/scan_110X105_x5y3_o5.raw");  // an overlap after the place
    EXPECT_EQ(FindTileFile(selection, 5, 4), "/d/scan_110X105_x5y4_O12.Tif");
    EXPECT_EQ(FindTileFile(selection, 5, 5), "");  // "o012" is no overlap
    EXPECT_EQ(FindTileFile(selection, 5, 6), "");  // nor is "o" alone
}

// The overlap and the size of overlapping tiles' names, and the base name
// the merged file takes, as for tiles without overlap.
TEST(ParseTileOverlap, ReadsTheOverlapBeforeTheExtension)
{
    struct Case {
        std::string Name;
        TTileOverlap Overlap;
        TTileSize Size;
        std::string BaseName;
    };
    // "_o" without digits is no overlap, yet its underscore still counts: the second to last one
    // then stands before "x2y3", so the base keeps "1000X1000" and no size is found. "_o07" and a
    // number too large do count as an overlap, with the value -1, and size and base are read as if
    // it were valid.
    const Case cases[] = {
        {"/d/scan_1064X1128_x2y3_o64.raw", {true, 64}, {1064, 1128}, "/d/scan"},
        {"/d/scan_1064X1128_x2y3_O64.TIFF", {true, 64}, {1064, 1128}, "/d/scan"},
        {"/d/my_scan_30X20_x1y1_o0.psd", {true, 0}, {30, 20}, "/d/my_scan"},
        {"/d/scan_1000X1000_x2y3.raw", {false, 0}, {1000, 1000}, "/d/scan"},
        {"/d/scan_1000X1000_x2y3_o.raw", {false, 0}, {0, 0}, "/d/scan_1000X1000"},
        {"/d/scan_10X10_x1y1_o9999999999.raw", {true, -1}, {10, 10}, "/d/scan"},
        {"/d/scan_10X10_x1y1_o07.raw", {true, -1}, {10, 10}, "/d/scan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ParseTileOverlap(c.Name), c.Overlap);
        EXPECT_EQ(ParseTileSize(c.Name), c.Size);
        EXPECT_EQ(ParseBaseName(c.Name).BaseName, c.BaseName);
    }
}

// FindTileFile answers from an index; it must agree with reading the rule
// literally: the first file whose upper-cased name contains the key.
TEST(FindTileFile, AgreesWithTheLiteralRuleOnRandomNames)
{
    auto upper = [](std::string text) {
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return text;
    };
    // A fixed seed, with plain remainders instead of a library distribution, gives the same names
    // on every run, so a failure can be repeated.
    std::mt19937 random(12345);
    // Few, short pieces make real places turn up often by chance. The only digits are 0, 1 and 2,
    // so leading zeros and two-digit places occur, while columns and rows such as 3 or 13 must
    // never be found.
    const std::string pieces[] = {"_", "x", "X", "y", "Y", "1", "2", "0", "12", ".", "raw", "RAW", "psd", "PsB",
                                  "a", "/", "tif", "TIFF", "_o", "O"};
    // After the place, an overlap "_O<n>" may stand: n written as a place
    // number is (no leading zero, at most 65535).
    const auto overlapEnd = [](const std::string& name, std::size_t at) {
        // `at` is at most the length of the name, where compare still works and simply finds no
        // match.
        if (name.compare(at, 2, "_O") != 0) return at;
        std::size_t end = at + 2;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        const std::string digits = name.substr(at + 2, end - at - 2);
        // The length is tested before std::stoi, which therefore sees at most 99999 and cannot
        // overflow. "_O65535" is skipped; for "_O65536" the place's end is returned, where "_"
        // stands and no extension matches.
        if (digits.empty() || (digits[0] == '0' && digits.size() > 1) || digits.size() > 5 || std::stoi(digits) > 65535)
            return at;
        return end;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> files;
        const int count = 1 + int(random() % 6);
        for (int f = 0; f < count; ++f) {
            std::string name;
            const int length = 1 + int(random() % 14);
            for (int p = 0; p < length; ++p) name += pieces[random() % std::size(pieces)];
            files.push_back(name);
        }
        const TTileSelection selection = MakeTileSelection(files);
        for (std::uint16_t column = 1; column <= 13; ++column)
            for (std::uint16_t row = 1; row <= 13; ++row) {
                // In upper case, as the names are before the search. The key for 1,1 is also found
                // inside "_X1Y12", but there the next character is "2" and no extension, so that
                // hit is dropped.
                const std::string key = "_X" + std::to_string(column) + "Y" + std::to_string(row);
                std::string literal;
                for (const std::string& file : files) {
                    const std::string name = upper(file);
                    // A name can hold the key more than once: in "_X1Y1_X1Y1.RAW" only the second
                    // hit is followed by an extension, so the search goes on after a failed one.
                    for (std::size_t at = name.find(key); at != std::string::npos; at = name.find(key, at + 1)) {
                        const std::size_t end = overlapEnd(name, at + key.size());
                        // Four characters are compared and the rest of the name is free, which
                        // lets ".TIF" cover ".TIFF" too.
                        for (const char* ext : {".RAW", ".PSD", ".PSB", ".TIF"})
                            if (name.compare(end, 4, ext) == 0) literal = file;
                    }
                    // The first file that matches wins. No generated name is empty, so an empty
                    // `literal` means that none has matched yet.
                    if (!literal.empty()) break;
                }
                ASSERT_EQ(FindTileFile(selection, column, row), literal)
                    << "column " << column << " row " << row << " first file " << files[0];
            }
    }
}

TEST(IsPhotoshopTile, PsdAndPsbInAnyCase)
{
    // Only the end of the name decides, and the dot belongs to it: ".psb" alone passes, "psd" and
    // "a.psd.raw" do not.
    for (const char* name : {"/d/a_1X1_x1y1.psd", "a_1X1_x1y1.PSB", "/d/x.Psd", ".psb"})
        EXPECT_TRUE(IsPhotoshopTile(name)) << name;
    for (const char* name : {"/d/a_1X1_x1y1.raw", "/d/a.psd.raw", "/d/a.psdx", "psd", ""})
        EXPECT_FALSE(IsPhotoshopTile(name)) << name;
}

TEST(GridFromNames, TakesTheLargestColumnAndRowOfACompleteGrid)
{
    struct Case {
        std::vector<std::string> Files;
        std::int32_t CountX, CountY;
        std::string Fault;
    };
    // With only 1,1 and 2,2 given, both 2,1 and 1,2 are missing, and the fault names 2,1: gaps are
    // reported row by row, one at a time.
    const Case cases[] = {
        {{"/d/s_5X2_x3y2.raw", "/d/s_10X10_x1y1.raw", "/d/s_10X10_x2y1.raw", "/d/s_5X10_x3y1.raw",
          "/d/s_10X2_x1y2.raw", "/d/s_10X2_x2y2.PSD"},
         3, 2, ""},
        {{"/d/s_1X1_x1y1.raw"}, 1, 1, ""},
        {{"/d/s_9X9_x1y1.psb", "/d/s_9X9_x1y2.raw", "/d/s_9X9_x1y3.raw"}, 1, 3, ""},
        {{"/d/s_1X1_x1y1.raw", "/d/s_1X1_x2y2.raw"}, 2, 2,
         "no tile for X=2 Y=1 in a grid of 2 x 2: add that tile to the files"},
        {{"/d/s_1X1_x2y1.raw"}, 2, 1, "no tile for X=1 Y=1 in a grid of 2 x 1: add that tile to the files"},
        {{"/d/s_1X1_x1y1.raw", "/d/scan.raw"}, 1, 1,
         "\"/d/scan.raw\" carries no grid position (_x<column>y<row>): give it back its name as the tiling wrote it, "
         "or leave it out"},
        {{"/d/s_1X1_x01y1.raw"}, 0, 0,
         "\"/d/s_1X1_x01y1.raw\" carries no grid position (_x<column>y<row>): give it back its name as the tiling "
         "wrote it, or leave it out"},
        {{"/d/a_1X1_x1y1.raw", "/d/a_1X1_x1y1.psd"}, 1, 1,
         "\"/d/a_1X1_x1y1.raw\" and \"/d/a_1X1_x1y1.psd\" are both tile X=1 Y=1: leave one of them out"},
        // Tiles of two pictures: said before the places they double.
        {{"/d/a_1X1_x1y1.raw", "/d/b_1X1_x1y1.raw"}, 1, 1,
         "\"/d/a_1X1_x1y1.raw\" and \"/d/b_1X1_x1y1.raw\" are tiles of two pictures (\"/d/a\" and \"/d/b\"): "
         "merge the tiles of one picture at a time"},
        // Overlapping tiles and TIFF tiles, any case.
        {{"/d/s_12X12_x1y1_o2.raw", "/d/s_12X12_x2y1_o2.TIFF", "/d/s_12X10_x1y2_o2.tif", "/d/s_12X10_x2y2_o2.psd"},
         2, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Files));
        const TGridFromNames grid = GridFromNames(c.Files);
        // The whole message is compared, so rewording a fault means changing the table as well.
        EXPECT_EQ(grid.Fault, c.Fault);
        // The counts are compared only where no fault is expected; in the other rows they are not
        // looked at.
        if (c.Fault.empty()) {
            EXPECT_EQ(grid.CountX, c.CountX);
            EXPECT_EQ(grid.CountY, c.CountY);
        }
    }
}
