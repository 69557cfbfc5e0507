// The full layout's output choices: the conversion's "Save as" and the
// output folder; the question when the input's folder takes no file; and
// the grid a tiling leaves under "Num of images".
#include "gui_harness.hpp"

#include "core/file_io.hpp"
#include "image_readers.hpp"
#include "psd_decode.hpp"
#include "test_files.hpp"
#include "tile_sets.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// True only when the x spans and the y spans both cross. The comparisons are strict, so edges that
// merely meet do not count: spans 0 to 25 and 25 to 50 fail at 25 < 25.
bool Overlap(const Gdk::Rectangle& a, const Gdk::Rectangle& b)
{
    return a.get_x() < b.get_x() + b.get_width() && b.get_x() < a.get_x() + a.get_width() &&
           a.get_y() < b.get_y() + b.get_height() && b.get_y() < a.get_y() + a.get_height();
}

// The texts of a combo box's entries, read from its model: choosing them
// would run its handler.
std::vector<std::string> Items(Gtk::ComboBoxText& combo)
{
    // Column 0 of a ComboBoxText's model holds the text. Reading it leaves the active entry alone,
    // which matters for "Other folder...", whose selection opens a question.
    std::vector<std::string> items;
    for (const Gtk::TreeRow& row : combo.get_model()->children()) {
        Glib::ustring text;
        row.get_value(0, text);
        items.push_back(text);
    }
    return items;
}

// The new height arrives through the event loop, so the click alone is not enough: events are
// pumped until the client area is 440 high, and then a little longer before a test measures
// widgets.
void ShowFullLayout(TForm1& form)
{
    form.Button3.clicked();
    PumpUntil([&] { return form.ClientHeight() == 440; });
    Pump(20);
}

// A KRO file reached through a folder in which no file can be made, for
// root too: /proc/self/fd/N, a descriptor open on it.
class TUnwritableFolderKro {
public:
    explicit TUnwritableFolderKro(const std::string& kro) : FFd(::open(kro.c_str(), O_RDONLY | O_CLOEXEC)) {}
    // The path names the descriptor by number and works only while it is open, so this object has
    // to outlive every use of Path().
    ~TUnwritableFolderKro() { ::close(FFd); }
    // With descriptor 7 this gives "/proc/self/fd/7": the folder part is "/proc/self/fd/", which
    // the form quotes in its question, and the file name is just "7".
    std::string Path() const { return "/proc/self/fd/" + std::to_string(FFd); }

private:
    int FFd;
};

} // namespace

// Checks places in window coordinates, and so needs the layout to have settled first. The two
// boxes are looked at before, during and after the full layout.
TEST(OutputChoices, SitInTheButtonColumnsGapsOfTheFullLayoutOnly)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    EXPECT_FALSE(form.cbConvertAs.get_visible());
    EXPECT_FALSE(form.cbOutputFolder.get_visible());

    ShowFullLayout(form);
    ASSERT_TRUE(form.cbConvertAs.get_visible());
    ASSERT_TRUE(form.cbOutputFolder.get_visible());
    // The designed controls stay where they are.
    EXPECT_EQ(PlaceIn(form.Button1, form), Gdk::Rectangle(236, 64, 85, 25));
    EXPECT_EQ(PlaceIn(form.Button2, form), Gdk::Rectangle(236, 111, 85, 25));
    EXPECT_EQ(PlaceIn(form.Button3, form), Gdk::Rectangle(236, 159, 85, 25));
    EXPECT_EQ(PlaceIn(form.Panel1, form), Gdk::Rectangle(16, 64, 208, 120));
    EXPECT_EQ(form.Button1.get_label(), "Kro --> Raw");
    const Gdk::Rectangle convertAs = PlaceIn(form.cbConvertAs, form);
    const Gdk::Rectangle folder = PlaceIn(form.cbOutputFolder, form);
    // The gaps leave hardly a pixel to spare. Button1 ends at 64 + 25 = 89 and Button2 starts at
    // 111, so a box from 90 to 111 fits; the folder box runs from 137 to 158, between 136 and 159.
    EXPECT_EQ(convertAs, Gdk::Rectangle(236, 90, 85, 21));
    EXPECT_EQ(folder, Gdk::Rectangle(236, 137, 85, 21));
    for (Gtk::Widget* designed : std::initializer_list<Gtk::Widget*>{&form.Button1, &form.Button2, &form.Button3,
                                                                      &form.Panel1, &form.Panel2, &form.Panel3}) {
        EXPECT_FALSE(Overlap(convertAs, PlaceIn(*designed, form)));
        EXPECT_FALSE(Overlap(folder, PlaceIn(*designed, form)));
    }

    // Both "Save as" choices come from one list of formats.
    std::vector<std::string> formats;
    // The expected names are taken from the program's own list, so a new format needs no change
    // here, but both boxes must offer the whole list in its order.
    for (const TImageFormatChoice& choice : ImageFormatChoices()) formats.push_back(choice.Name);
    EXPECT_EQ(Items(form.cbConvertAs), formats);
    EXPECT_EQ(Items(form.cbSaveAs), formats);
    EXPECT_EQ(form.cbConvertAs.get_active_text(), "RAW");
    EXPECT_EQ(Items(form.cbOutputFolder), (std::vector<std::string>{"Beside input", "Other folder..."}));
    EXPECT_EQ(form.cbOutputFolder.get_active_text(), "Beside input");

    // The same button switches back, so a second click returns the window to its height of 224 and
    // must hide both boxes again.
    form.Button3.clicked();
    PumpUntil([&] { return form.ClientHeight() == 224; });
    EXPECT_FALSE(form.cbConvertAs.get_visible());
    EXPECT_FALSE(form.cbOutputFolder.get_visible());
}

// One KRO file is converted three times in each depth, to TIFF, PSB and RAW, and the pixels are
// read back each time. The name holds spaces, quotes, a dollar sign and brackets, which must reach
// the file name and the status line unchanged.
TEST(OutputChoices, ConversionSavesTheChosenFormatAndNamesTheFile)
{
    TTempDir dir;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    for (const std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        // The depth in the name keeps the two passes apart in their shared folder. Without it the
        // RAW file of the 8-bit pass would still be there when the 16-bit pass checks that its
        // TIFF conversion made none.
        const std::string kro = dir / ("city 'a' $b [" + std::to_string(bits) + "].kro");
        const std::string stem = dir / ("city 'a' $b [" + std::to_string(bits) + "]");
        const std::string name = "city 'a' $b [" + std::to_string(bits) + "]";
        const auto pixels = PatternPixels(60, 40, bits);
        WriteKro(kro, 60, 40, bits, pixels);
        fixture.ChooseKro(kro);
        ShowFullLayout(form);

        form.cbConvertAs.set_active_text("TIFF");
        // The click returns once the conversion is over, so the status and the file can be checked
        // at once without pumping events.
        form.Button1.clicked();
        EXPECT_TRUE(fixture.Messages.empty());
        EXPECT_EQ(form.StatusText(), "Conversion completed: " + name + "_60X40.tif");
        EXPECT_EQ(FirstDifference(ReadTiffImage(stem + "_60X40.tif").Raw, ExpectedRaw(pixels, bits)), "");
        // This has to come before the RAW conversion at the end of the pass, which creates that
        // very file.
        EXPECT_FALSE(fs::exists(stem + "_60X40.raw"));

        form.cbConvertAs.set_active_text("PSB");
        form.Button1.clicked();
        // The choice is called PSB, yet the file written for this picture ends in .psd.
        EXPECT_EQ(form.StatusText(), "Conversion completed: " + name + "_60X40.psd");
        const TDecodedPsd decoded = DecodeWithPsdTools(stem + "_60X40.psd");
        EXPECT_EQ(decoded.Description, ExpectedPsdDescription(60, 40, bits, false));
        EXPECT_EQ(FirstDifference(decoded.Samples, ExpectedRaw(pixels, bits)), "");

        form.cbConvertAs.set_active_text("RAW");
        form.Button1.clicked();
        EXPECT_EQ(form.StatusText(), "Conversion completed: " + name + "_60X40.raw");
        EXPECT_EQ(FirstDifference(ReadAll(stem + "_60X40.raw"), ExpectedRaw(pixels, bits)), "");
        EXPECT_FALSE(form.IsBusy());
    }
}

// Conversion, tiling and merge run in turn on one form, with the output folder changed between
// them. The listing at the end shows that nothing else landed beside the input on the way.
TEST(OutputChoices, EveryOperationWritesIntoTheChosenFolderUntilBesideInputIsChosenAgain)
{
    TTempDir dir;
    // The quotes, backticks, dollar and percent signs would change if the path went through a
    // shell or a format string; the box's text and the files below show it did not.
    const std::string out = dir / "out 'a' \"b\" $c `d` 50% [e]";
    fs::create_directory(out);
    const std::string kro = dir / "scan.kro";
    const auto pixels = PatternPixels(25, 12, 8);
    WriteKro(kro, 25, 12, 8, pixels);
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    ShowFullLayout(form);

    // "Other folder...", cancelled: the choice stays as it was.
    form.cbOutputFolder.set_active_text("Other folder...");
    // No answer is queued in FolderChoices yet, and the fixture then acts as a cancelled dialog
    // while still recording the title.
    EXPECT_EQ(fixture.FolderTitles, std::vector<std::string>{"Choose the output folder"});
    EXPECT_EQ(form.cbOutputFolder.get_active_text(), "Beside input");

    // The answer must be queued first, because selecting the entry asks the question during the
    // call.
    fixture.FolderChoices.push_back(std::vector<std::string>{out});
    form.cbOutputFolder.set_active_text("Other folder...");
    EXPECT_EQ(form.cbOutputFolder.get_active_text(), "out 'a' \"b\" $c `d` 50% [e]");
    // The box shows only the folder's last name, so the full path has to be found in the tooltip.
    EXPECT_NE(std::string(form.cbOutputFolder.get_tooltip_text()).find(out), std::string::npos);

    form.cbConvertAs.set_active_text("TIFF");
    form.Button1.clicked();
    EXPECT_EQ(form.StatusText(), "Conversion completed: scan_25X12.tif");
    EXPECT_EQ(FirstDifference(ReadTiffImage(out + "/scan_25X12.tif").Raw, ExpectedRaw(pixels, 8)), "");

    // 25 x 12 pixels in tiles of 10 x 10 give columns of 10, 10 and 5 and rows of 10 and 2, hence
    // X = 3 and Y = 2. Each file name carries its tile's real size, so the last one is 5X2.
    form.edtTX.set_text("10");
    form.edtTY.set_text("10");
    form.BtnTile.clicked();
    EXPECT_EQ(form.StatusText(), "Tiling completed (X = 3 / Y = 2)");
    // The grid just made is the one "Merge" takes.
    EXPECT_EQ(form.edtAX.get_text(), "3");
    EXPECT_EQ(form.edtAY.get_text(), "2");
    const std::vector<std::string> tiles{out + "/scan_10X10_x1y1.raw", out + "/scan_10X10_x2y1.raw",
                                         out + "/scan_5X10_x3y1.raw",  out + "/scan_10X2_x1y2.raw",
                                         out + "/scan_10X2_x2y2.raw",  out + "/scan_5X2_x3y2.raw"};
    for (const std::string& tile : tiles) EXPECT_TRUE(fs::exists(tile)) << tile;

    const std::string merged = dir / "merged";
    fs::create_directory(merged);
    // The tiles lie in one folder and the output goes to another, so the merged file shows that
    // the choice decides and not the place of the tiles.
    fixture.FolderChoices.push_back(std::vector<std::string>{merged});
    form.cbOutputFolder.set_active_text("Other folder...");
    fixture.TileChoices.push_back(tiles);
    form.BtnMerge.clicked();
    EXPECT_TRUE(fixture.Messages.empty()) << fixture.Messages.front().Text;
    EXPECT_EQ(form.StatusText(), "Merge completed: scan_25X12.raw");
    EXPECT_EQ(FirstDifference(ReadAll(merged + "/scan_25X12.raw"), ExpectedRaw(pixels, 8)), "");

    form.cbOutputFolder.set_active_text("Beside input");
    form.cbConvertAs.set_active_text("RAW");
    form.Button1.clicked();
    EXPECT_EQ(FirstDifference(ReadAll(dir / "scan_25X12.raw"), ExpectedRaw(pixels, 8)), "");
    // Only the last conversion wrote beside the input. A TIFF or a tile left here by an earlier
    // step would show up as an extra name.
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"scan.kro", "scan_25X12.raw", fs::path(out).filename(),
                                                              "merged"}));
}

// The input's folder takes no new file: the window asks for a folder
// instead of failing, and writes nothing when the user declines.
TEST(OutputChoices, AnUnwritableInputFolderMakesTheWindowAskForAFolder)
{
    TTempDir dir;
    const auto pixels = PatternPixels(20, 10, 16);
    WriteKro(dir / "img.kro", 20, 10, 16, pixels);
    // Declared before the fixture and therefore destroyed after it, so the descriptor stays open
    // for as long as the form exists.
    const TUnwritableFolderKro kro(dir / "img.kro");
    // The whole test rests on this folder refusing new files, so it stops here if the folder does
    // not.
    ASSERT_FALSE(FolderTakesNewFiles("/proc/self/fd/"));
    // The names beside it lose the descriptor's number with the last four
    // characters, as any name of under four characters does.
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro.Path());
    ASSERT_TRUE(form.FHeaderOk);

    // With no folder queued the question counts as declined: the run ends with a status line only,
    // with no message box and no error report.
    form.Button1.clicked();
    EXPECT_EQ(fixture.FolderTitles,
              std::vector<std::string>{"No file can be written in \"/proc/self/fd/\": choose a folder for the output"});
    EXPECT_EQ(form.StatusText(), "Nothing written: no file can be written in \"/proc/self/fd/\"");
    EXPECT_TRUE(fixture.Messages.empty());
    EXPECT_TRUE(fixture.ErrorReports.empty());
    EXPECT_FALSE(form.IsBusy());
    form.BtnTile.clicked();
    // A refusal is not remembered, so the tiling asks again and the count goes from 1 to 2.
    EXPECT_EQ(fixture.FolderTitles.size(), 2u);
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"img.kro"});

    const std::string out = dir / "chosen";
    fs::create_directory(out);
    fixture.FolderChoices.push_back(std::vector<std::string>{out});
    form.Button1.clicked();
    EXPECT_EQ(fixture.FolderTitles.size(), 3u);
    EXPECT_TRUE(fixture.ErrorReports.empty()) << fixture.ErrorReports.front();
    // The name starts with the underscore because nothing is left of the descriptor's number once
    // four characters are cut off.
    EXPECT_EQ(form.StatusText(), "Conversion completed: _20X10.raw");
    EXPECT_EQ(FirstDifference(ReadAll(out + "/_20X10.raw"), ExpectedRaw(pixels, 16)), "");
    // The folder chosen is the choice from now on: no more questions.
    EXPECT_EQ(form.cbOutputFolder.get_active_text(), "chosen");
    form.edtTX.set_text("10");
    form.edtTY.set_text("10");
    form.BtnTile.clicked();
    EXPECT_EQ(fixture.FolderTitles.size(), 3u);
    // 20 x 10 pixels in tiles of 10 x 10 make a 2 x 1 grid, so x2y1 is its last tile; it lies in
    // the chosen folder though no further answer was queued.
    EXPECT_TRUE(fs::exists(out + "/_10X10_x2y1.raw"));
}
