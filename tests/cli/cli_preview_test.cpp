// tessaran-cli preview: the PNG is read back by ImageMagick and compared with
// the image's pixels, sizes and tile grid; refusals leave no PNG behind.
#include "image_readers.hpp"
#include "run_program.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

// Eight bits a channel, filled by position from braces, so the order of the fields must stay red,
// green, blue.
struct TColour {
    std::uint8_t Red, Green, Blue;
};

// A KRO image of 100 x 100 blocks, block (i, j) of colour
// colours[j x across + i]. At 16 bits a sample is the colour's byte as its
// high byte and a low byte that changes from pixel to pixel, so a preview
// showing low bytes shows noise.
std::vector<std::uint8_t> BlockPixels(std::uint32_t across, std::uint32_t down, std::uint32_t bits,
                                      const std::vector<TColour>& colours)
{
    std::vector<std::uint8_t> data;
    for (std::uint32_t y = 0; y < down * 100; ++y)
        for (std::uint32_t x = 0; x < across * 100; ++x) {
            // With 4 blocks across, pixel (250, 130) lies in block (2, 1) and takes colours[1 x 4
            // + 2], the seventh entry. The list needs at least across x down entries; nothing here
            // checks it.
            const TColour& colour = colours[(y / 100) * across + x / 100];
            // The fourth sample is the same 0x5A everywhere. The previews are compared on three
            // bytes a pixel, so it must leave no trace in the colours.
            for (std::uint8_t sample : {colour.Red, colour.Green, colour.Blue, std::uint8_t(0x5A)}) {
                data.push_back(sample);
                // The low byte follows the high one, as the file stores its samples. The sum wraps
                // at 256: x = 40, y = 0 gives 280, stored as 24.
                if (bits == 16) data.push_back(std::uint8_t(x * 7 + y * 13));
            }
        }
    return data;
}

// The folder's names but for `except`.
std::set<std::string> NamesBut(const fs::path& folder, const std::string& except)
{
    std::set<std::string> names = FolderNames(folder);
    // Erasing a name that is not there does nothing, so this does not prove that the excepted name
    // existed.
    names.erase(except);
    return names;
}

} // namespace

// At --size 40 a 400 x 300 image shrinks to exactly a tenth, so each preview pixel stands for 10 x
// 10 source pixels of one block. No colours mix at the borders, which is why the comparison can be
// exact.
TEST(CliPreview, ShowsBlocksOfColourBesideTheKroAt8And16Bits)
{
    const std::vector<TColour> colours = {{255, 0, 0},   {0, 255, 0},     {0, 0, 255},    {255, 255, 0},
                                          {0, 0, 0},     {255, 255, 255}, {18, 52, 86},   {200, 100, 50},
                                          {1, 128, 254}, {77, 77, 77},    {240, 16, 160}, {9, 90, 190}};
    for (std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        TTempDir dir;
        // Quotes, blanks, a dollar sign, backquotes, a percent sign and brackets would be changed
        // by a shell, a format string or a file pattern. The output name must carry them over
        // untouched.
        const std::string stem = "blocks 'a' \"b\" $c `d` 50% [e] " + std::to_string(bits);
        const std::string kro = dir / (stem + ".kro");
        WriteKro(kro, 400, 300, bits, BlockPixels(4, 3, bits, colours));
        const TProgramRun run = Cli({"preview", kro, "--size", "40"});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const std::string png = dir / (stem + "_preview.png");
        EXPECT_EQ(run.Out, png + "\n");
        EXPECT_EQ(run.Err, "");
        // The exact set of names also rules out a temporary file left beside the PNG.
        EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{stem + ".kro", stem + "_preview.png"}));

        const TReadImage image = ReadPngImage(png);
        ASSERT_EQ(image.Width, 40u);
        ASSERT_EQ(image.Height, 30u);
        for (std::uint32_t y = 0; y < 30; ++y)
            for (std::uint32_t x = 0; x < 40; ++x) {
                // Blocks are 10 preview pixels wide: pixel (39, 29) gives 2 x 4 + 3 = 11, the last
                // colour of the list.
                const TColour& colour = colours[(y / 10) * 4 + x / 10];
                const std::uint8_t* pixel = image.Raw.data() + (y * 40 + x) * 3;
                // ASSERT stops at the first wrong pixel instead of reporting up to 1200 of them.
                ASSERT_TRUE(pixel[0] == colour.Red && pixel[1] == colour.Green && pixel[2] == colour.Blue)
                    << "pixel " << x << ", " << y << " is " << int(pixel[0]) << " " << int(pixel[1]) << " "
                    << int(pixel[2]);
            }
    }
}

TEST(CliPreview, FitsTheLongerSideKeepsTheAspectAndNeverEnlarges)
{
    struct TCase {
        std::uint32_t Width, Height;
        std::vector<std::string> Options;
        std::uint32_t ExpectedWidth, ExpectedHeight;
    };
    // The longer side shrinks to the size asked for, and the shorter one follows, rounded but
    // never below 1: 1000 x 1024 / 3000 is 341.3, so 341, while 2 x 256 / 65536 is far below 1 and
    // still gives one row. A size above the image's own, 8192 for 300 x 200, leaves it as it is.
    const TCase cases[] = {
        {3000, 1000, {}, 1024, 341},  // the default size is 1024
        {1000, 3000, {"--size", "100"}, 33, 100},
        {1, 1, {}, 1, 1},
        {65536, 1, {}, 1024, 1},
        {65536, 2, {"--size", "256"}, 256, 1},
        {300, 200, {"--size", "8192"}, 300, 200},
    };
    TTempDir dir;
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::to_string(test.Width) + " x " + std::to_string(test.Height));
        const std::string kro = dir / "shape.kro";
        // The same two names serve each case. No two cases in a row expect the same size, so a PNG
        // left over from the case before would be noticed.
        const std::string png = dir / "shape out.png";
        // The last argument is the length of the pixel data, four one-byte samples a pixel. It is
        // widened to 64 bits before multiplying, so that a larger case added later does not wrap.
        // Just the sizes of the result are checked, not its colours.
        WriteSparseKro(kro, test.Width, test.Height, 8, std::uint64_t(test.Width) * test.Height * 4);
        std::vector<std::string> args{"preview", kro, "--output", png};
        args.insert(args.end(), test.Options.begin(), test.Options.end());
        const TProgramRun run = Cli(args);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out, png + "\n");
        const TReadImage image = ReadPngImage(png);
        EXPECT_EQ(image.Width, test.ExpectedWidth);
        EXPECT_EQ(image.Height, test.ExpectedHeight);
    }

    // An image that fits is shown pixel for pixel.
    const auto pixels = PatternPixels(30, 20, 8);
    WriteKro(dir / "small.kro", 30, 20, 8, pixels);
    ASSERT_EQ(Cli({"preview", dir / "small.kro"}).ExitCode, 0);
    // 30 x 20 is well within the default size, so the PNG must hold the very bytes that the RAW
    // output is expected to hold.
    EXPECT_EQ(FirstDifference(ReadPngImage(dir / "small_preview.png").Raw, ExpectedRaw(pixels, 8)), "");
}

TEST(CliPreview, GridLinesLieWhereTheTilesMeetAndChangeNothingElse)
{
    struct TCase {
        std::uint32_t Width, Height;
        std::string Size, Grid;
        std::set<std::uint32_t> Columns, Rows;
    };
    // Columns and Rows are in preview pixels. Tiles 300 wide in a 1000 wide image meet at 300, 600
    // and 900, which at a tenth are columns 30, 60 and 90: the first pixel of the next tile. The
    // image's own edges get no line, so a tile as wide as the image gives no columns.
    const TCase cases[] = {
        {100, 60, "1024", "30x25", {30, 60, 90}, {25, 50}},
        {1000, 600, "100", "300x250", {30, 60, 90}, {25, 50}},
        {1000, 600, "100", "1000x250", {}, {25, 50}},
        {1000, 600, "100", "5000x5000", {}, {}},  // one tile: the plain preview
    };
    TTempDir dir;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Grid + " of " + std::to_string(test.Width) + " x " + std::to_string(test.Height));
        const std::string kro = dir / "grid.kro";
        WriteKro(kro, test.Width, test.Height, 8, PatternPixels(test.Width, test.Height, 8));
        // The plain preview needs its own name, because the run with the grid writes the default
        // grid_preview.png and both are read afterwards. Both runs take the same --size, or the
        // pixels could not be compared one to one.
        ASSERT_EQ(Cli({"preview", kro, "--size", test.Size, "--output", dir / "plain.png"}).ExitCode, 0);
        const TProgramRun run = Cli({"preview", kro, "--size", test.Size, "--grid", test.Grid});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const TReadImage plain = ReadPngImage(dir / "plain.png");
        const TReadImage grid = ReadPngImage(dir / "grid_preview.png");
        // The loops below index both pictures by the same x and y, so equal sizes must be settled
        // first.
        ASSERT_EQ(grid.Width, plain.Width);
        ASSERT_EQ(grid.Height, plain.Height);
        for (std::uint32_t y = 0; y < grid.Height; ++y)
            for (std::uint32_t x = 0; x < grid.Width; ++x) {
                const std::uint8_t* was = plain.Raw.data() + (y * plain.Width + x) * 3;
                const std::uint8_t* now = grid.Raw.data() + (y * grid.Width + x) * 3;
                // One match is enough: a line runs the full height or width of the picture,
                // straight through its crossings.
                if (test.Columns.count(x) || test.Rows.count(y)) {
                    // A line: black or white, whichever stands out.
                    const unsigned luma = (299u * was[0] + 587u * was[1] + 114u * was[2]) / 1000u;
                    // The choice is made for each pixel from the plain picture beneath it, so one
                    // line can change between black and white along its way. (200, 100, 50) has
                    // luma 124 and gets white; a grey of 128 already gets black.
                    const std::uint8_t line = luma < 128 ? 255 : 0;
                    ASSERT_TRUE(now[0] == line && now[1] == line && now[2] == line) << "line pixel " << x << ", " << y;
                } else {
                    ASSERT_TRUE(std::equal(now, now + 3, was)) << "pixel " << x << ", " << y << " changed";
                }
            }
    }
}

// With --overlap the sides of each tile's file are dashed beside the tile
// lines: columns on every other run of three rows, rows on every other run
// of three columns; the rest of the picture stays.
TEST(CliPreview, OverlapOutlinesEachTilesFileInDashes)
{
    // Columns and Rows are the solid lines where tiles meet. FileColumns and FileRows are the
    // first and last pixels of the files, which reach beyond their tiles by the overlap.
    struct TCase {
        std::uint32_t Width, Height;
        std::string Size, Grid, Overlap;
        std::set<std::uint32_t> Columns, Rows, FileColumns, FileRows;
    };
    // The second tile of the first case covers [250, 500) and its file [218, 532), so the dashes
    // lie at 218 and 531, the last pixel inside. Sides on the image's edge, 0 and 599, get none.
    // At a tenth the last pixel is scaled, not the end: 2500 + 320 - 1 = 2819 gives 281, where
    // 2820 would give 282.
    const TCase cases[] = {
        // files [0, 282), [218, 532), [468, 600) across; [0, 182), [118, 332), [268, 400) down
        {600, 400, "600", "250x150", "32", {250, 500}, {150, 300}, {218, 281, 468, 531}, {118, 181, 268, 331}},
        // a last column of 40 pixels, less than its two margins: [528, 600)
        {600, 400, "600", "280x400", "32", {280, 560}, {}, {248, 311, 528, 591}, {}},
        // at a tenth
        {6000, 4000, "600", "2500x1500", "320", {250, 500}, {150, 300}, {218, 281, 468, 531}, {118, 181, 268, 331}},
        // an overlap of 0 is the plain grid
        {600, 400, "600", "250x150", "0", {250, 500}, {150, 300}, {}, {}},
    };
    TTempDir dir;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Grid + " o" + test.Overlap + " of " + std::to_string(test.Width));
        const std::string kro = dir / "grid.kro";
        WriteKro(kro, test.Width, test.Height, 8, PatternPixels(test.Width, test.Height, 8));
        ASSERT_EQ(Cli({"preview", kro, "--size", test.Size, "--output", dir / "plain.png"}).ExitCode, 0);
        const TProgramRun run = Cli({"preview", kro, "--size", test.Size, "--grid", test.Grid, "--overlap", test.Overlap});
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const TReadImage plain = ReadPngImage(dir / "plain.png");
        const TReadImage grid = ReadPngImage(dir / "grid_preview.png");
        ASSERT_EQ(grid.Width, plain.Width);
        ASSERT_EQ(grid.Height, plain.Height);
        for (std::uint32_t y = 0; y < grid.Height; ++y)
            for (std::uint32_t x = 0; x < grid.Width; ++x) {
                const std::uint8_t* was = plain.Raw.data() + (y * plain.Width + x) * 3;
                const std::uint8_t* now = grid.Raw.data() + (y * grid.Width + x) * 3;
                const bool line = test.Columns.count(x) || test.Rows.count(y);
                // Integer division makes runs of three: y = 0 to 2 is inked, 3 to 5 is left, 6 to
                // 8 is inked again. The runs count from the picture's edge, not from the tile, so
                // column 218 at y = 4 keeps its colour unless a row line crosses it.
                const bool dash = (test.FileColumns.count(x) && y / 3 % 2 == 0) || (test.FileRows.count(y) && x / 3 % 2 == 0);
                if (line || dash) {
                    const unsigned luma = (299u * was[0] + 587u * was[1] + 114u * was[2]) / 1000u;
                    // Dashes take their ink by the same rule as the solid lines, so the two differ
                    // just in where they lie.
                    const std::uint8_t ink = luma < 128 ? 255 : 0;
                    ASSERT_TRUE(now[0] == ink && now[1] == ink && now[2] == ink) << "line pixel " << x << ", " << y;
                } else {
                    ASSERT_TRUE(std::equal(now, now + 3, was)) << "pixel " << x << ", " << y << " changed";
                }
            }
    }
}

// The overlap is the tiler's: less than the tile, and only with a grid.
TEST(CliPreview, AnOverlapTheTilerRefusesIsWrongUsage)
{
    TTempDir dir;
    const std::string kro = dir / "u.kro";
    WriteKro(kro, 40, 30, 8, PatternPixels(40, 30, 8));
    // The overlap must be less than both sides of the tile: 10 is below the width of 20 but equals
    // the height, and is refused. The 5000 is refused even though one such tile holds the whole 40
    // x 30 image and no neighbour exists to overlap.
    const std::vector<std::vector<std::string>> usages = {
        {"preview", kro, "--grid", "20x10", "--overlap", "10"},
        {"preview", kro, "--grid", "20x10", "--overlap", "20"},
        {"preview", kro, "--grid", "5000x5000", "--overlap", "5000"},
        {"preview", kro, "--grid", "20x10", "--overlap", "-1"},
        {"preview", kro, "--grid", "20x10", "--overlap", "x"},
        {"preview", kro, "--overlap", "4"},
    };
    for (const auto& args : usages) {
        const TProgramRun run = Cli(args);
        EXPECT_EQ(run.ExitCode, 2) << args.back();
        EXPECT_NE(run.Err.find("--overlap"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    // The limit goes by the tile size as given, not cut to the image, so 4999 passes on a 40 x 30
    // picture. This run accounts for the one u_preview.png expected below.
    EXPECT_EQ(Cli({"preview", kro, "--grid", "5000x5000", "--overlap", "4999"}).ExitCode, 0);  // one tile of the image
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"u.kro", "u_preview.png"}));
}

TEST(CliPreview, RefusalsNameTheFileAndLeaveNoPng)
{
    TTempDir dir;
    // Not a KRO image.
    WriteAll(dir / "text.kro", std::vector<std::uint8_t>(40, 'x'));
    TProgramRun run = Cli({"preview", dir / "text.kro"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Err, "tessaran-cli: Header error! \"" + dir / "text.kro" + "\" does not start with \"KRO\"\n");
    EXPECT_EQ(run.Out, "");

    // Cut short: 3 of its 8 rows missing.
    WriteKro(dir / "cut.kro", 4, 8, 16, PatternPixels(4, 5, 16));
    // At 16 bits a pixel takes 8 bytes, so the file holds 4 x 5 x 8 = 160 of the 256 bytes of
    // pixels its header calls for. The message counts the gap in rows: 8 - 5 = 3.
    run = Cli({"preview", dir / "cut.kro"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Err, "tessaran-cli: The KRO file \"" + dir / "cut.kro" +
                           "\" holds fewer pixels than its header says (4 x 8): 3 of its 8 rows are missing\n");
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"text.kro", "cut.kro"}));

    WriteKro(dir / "img.kro", 4, 4, 8, PatternPixels(4, 4, 8));
    // An ASSERT that fails in here leaves just the lambda; the check of the folder after the call
    // still runs.
    OnSmallDisk(64 * 1024, [&](const std::string& folder) {
        // A folder that takes no file, whoever runs the test: a read-only disk.
        const std::string readOnly = folder + "/read-only";
        fs::create_directory(readOnly);
        // Root passes over permission bits but not over a read-only mount, so this refuses writes
        // where a chmod might not. The folder must exist first as the mount point, and mounting
        // needs the right to do so.
        ASSERT_EQ(::mount("tessaran-ro", readOnly.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
        const TProgramRun unwritable = Cli({"preview", dir / "img.kro", "--output", readOnly + "/p.png"});
        EXPECT_EQ(unwritable.ExitCode, 1);
        EXPECT_NE(unwritable.Err.find("\"" + readOnly + "/p.png\": Read-only file system"), std::string::npos)
            << unwritable.Err;
        EXPECT_EQ(unwritable.Out, "");
        EXPECT_TRUE(fs::is_empty(readOnly));

        // A full disk: the earlier preview stays as it was, and no hidden file.
        fs::create_symlink(dir / "img.kro", folder + "/img.kro");
        // The image is reached through a link, so its pixels take no room on the small disk. The
        // preview belongs beside the link, not beside the file it points to.
        const std::string png = folder + "/img_preview.png";
        const std::vector<std::uint8_t> earlier(30, 0xEE);
        WriteAll(png, earlier);
        // The earlier preview has to be written before this, as afterwards there is no room for
        // it.
        FillDiskLeaving(folder, 0);
        const TProgramRun full = Cli({"preview", folder + "/img.kro"});
        EXPECT_EQ(full.ExitCode, 1);
        EXPECT_NE(full.Err.find("\"" + png + "\": No space left on device"), std::string::npos) << full.Err;
        EXPECT_EQ(full.Out, "");
        // Opening the old preview for writing would cut it to nothing before the full disk showed.
        // The 30 bytes of 0xEE survive if the new picture takes the name just once it is complete.
        EXPECT_EQ(ReadAll(png), earlier);
        EXPECT_EQ(NamesBut(folder, "read-only"), (std::set<std::string>{"img.kro", "img_preview.png"}));
    });
    // There is no img_preview.png here, so the run through the link did not write beside the
    // link's target either.
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"text.kro", "cut.kro", "img.kro"}));
}

TEST(CliPreview, WrongOptionValuesAreUsageErrors)
{
    TTempDir dir;
    const std::string kro = dir / "u.kro";
    WriteKro(kro, 4, 4, 8, PatternPixels(4, 4, 8));
    // 0 and 8193 lie just outside the sizes taken; 8192 is accepted in the test of the aspect
    // above. The long number does not fit in 64 bits, so it must be refused rather than wrapped
    // into some valid size.
    const std::vector<std::vector<std::string>> usages = {
        {"preview"},
        {"preview", kro, "--size", "0"},
        {"preview", kro, "--size", "8193"},
        {"preview", kro, "--size", "-5"},
        {"preview", kro, "--size", "abc"},
        {"preview", kro, "--size", "99999999999999999999"},
        {"preview", kro, "--size"},
        {"preview", kro, "--grid", "0x4"},
        {"preview", kro, "--grid", "4x65536"},
        {"preview", kro, "--grid", "4"},
        {"preview", kro, "--grid", "axb"},
        {"preview", kro, "--output", kro},  // would replace the image
        {"preview", kro, "--loud"},
        {"preview", kro, kro, "--output", dir / "one.png"},             // one PNG for two images
        {"preview", kro, "--output", dir / "one.png", "--output-dir", dir.Path().string()},
        {"preview", kro, "--output-dir", dir / "missing"},
    };
    for (const auto& args : usages) {
        const TProgramRun run = Cli(args);
        // Status 2 marks a wrong command line, as opposed to 1 for a file that could not be read
        // or written.
        EXPECT_EQ(run.ExitCode, 2) << args.back();
        EXPECT_FALSE(run.Err.empty()) << args.back();
        EXPECT_EQ(run.Out, "") << args.back();
    }
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"u.kro"}));
    // 20 bytes of header and 4 x 4 pixels of four one-byte samples make 84. The run with the image
    // as its own --output must not have cut or replaced it.
    EXPECT_EQ(ReadAll(kro).size(), 20u + 4 * 4 * 4);
}

// The refusals of --output name the kind of picture it would replace.
TEST(CliPreview, AnOutputThatWouldReplaceThePictureNamesItsKind)
{
    TTempDir dir;
    // A copy, because the picture is named as its own output below: were the refusal to fail, the
    // shared test data would be overwritten.
    fs::copy_file(std::string(TESSARAN_TEST_DATA) + "/psd/real/webtoon-psd/original.psb", dir / "face.psb");
    // A RAW file has its size in its name: 3X2 at three bytes a pixel calls for these 18 bytes.
    WriteAll(dir / "grey_3X2.raw", std::vector<std::uint8_t>(3 * 2 * 3, 0x80));
    WriteKro(dir / "u.kro", 4, 4, 8, PatternPixels(4, 4, 8));
    // Just the first entry spells out std::pair; the list takes its element type from it and the
    // others convert.
    for (const auto& [name, kind] : {std::pair{"face.psb", "PSB"}, {"grey_3X2.raw", "RAW"}, {"u.kro", "KRO"}}) {
        const std::vector<std::uint8_t> before = ReadAll(dir / name);
        const TProgramRun run = Cli({"preview", dir / name, "--output", dir / name});
        EXPECT_EQ(run.ExitCode, 2) << name;
        EXPECT_EQ(run.Err, std::string("tessaran-cli: the preview would replace the ") + kind + " file \"" + dir / name +
                               "\"; give another --output\n");
        // The message alone does not prove that the file was spared, so its bytes are compared
        // with those read before the run.
        EXPECT_EQ(ReadAll(dir / name), before) << name;
    }
    // Both inputs are good pictures, so the refusal comes from the single --output name; the check
    // of the folder below shows that no one.png was begun.
    const TProgramRun two = Cli({"preview", dir / "face.psb", dir / "u.kro", "--output", dir / "one.png"});
    EXPECT_EQ(two.ExitCode, 2);
    EXPECT_EQ(two.Err, "tessaran-cli: --output names the PNG of one picture; use --output-dir for several\n");
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"face.psb", "grey_3X2.raw", "u.kro"}));
}

// A desktop that hands over a file:// URI instead of a path gets its
// preview all the same; a file whose very name looks like a URI is taken as
// it is.
TEST(CliPreview, TakesAFileUriForAPath)
{
    TTempDir dir;
    WriteKro(dir / "my scan%.kro", 3, 2, 8, PatternPixels(3, 2, 8));
    // %20 stands for the blank and %25 for the percent sign itself, so the URI names "my
    // scan%.kro". The percent sign in the real name shows that decoding happens once.
    const std::string uri = "file://" + (dir.Path() / "my%20scan%25.kro").string();
    const TProgramRun run = Cli({"preview", uri, "--output", "file://" + (dir.Path() / "out%20put.png").string()});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // The --output URI is decoded as well, and the printed name is the plain path, not the URI.
    EXPECT_EQ(run.Out, dir / "out put.png" + "\n");
    EXPECT_EQ(ReadPngImage(dir / "out put.png").Width, 3u);
}

// Several KRO files: each gets its picture, in --output-dir when given; one
// that is refused is reported and the others are still done.
TEST(CliPreview, SeveralFilesEachGetTheirPictureAndARefusalStopsNoOther)
{
    TTempDir dir;
    // A second folder, so that a picture written beside its input cannot be taken for one written
    // to --output-dir.
    TTempDir out;
    WriteKro(dir / "a [1].kro", 3, 2, 8, PatternPixels(3, 2, 8));
    WriteKro(dir / "b $x.kro", 2, 5, 16, PatternPixels(2, 5, 16));
    const std::string text = "not a KRO file, only text";
    WriteAll(dir / "not.kro", std::vector<std::uint8_t>(text.begin(), text.end()));
    // The file that is refused stands between two good ones, so the last picture proves that the
    // run went on after the failure.
    const TProgramRun run =
        Cli({"preview", dir / "a [1].kro", dir / "not.kro", dir / "b $x.kro", "--output-dir", out.Path().string()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("not.kro"), std::string::npos) << run.Err;
    // The names come in the order of the inputs, with no line for the refused file.
    EXPECT_EQ(run.Out, out / "a [1]_preview.png" + "\n" + out / "b $x_preview.png" + "\n");
    EXPECT_EQ(FolderNames(out.Path()), (std::set<std::string>{"a [1]_preview.png", "b $x_preview.png"}));
    // The images are 3 x 2 and 2 x 5, so these two checks also show that each picture went under
    // its own name.
    EXPECT_EQ(ReadPngImage(out / "a [1]_preview.png").Width, 3u);
    EXPECT_EQ(ReadPngImage(out / "b $x_preview.png").Height, 5u);
    // Nothing was written beside the inputs.
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"a [1].kro", "b $x.kro", "not.kro"}));
}
