// "Merge" in the window: the tiles come from OpenDialog2, the grid from
// "Num of images"; the KRO state stays as it was.
#include "tile_sets.hpp"
#include "gui_harness.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The KRO state a merge must leave alone.
struct TKroState {
    // The snapshot holds copies, not references, so it still shows the old state after a merge has
    // run.
    std::string InFile;
    bool HeaderOk;
    std::uint32_t Width, Height, Bits;
    // Compares member by member, so one EXPECT_EQ covers the file name, the verdict and the three
    // header values.
    bool operator==(const TKroState&) const = default;
};

// Reads the fields directly and not the labels, so a change that never reached the Info panel is
// still caught.
TKroState KroStateOf(const TForm1& form)
{
    return {form.FInFile, form.FHeaderOk, form.FHeader.Width, form.FHeader.Height, form.FHeader.Bits};
}

// set_text sends no key events, so the filter that works while typing plays no part and any text
// can be put in.
void SetGrid(TForm1& form, const char* x, const char* y)
{
    form.edtAX.set_text(x);
    form.edtAY.set_text(y);
}

// Whether the GTK filter made from `filter` shows a file called `name`.
bool Shows(const TOpenDialog::TFilter& filter, const char* name)
{
    // gobj() only lends its pointer, so gtkFilter has to stay alive until the call below returns.
    const auto gtkFilter = TOpenDialog::MakeGtkFilter(filter);
    GtkFileFilterInfo info{};
    // GTK skips a rule that needs a field not named in `contains`. Only rules that work on the
    // display name can match here; one that needs a MIME type would not.
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(gtkFilter->gobj(), &info);
}

} // namespace

TEST(MergeButton, TheTileChooserShowsRawPhotoshopOrTiffTilesOrAllTogether)
{
    TFormFixture fixture;
    const auto& filters = fixture.Form().OpenDialog2.Filters;
    // An ASSERT, because the lines below index up to filters[3].
    ASSERT_EQ(filters.size(), 4u);
    EXPECT_EQ(filters[0].Name, "Raw Images");
    EXPECT_EQ(filters[1].Name, "Photoshop Images");
    EXPECT_EQ(filters[2].Name, "TIFF Images");
    // The chooser opens on the filter that shows the tiles of any tiling,
    // and its title says what it asks for; so does the KRO chooser's.
    EXPECT_EQ(filters.at(fixture.Form().OpenDialog2.ShownFilter).Name, "Tiles (RAW, PSD/PSB, TIFF)");
    EXPECT_EQ(fixture.Form().OpenDialog2.Title, "Choose the tiles to merge");
    EXPECT_EQ(fixture.Form().OpenDialog1.Title, "Choose a picture");
    const char* const names[] = {"a_1X1_x1y1.raw", "b_1X1_x1y1.RAW", "c_1X1_x1y1.psd", "d_1X1_x1y1.PSB",
                                 "e.kro", "f_1X1_x1y1.tif", "g.raw.txt", "h_1X1_x1y1_o2.TIFF", "i.tiff.bak"};
    // The three arrays run parallel to `names`. The upper-case endings must match too, while
    // "g.raw.txt" and "i.tiff.bak" must not: the ending counts, not a part in the middle.
    const bool raw[] = {true, true, false, false, false, false, false, false, false};
    const bool photoshop[] = {false, false, true, true, false, false, false, false, false};
    const bool tiff[] = {false, false, false, false, false, true, false, true, false};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(Shows(filters[0], names[i]), raw[i]) << names[i];
        EXPECT_EQ(Shows(filters[1], names[i]), photoshop[i]) << names[i];
        EXPECT_EQ(Shows(filters[2], names[i]), tiff[i]) << names[i];
        // The fourth filter must show exactly the union of the other three, so "e.kro" appears in
        // none of them.
        EXPECT_EQ(Shows(filters[3], names[i]), raw[i] || photoshop[i] || tiff[i]) << names[i];
    }
}

TEST(MergeButton, MergesTheChosenTilesAndLeavesTheKroStateAlone)
{
    // Declared before the fixture and therefore destroyed after it: the window is gone before its
    // folder is.
    TTempDir dir;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    const std::string kro = dir / "image.kro";
    WriteKro(kro, 3, 2, 16, PatternPixels(3, 2, 16));
    fixture.ChooseKro(kro);
    const TKroState kroState = KroStateOf(form);
    ASSERT_TRUE(kroState.HeaderOk);
    ASSERT_EQ(kroState.Bits, 16u);

    // 250 x 120 in steps of 100 x 100 needs 3 columns and 2 rows, the last ones 50 wide and 20
    // high. That gives the six files for the 3 x 2 grid below.
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    // Handed over in reverse, so the merge passes only if it does not rely on the order in which
    // the tiles were chosen.
    fixture.TileChoices.push_back(std::vector<std::string>(tiles.Files.rbegin(), tiles.Files.rend()));
    SetGrid(form, "3", "2");
    form.BtnMerge.clicked();

    EXPECT_TRUE(fixture.Messages.empty());
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(fixture.ErrorReports.empty()) << fixture.ErrorReports.front();
    EXPECT_EQ(FirstDifference(ReadAll(dir / "scan_250X120.raw"), tiles.Whole), "");
    EXPECT_EQ(form.StatusText(), "Merge completed: scan_250X120.raw");
    EXPECT_FALSE(form.IsBusy());
    EXPECT_TRUE(form.BtnMerge.get_sensitive());
    EXPECT_EQ(KroStateOf(form), kroState);
    EXPECT_EQ(form.edtAX.get_text(), "3");
}

TEST(MergeButton, PsdTilesMergeWithoutAKroFile)
{
    TTempDir dir;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    const TKroState before = KroStateOf(form);
    const TTileSet tiles = WritePsdTiles(dir / "scan", 30, 20, 20, 20, 16);
    const std::vector<std::string>& psds = tiles.Files;
    fixture.TileChoices.push_back(psds);
    // 30 pixels in steps of 20 make two columns, the second 10 wide; a height of 20 makes one row.
    SetGrid(form, "2", "1");
    form.BtnMerge.clicked();

    EXPECT_TRUE(fixture.ErrorReports.empty()) << fixture.ErrorReports.front();
    EXPECT_EQ(FirstDifference(ReadAll(dir / "scan_30X20.raw"), tiles.Whole), "");
    EXPECT_EQ(form.StatusText(), "Merge completed: scan_30X20.raw");
    EXPECT_EQ(KroStateOf(form), before);
    // Comparing the whole folder also catches a temporary file left beside the result.
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::set<std::string>{"scan_20X20_x1y1.psd", "scan_10X20_x2y1.psd", "scan_30X20.raw"}));
}

TEST(MergeButton, CountMessagesComeBeforeTheBusyStateAndTouchNothing)
{
    TTempDir dir;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    const auto before = FolderNames(dir.Path());
    // Starts as true, so the first case fails if the hook is never called.
    bool busyDuringMessage = true;
    fixture.OnMessage = [&](const std::string&) { busyDuringMessage = form.IsBusy() || !form.BtnMerge.get_sensitive(); };
    struct Case {
        const char* x;
        const char* y;
        std::size_t files;
        std::string message;
    };
    // A grid of 3 x 2 wants 6 files, so 5 are too few and 7 too many; 0 x 2 wants none, so 6 are
    // too many. With 70000 x 1 the 6 files would also be too few, so its message shows that the
    // range is checked before the count.
    const Case cases[] = {
        {"3", "2", 5, "One or more files are missing"},
        {"3", "2", 7, "Too many files selected"},
        {"0", "2", 6, "Too many files selected"},
        {"70000", "1", 6, "Num of images must be between 0 and 65535"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> files = tiles.Files;
        // Cuts the list to 5, leaves it at 6, or fills it up to 7 by repeating the first tile.
        files.resize(c.files, tiles.Files[0]);
        fixture.TileChoices.push_back(files);
        fixture.Messages.clear();
        SetGrid(form, c.x, c.y);
        form.BtnMerge.clicked();
        EXPECT_EQ(fixture.MessageTexts(), std::vector<std::string>{c.message}) << c.x << "x" << c.y;
        EXPECT_FALSE(busyDuringMessage) << c.message;
        // The message box keeps its fixed text; the status line says what was asked.
        EXPECT_EQ(form.StatusText(), std::to_string(c.files) + " files chosen for a grid of " + c.x + " x " + c.y);
    }
    // A cancelled dialog: nothing at all.
    fixture.Messages.clear();
    // The cases above have used up their queued choices, so this click gets no files.
    form.BtnMerge.clicked();
    EXPECT_TRUE(fixture.Messages.empty());
    EXPECT_EQ(FolderNames(dir.Path()), before);
}

TEST(MergeButton, FailuresAreShownAndTheBusyStateEnds)
{
    TTempDir dir;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    const TTileSet tiles = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    SetGrid(form, "3", "2");

    // An expected failure: message box while busy, with its status text.
    bool busyDuringMessage = false;
    fixture.OnMessage = [&](const std::string&) { busyDuringMessage = form.IsBusy(); };
    // Five bytes are fewer than the pixels of even the smallest tile, 50 x 20 = 1,000, so no
    // sample size can fit.
    fs::resize_file(tiles.Files[0], 5);
    fixture.TileChoices.push_back(tiles.Files);
    form.BtnMerge.clicked();
    ASSERT_EQ(fixture.Messages.size(), 1u);
    EXPECT_EQ(fixture.Messages[0].Text, "Unable to find the bits per channel");
    // The status is already set when the box opens, the reverse of a refused KRO header, where the
    // box comes first.
    EXPECT_EQ(fixture.Messages[0].StatusAtThatTime, "Unable to merge images");
    EXPECT_TRUE(busyDuringMessage);
    EXPECT_FALSE(form.IsBusy());
    EXPECT_FALSE(fs::exists(dir / "scan_250X120.raw"));

    // A file error: reported with its own text; nothing left; not busy.
    fs::remove(tiles.Files[0]);
    // Still six paths for six places, so the count check passes and the failure comes only when
    // the file is opened.
    fixture.TileChoices.push_back(tiles.Files);
    form.BtnMerge.clicked();
    ASSERT_EQ(fixture.ErrorReports.size(), 1u);
    EXPECT_EQ(fixture.ErrorReports[0], "Unable to open file \"" + tiles.Files[0] + "\": No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "scan_250X120.raw"));
    EXPECT_FALSE(form.IsBusy());
    EXPECT_TRUE(form.BtnMerge.get_sensitive());
    EXPECT_EQ(form.StatusText(), "Unable to merge images");
}

// Closing the window during a merge stops it; what it made is removed.
TEST(MergeButton, ClosingTheWindowStopsTheMergeAndCleansUp)
{
    TTempDir dir;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    const TTileSet tiles = WritePsdTiles(dir / "scan", 30, 20, 20, 20, 8);
    const std::vector<std::string>& psds = tiles.Files;
    const auto before = FolderNames(dir.Path());
    fixture.TileChoices.push_back(psds);
    SetGrid(form, "2", "1");
    // The window is closed at the merge's first turn for events, as the
    // first Photoshop tile is opened.
    Glib::signal_idle().connect_once([&] { form.close(); });
    // The merge handles events inside this call, so the idle handler above runs before clicked()
    // returns and the checks can follow at once.
    form.BtnMerge.clicked();
    EXPECT_FALSE(form.get_visible());
    EXPECT_FALSE(form.IsBusy());
    EXPECT_EQ(fixture.QuitQuestions,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Stop the running merge and quit?",
                   "The incomplete merged file will be removed; the tiles stay."}}));
    EXPECT_EQ(FolderNames(dir.Path()), before);
    EXPECT_TRUE(fixture.ErrorReports.empty()) << "a stop asked for is no error: " << fixture.ErrorReports.front();
}

// Overlapping tiles, one brightened: the seams choice beside "Save as"
// decides how they meet, blended by default, cut when "Cut" is chosen.
TEST(MergeButton, TheSeamsChoiceCutsOrBlendsOverlappingTiles)
{
    TTempDir dir;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    const std::uint32_t width = 40, height = 6;
    // Two tiles 20 wide, each reaching 4 pixels past their common edge at x = 20, so both hold x =
    // 16 to 23.
    const TTileSet tiles = WriteOverlappingRawTiles(
        dir / "scan", std::vector<std::uint8_t>(width * height * 3, 100), {width, height, 20, 6, 4, 3},
        [](std::vector<std::uint8_t>& pixels, std::uint32_t, std::uint32_t, std::uint32_t column, std::uint32_t) {
            // Columns count from 1, so this brightens the right tile and the left one stays at
            // 100.
            if (column == 2)
                for (std::uint8_t& sample : pixels) sample = 200;
        });
    const std::string merged = dir / "scan_40X6.raw";
    std::vector<std::vector<std::uint8_t>> lines;
    // Checked before the loop, whose set_active would hide a wrong default.
    ASSERT_EQ(form.cbSeams.get_active_text(), "Blend");
    for (const int choice : {0, 1}) {
        form.cbSeams.set_active(choice);
        fixture.TileChoices.push_back(tiles.Files);
        SetGrid(form, "2", "1");
        form.BtnMerge.clicked();
        EXPECT_TRUE(fixture.Messages.empty());
        EXPECT_EQ(form.StatusText(), "Merge completed: scan_40X6.raw");
        const std::vector<std::uint8_t> pixels = ReadAll(merged);
        // Guards the indexing below; 40 x 6 pixels of 3 samples make 720 bytes.
        ASSERT_EQ(pixels.size(), std::size_t(width) * height * 3);
        lines.emplace_back();
        // Takes the first sample of each pixel in the top row, which is enough because the
        // brightness changes only with x.
        for (std::uint32_t x = 0; x < width; ++x) lines.back().push_back(pixels[x * 3]);
        // Without this the second round could read the file of the first.
        fs::remove(merged);
    }
    // Blended: from 100 to 200 across x = 16 ... 23, the right tile weighing
    // (i + 0.5) / 8; cut: the step at x = 20.
    std::vector<std::uint8_t> blend, cut;
    for (std::uint32_t x = 0; x < width; ++x) {
        // At x = 16 the right tile weighs 0.5 / 8 = 0.0625, which gives 106.25 and so 106; at x =
        // 23 it weighs 0.9375, which gives 194.
        const double right = x < 16 ? 0 : x >= 24 ? 1 : (double(x - 16) + 0.5) / 8;
        // Rounds to the nearest value: x = 19 gives 143.75 and so 144, where a plain cast would
        // give 143.
        blend.push_back(std::uint8_t(std::lround(100 + 100 * right)));
        cut.push_back(x < 20 ? 100 : 200);
    }
    // `lines` follows the order of the loop: entry 0 of the choice blends, entry 1 cuts.
    EXPECT_EQ(lines[0], blend);
    EXPECT_EQ(lines[1], cut);
}
