// "Tile" in the window: its refusals, runs, and the controls read while a
// run goes on.
#include "gui_harness.hpp"

#include "small_disk.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;

namespace {

// Exercises tiling through the window: refused input, finished runs, failures and changes made
// while a run is under way. TTileFixture opens the full layout and its Tile method enters a size,
// clicks and returns after the run. Anything meant to happen during a run is therefore registered
// with WhenTrue beforehand, triggered by the status text or by a tile reaching its full size.
// Results are read from the messages, the error reports, the status text and the exact set of
// names in the folder, where each tile's name carries its real size and its column and row.
std::uint64_t SizeOr0(const std::string& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // On failure size holds the largest value of its type, not 0, so it must not be passed on. A
    // tile not yet created then counts as empty, and a condition waiting for a full size simply
    // stays false.
    return error ? 0 : size;
}

struct TTileFixture : TFormFixture {
    TTileFixture()
    {
        Form().Button3.clicked();  // the full layout, with "Split image"
        PumpUntil([&] { return Form().ClientHeight() == 440; });
        OnMessage = [this](const std::string&) { BusyAtMessage.push_back(Form().IsBusy()); };
    }
    void Tile(const std::string& width, const std::string& height)
    {
        Form().edtTX.set_text(width);
        Form().edtTY.set_text(height);
        Form().BtnTile.clicked();
        Pump();
    }
    std::vector<bool> BusyAtMessage;
};

} // namespace

TEST(TileButton, RefusesBeforeTheBusyStateAndWritesNothing)
{
    TTempDir dir;
    TTileFixture fixture;
    TForm1& form = fixture.Form();

    form.BtnTile.clicked();  // no file chosen yet
    EXPECT_EQ(fixture.MessageTexts(), std::vector<std::string>{"File not found or bad file!"});

    const std::string bad = dir / "bad.kro";
    // A header alone, with 12 where the accepted images here have 8 or 16. The click answers as it
    // does when no file is chosen.
    WriteAll(bad, KroHeaderBytes(4, 4, 12));
    fixture.ChooseKro(bad);
    // Cleared after the file is chosen, so that the list holds just what the click brings up.
    fixture.Messages.clear();
    form.BtnTile.clicked();
    EXPECT_EQ(fixture.MessageTexts(), std::vector<std::string>{"File not found or bad file!"});

    const std::string kro = dir / "img.kro";
    WriteKro(kro, 4, 4, 8, PatternPixels(4, 4, 8));
    fixture.ChooseKro(kro);
    // Without an accepted header the clicks below would be refused for the file and never reach
    // the size checks.
    ASSERT_TRUE(form.FHeaderOk);
    fixture.Messages.clear();
    // Each row has one bad value beside a good 2, so the message must name the right field. Zero,
    // an empty text and numbers above 65535 are all refused.
    const std::pair<std::pair<const char*, const char*>, const char*> sizes[] = {
        {{"0", "2"}, "Tile width must be a number from 1 to 65535!"},
        {{"", "2"}, "Tile width must be a number from 1 to 65535!"},
        {{"70000", "2"}, "Tile width must be a number from 1 to 65535!"},
        {{"2", "99999"}, "Tile height must be a number from 1 to 65535!"},
        {{"2", "0"}, "Tile height must be a number from 1 to 65535!"},
    };
    for (const auto& [size, message] : sizes) {
        fixture.Messages.clear();
        fixture.Tile(size.first, size.second);
        EXPECT_EQ(fixture.MessageTexts(), std::vector<std::string>{message}) << size.first << "x" << size.second;
    }
    // The file was deleted after it was accepted.
    fs::remove(kro);
    fixture.Messages.clear();
    fixture.Tile("2", "2");
    EXPECT_EQ(fixture.MessageTexts(), std::vector<std::string>{"File not found or bad file!"});

    // Covers every refusal above, since this list was kept while Messages was cleared.
    for (bool busy : fixture.BusyAtMessage) EXPECT_FALSE(busy);
    // Cleared when img.kro was chosen (the refusal told of bad.kro), and
    // untouched since.
    EXPECT_EQ(form.StatusText(), "");
    // img.kro was removed by the test itself, so bad.kro alone means that no tile was written.
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"bad.kro"});
    EXPECT_TRUE(form.BtnTile.get_sensitive());
}

TEST(TileButton, WritesTheTilesOfTheAcceptedImage)
{
    TTempDir dir;
    // Quotes, a dollar sign, brackets, spaces and %d would be altered by a shell or by a printf
    // format; the tile names must carry them unchanged.
    const std::string kro = dir / "scan 'a' $b [1] %d.kro";
    const auto pixels = PatternPixels(5, 3, 16);
    WriteKro(kro, 5, 3, 16, pixels);
    const auto whole = ExpectedRaw(pixels, 16);
    TTileFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);

    // 5 x 3 in tiles of 3 x 2 gives columns of 3 and 2 and rows of 2 and 1, so the last tile is 2
    // x 1 and is named so.
    fixture.Tile("3", "2");
    EXPECT_TRUE(fixture.Messages.empty());
    EXPECT_EQ(form.StatusText(), "Tiling completed (X = 2 / Y = 2)");
    EXPECT_FALSE(form.IsBusy());
    EXPECT_TRUE(form.BtnTile.get_sensitive());
    const std::string stem = dir / "scan 'a' $b [1] %d";
    // Row 2, column 2: the image's pixels (3..4, 2), 6 bytes each.
    std::vector<std::uint8_t> corner(whole.begin() + (2 * 5 + 3) * 6, whole.begin() + (2 * 5 + 5) * 6);
    EXPECT_EQ(ReadAll(stem + "_2X1_x2y2.raw"), corner);
    // Four tiles and the input file.
    EXPECT_EQ(FolderNames(dir.Path()).size(), 5u);

    // A tile larger than the image: one tile, the tile size cut down to it.
    fixture.Tile("10000", "10000");
    EXPECT_EQ(form.StatusText(), "Tiling completed (X = 1 / Y = 1)");
    EXPECT_EQ(ReadAll(stem + "_5X3_x1y1.raw"), whole);
    // The size is part of the name, so this tile is added to the four earlier ones instead of
    // replacing one.
    EXPECT_EQ(FolderNames(dir.Path()).size(), 6u);
}

TEST(TileButton, PsdRunStaysResponsiveAndReportsConversionsThatFailed)
{
    TTempDir dir;
    const std::string kro = dir / "p.kro";
    // Tiles of 18 MB: each takes many blocks of rows to write as PSD.
    WriteSparseKro(kro, 6000, 2000, 8, 6000ULL * 2000 * 4);
    TTileFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    form.rb2.set_active(true);

    // Each tile's conversion is shown; the moment the first one is, an event
    // is put in the queue, and the window handles it while that tile is
    // written, busy.
    const std::string firstConversion = "Converting X=1 Y=1 to PSD (could take long time)";
    std::vector<std::string> conversions;
    bool handledWhileConverting = false;
    sigc::connection watch = form.Panel4Caption.property_label().signal_changed().connect([&] {
        const std::string status = form.StatusText();
        if (status.rfind("Converting", 0) != 0) return;
        conversions.push_back(status);
        if (status != firstConversion) return;
        Glib::signal_idle().connect_once([&] {
            handledWhileConverting =
                form.IsBusy() && !form.BtnTile.get_sensitive() && form.StatusText() == firstConversion;
        });
    });
    fixture.Tile("3000", "2000");
    watch.disconnect();
    EXPECT_TRUE(handledWhileConverting);
    EXPECT_EQ(conversions, (std::vector<std::string>{firstConversion,
                                                     "Converting X=2 Y=1 to PSD (could take long time)"}));
    EXPECT_EQ(form.StatusText(), "Tiling completed (X = 2 / Y = 1)");
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"p.kro", "p_3000X2000_x1y1.psd", "p_3000X2000_x2y1.psd"}));
}

TEST(TileButton, FullDiskUnderOnePsdKeepsItsRawTileAndAnEarlierPsd)
{
    const std::string disk = WrapperSmallDisk();
    if (disk.empty()) GTEST_SKIP() << "needs the small disk of support/on_small_disk.sh (ctest runs it as gui_tests_full_disk)";
    TTempDir dir(disk);
    RemoveFiller(dir.Path());
    const std::string kro = dir / "p.kro";
    // Samples RLE cannot pack, tiles of 4096 x 2: x1y1 takes 7 pages of 4 KiB
    // as PSD, x1y2 3 as RAW and 4 as PSD.
    WriteKro(kro, 4096, 3, 8, TestImage(4096, 3, 4));
    const std::vector<std::uint8_t> earlier = {'8', 'B', 'P', 'S', 0, 1};
    WriteAll(dir / "p_4096X1_x1y2.psd", earlier);
    TTileFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    form.rb2.set_active(true);
    // The earlier tile carries no time of the source: replaced when asked.
    fixture.EditedAnswers.push_back(TForm1::TEditedChoice::Replace);

    // Room for x1y1 as PSD and x1y2 as RAW only: x1y2 stays a RAW tile,
    // read again from the KRO file, and the window says so.
    FillDiskLeaving(dir.Path(), 10 * 4096);
    fixture.Tile("4096", "2");
    ASSERT_EQ(fixture.Messages.size(), 1u);
    EXPECT_EQ(fixture.Messages[0].Text, "1 tile could not be converted to PSD and was kept as RAW:\n"
                                        "X=1 Y=2: Unable to write to file \"" +
                                            dir / "p_4096X1_x1y2.psd\": No space left on device");
    EXPECT_EQ(form.StatusText(), "Tiling completed, 1 tile not converted to PSD (X = 1 / Y = 2)");
    EXPECT_EQ(SizeOr0(dir / "p_4096X1_x1y2.raw"), 4096u * 3);
    EXPECT_EQ(ReadAll(dir / "p_4096X1_x1y2.psd"), earlier);
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::set<std::string>{"p.kro", "p_4096X2_x1y1.psd", "p_4096X1_x1y2.raw", "p_4096X1_x1y2.psd"}));
    EXPECT_FALSE(form.IsBusy());
    RemoveFiller(dir.Path());
}

TEST(TileButton, SwitchingFromRawToPsdDuringARunConvertsTheLaterTiles)
{
    TTempDir dir;
    const std::string kro = dir / "sw.kro";
    // 2048 x 2048 pixels of 8 bits: two blocks of 8 MiB, one tile row each.
    WriteSparseKro(kro, 2048, 2048, 8, 2048ULL * 2048 * 4);
    TTileFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    // The run has to start as RAW for the switch below to mean anything.
    ASSERT_TRUE(form.rb1.get_active());

    const std::uint64_t fullTile = 1024 * 1024 * 3;
    // x2y1 is the last tile of the first row. At 1024 * 1024 * 3 = 3,145,728 bytes that row is
    // written, so the switch takes effect from the second row on.
    WhenTrue([&] { return SizeOr0(dir / "sw_1024X1024_x2y1.raw") == fullTile; },
             [&] { form.rb2.set_active(true); });
    fixture.Tile("1024", "1024");
    EXPECT_TRUE(fixture.Messages.empty()) << fixture.Messages[0].Text;
    EXPECT_EQ(form.StatusText(), "Tiling completed (X = 2 / Y = 2)");
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"sw.kro", "sw_1024X1024_x1y1.raw", "sw_1024X1024_x2y1.raw",
                                                   "sw_1024X1024_x1y2.psd", "sw_1024X1024_x2y2.psd"}));
}

TEST(TileButton, UnexpectedErrorIsShownAndEndsTheBusyState)
{
    TTempDir dir;
    const std::string kro = dir / "e.kro";
    WriteKro(kro, 4, 4, 8, PatternPixels(4, 4, 8));
    // A folder with the name of the fourth and last tile (4 x 4 in tiles of 2 x 2) makes creating
    // that file fail, after the other three could be written.
    fs::create_directory(dir / "e_2X2_x2y2.raw");
    TTileFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    fixture.Tile("2", "2");
    // Arrives as an error report, unlike the refusals and failed PSD conversions, which come as
    // messages.
    EXPECT_EQ(fixture.ErrorReports,
              std::vector<std::string>{"Unable to create file \"" + dir / "e_2X2_x2y2.raw" + "\": Is a directory"});
    EXPECT_EQ(form.StatusText(), "Tiling failed");
    EXPECT_FALSE(form.IsBusy());
    EXPECT_TRUE(form.BtnTile.get_sensitive());
    EXPECT_TRUE(form.SpeedButton1.get_sensitive());
    // The tiles finished before the failure stay (x1y2 was finished before
    // x2y2 was needed); the folder in the way is untouched.
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"e.kro", "e_2X2_x1y1.raw", "e_2X2_x2y1.raw", "e_2X2_x1y2.raw",
                                                   "e_2X2_x2y2.raw"}));
}

TEST(TileButton, ClosingTheWindowStopsTheRunAtItsNextBlock)
{
    TTempDir dir;
    const std::string kro = dir / "c.kro";
    // Four blocks of 8 MiB, one tile row each.
    WriteSparseKro(kro, 2048, 4096, 8, 2048ULL * 4096 * 4);
    TTileFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    // Fires when the second of four tile rows has its full 6,291,456 bytes. No answer is queued
    // for the question, and the fixture then lets the window quit.
    WhenTrue([&] { return SizeOr0(dir / "c_2048X1024_x1y2.raw") == 2048 * 1024 * 3; }, [&] { form.close(); });
    fixture.Tile("2048", "1024");
    // The form object outlives its window being closed, so its status can still be read.
    EXPECT_EQ(form.StatusText(), "Stopped: 2 finished tiles kept, the tile row in progress removed");
    EXPECT_EQ(fixture.QuitQuestions,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Stop the running tiling and quit?",
                   "The tiles finished so far will be kept, those of the tile row in progress removed."}}));
    EXPECT_FALSE(form.get_visible());
    // Rows three and four are missing altogether: the unfinished row was removed and the run went
    // no further.
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"c.kro", "c_2048X1024_x1y1.raw", "c_2048X1024_x1y2.raw"}));
}
