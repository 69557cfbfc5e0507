// The progress bar and the stop button of a running operation, Escape, and
// the question asked when the window is closed mid-run.
#include "tile_sets.hpp"
#include "gui_harness.hpp"

#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Searching backwards from position 0 can match only at the start, so this tests for a prefix.
// "Conversion completed" does not match, and the condition ends with the run.
bool IsConverting(TForm1& form)
{
    return form.StatusText().rfind("Converting", 0) == 0;
}

// Edges may coincide: a control as high as the status line still counts as inside it.
bool Inside(const Gdk::Rectangle& inner, const Gdk::Rectangle& outer)
{
    return inner.get_x() >= outer.get_x() && inner.get_y() >= outer.get_y() &&
           inner.get_x() + inner.get_width() <= outer.get_x() + outer.get_width() &&
           inner.get_y() + inner.get_height() <= outer.get_y() + outer.get_height();
}

} // namespace

// The click on Button1 returns only after the run, so what happens during it is seen through
// callbacks set up beforehand. They store what they find, and the checks follow once the run is
// over.
TEST(ProgressAndStop, ShownInTheStatusLineWhileAConversionRunsAndFedByItsProgress)
{
    TTempDir dir;
    // Four blocks of 8 MiB.
    WriteSparseKro(dir / "img.kro", 2048, 4096, 8, 2048ULL * 4096 * 4);
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(dir / "img.kro");
    EXPECT_FALSE(form.ProgressBar1.get_visible());
    EXPECT_FALSE(form.BtnStop.get_visible());

    std::vector<double> levels;
    // Connected before the click, or the first levels would be missed.
    form.ProgressBar1.property_value().signal_changed().connect(
        [&] { levels.push_back(form.ProgressBar1.get_value()); });
    bool shownDuringRun = false, inStatusLine = false;
    std::string statusDuringRun;
    // Runs from within the conversion, when it lets events through. The short pump gives the bar
    // and the button time to be mapped and placed before they are measured.
    WhenTrue([&] { return IsConverting(form); },
             [&] {
                 Pump(20);
                 shownDuringRun = form.ProgressBar1.get_mapped() && form.BtnStop.get_mapped() &&
                                  form.BtnStop.get_sensitive() && form.BtnStop.get_label() == "Stop";
                 const Gdk::Rectangle line = PlaceIn(form.Panel4, form);
                 inStatusLine = Inside(PlaceIn(form.ProgressBar1, form), line) &&
                                Inside(PlaceIn(form.BtnStop, form), line) &&
                                Inside(PlaceIn(form.Panel4Caption, form), line);
                 // Kept as a copy, because the final status has replaced the text by the time it
                 // is checked.
                 statusDuringRun = form.StatusText();
             });
    form.Button1.clicked();

    EXPECT_TRUE(shownDuringRun);
    EXPECT_TRUE(inStatusLine);
    EXPECT_EQ(statusDuringRun.rfind("Converting... (", 0), 0u) << statusDuringRun;
    EXPECT_EQ(form.StatusText(), "Conversion completed: img_2048X4096.raw");
    EXPECT_FALSE(form.ProgressBar1.get_visible());
    EXPECT_FALSE(form.BtnStop.get_visible());
    // A quarter more per block up to the whole, back to 0 when the run is
    // over (only changes are seen).
    const std::vector<double> expected{0.25, 0.5, 0.75, 1.0, 0.0};
    // The picture data is 2048 x 4096 x 4 bytes, or 32 MiB, so each 8 MiB block adds a quarter.
    // Quarters are exact in binary, which lets the doubles be compared for equality.
    EXPECT_EQ(levels, expected);
}

// The stop button and Escape stop the run at its next block and clean up as
// closing the window does; the window stays, and says what was left.
TEST(ProgressAndStop, StopButtonAndEscapeStopTheRunAndTellWhatWasLeft)
{
    // One way of stopping one kind of run, with the status line it must leave and the complete
    // list of names then in the folder.
    struct TCase {
        std::string Name;
        bool Tiling;
        std::function<void(TForm1&)> Stop;
        std::string Status;
        std::set<std::string> Files;
    };
    const auto button = [](TForm1& form) { form.BtnStop.clicked(); };
    const auto escape = [](TForm1& form) { SendKey(form, GDK_KEY_Escape); };
    const TCase cases[] = {
        {"conversion, stop button", false, button, "Stopped: nothing kept, the incomplete output file was removed", {"c.kro"}},
        {"conversion, Escape", false, escape, "Stopped: nothing kept, the incomplete output file was removed", {"c.kro"}},
        {"tiling, stop button", true, button, "Stopped: 2 finished tiles kept, the tile row in progress removed",
         {"c.kro", "c_2048X1024_x1y1.raw", "c_2048X1024_x1y2.raw"}},
        {"tiling, Escape", true, escape, "Stopped: 2 finished tiles kept, the tile row in progress removed",
         {"c.kro", "c_2048X1024_x1y1.raw", "c_2048X1024_x1y2.raw"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets its own folder and form, so that files left by one tiling cannot satisfy
        // the condition or spoil the listing of the next.
        TTempDir dir;
        const std::string kro = dir / "c.kro";
        WriteSparseKro(kro, 2048, 4096, 8, 2048ULL * 4096 * 4);
        TFormFixture fixture;
        TForm1& form = fixture.Form();
        form.Button3.clicked();
        PumpUntil([&] { return form.ClientHeight() == 440; });
        fixture.ChooseKro(kro);
        // Stops once two tile rows (two blocks) are written.
        const std::string secondRow = dir / "c_2048X1024_x1y2.raw";
        WhenTrue(
            [&] {
                // A conversion is stopped as soon as its status shows, well before its four blocks
                // are done.
                if (!c.Tiling) return IsConverting(form);
                std::error_code error;
                // The second tile counts as written at its full 2048 x 1024 x 3 = 6291456 bytes.
                // While it does not exist, file_size sets the error code instead of throwing, and
                // the condition is simply false.
                return fs::file_size(secondRow, error) == 2048u * 1024 * 3 && !error;
            },
            [&] { c.Stop(form); });
        if (c.Tiling) {
            // One tile is as wide as the picture and 1024 rows high. A row of the KRO file takes
            // 8192 bytes, so each tile row matches one 8 MiB block and two blocks leave exactly
            // x1y1 and x1y2.
            form.edtTX.set_text("2048");
            form.edtTY.set_text("1024");
            form.BtnTile.clicked();
        } else {
            form.Button1.clicked();
        }
        EXPECT_EQ(form.StatusText(), c.Status);
        EXPECT_TRUE(form.get_visible());
        EXPECT_FALSE(form.IsBusy());
        EXPECT_TRUE(form.Button1.get_sensitive());
        EXPECT_FALSE(form.BtnStop.get_visible());
        // Stopping is not closing: neither way may bring up the question about quitting.
        EXPECT_TRUE(fixture.QuitQuestions.empty());
        EXPECT_TRUE(fixture.ErrorReports.empty());
        EXPECT_EQ(FolderNames(dir.Path()), c.Files);
    }
}

TEST(ProgressAndStop, TheStopButtonStopsAMergeWhichRemovesWhatItMade)
{
    TTempDir dir;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    // 30 x 20 pixels in tiles of 20 x 20 give columns of 20 and 10 in a single row, the 2 x 1 grid
    // entered below.
    const TTileSet tiles = WritePsdTiles(dir / "scan", 30, 20, 20, 20, 8);
    const std::vector<std::string>& psds = tiles.Files;
    // Taken after the tiles are written and before the merge, so an equal listing later means that
    // the tiles survived and the partial output is gone.
    const auto before = FolderNames(dir.Path());
    fixture.TileChoices.push_back(psds);
    form.edtAX.set_text("2");
    form.edtAY.set_text("1");
    // At the merge's first turn for events.
    WhenTrue([&] { return form.IsBusy(); }, [&] { form.BtnStop.clicked(); });
    form.BtnMerge.clicked();
    EXPECT_EQ(form.StatusText(),
              "Stopped: nothing kept, the incomplete merged file was removed");
    EXPECT_TRUE(form.get_visible());
    EXPECT_FALSE(form.IsBusy());
    EXPECT_EQ(FolderNames(dir.Path()), before);
    EXPECT_TRUE(fixture.ErrorReports.empty());
}

// Closes the window twice, first during a conversion with "continue" as the answer, then when
// idle. Only the first may ask.
TEST(ProgressAndStop, ClosingMidRunAsksFirstAndContinueLeavesTheRunGoing)
{
    TTempDir dir;
    WriteSparseKro(dir / "img.kro", 2048, 4096, 8, 2048ULL * 4096 * 4);
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(dir / "img.kro");
    // The answer is queued in advance, since the question comes up in the middle of the run; false
    // means do not quit.
    fixture.QuitAnswers = {false};
    WhenTrue([&] { return IsConverting(form); }, [&] { form.close(); });
    form.Button1.clicked();

    using TQuestion = std::pair<std::string, std::string>;
    EXPECT_EQ(fixture.QuitQuestions, (std::vector<TQuestion>{{"Stop the running conversion and quit?",
                                                              "The incomplete RAW file will be removed."}}));
    EXPECT_EQ(form.StatusText(), "Conversion completed: img_2048X4096.raw");
    EXPECT_TRUE(form.get_visible());
    // The full length, 2048 x 4096 pixels at 3 bytes each, shows that the run went on to its end
    // after the question.
    EXPECT_EQ(fs::file_size(dir / "img_2048X4096.raw"), 2048u * 4096 * 3);
    // Closed when nothing runs, the window goes without a question.
    form.close();
    Pump();
    EXPECT_FALSE(form.get_visible());
    // Still the one question from the first close.
    EXPECT_EQ(fixture.QuitQuestions.size(), 1u);
}
