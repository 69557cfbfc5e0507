// "Kro --> Raw" in the window: the refusal, a run with its countdown and busy
// state, and the failures.
#include "gui_harness.hpp"

#include "small_disk.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Every text the status line takes, in order.
void RecordStatusTexts(TForm1& form, std::vector<std::string>& texts)
{
    // Both arguments are held by reference, so the vector must outlive the form. The tests declare
    // it before the fixture, which makes it the later one to be destroyed. Texts set before this
    // call are not in the list.
    form.Panel4Caption.property_label().signal_changed().connect(
        [&form, &texts] { texts.push_back(form.StatusText()); });
}

bool PathExists(const std::string& path)
{
    // symlink_status does not follow links, so a dangling link left at the path still counts as
    // existing, where fs::exists(path) would report nothing there.
    return fs::exists(fs::symlink_status(path));
}

} // namespace

TEST(KroToRawButton, RefusesWithoutAnAcceptedFileThatStillExists)
{
    TTempDir dir;
    WriteKro(dir / "good.kro", 2, 2, 8, PatternPixels(2, 2, 8));
    // Twenty bytes of header without samples, and with 12 in the place where the good file has a
    // depth of 8.
    WriteAll(dir / "bad.kro", KroHeaderBytes(2, 2, 12));

    // Before any file, after a rejected one, after the accepted one was deleted.
    const std::function<void(TFormFixture&)> setups[] = {
        [](TFormFixture&) {},
        [&](TFormFixture& fixture) { fixture.ChooseKro(dir / "bad.kro"); },
        [&](TFormFixture& fixture) {
            fixture.ChooseKro(dir / "good.kro");
            // A failing ASSERT leaves only this lambda, not the test, so the loop body would still
            // go on to press the button.
            ASSERT_TRUE(fixture.Form().FHeaderOk);
            // FHeaderOk was true just before the file goes, so an earlier acceptance alone must
            // not be enough for the button to start a run.
            fs::remove(dir / "good.kro");
        },
    };
    for (const auto& setup : setups) {
        TFormFixture fixture;
        TForm1& form = fixture.Form();
        setup(fixture);
        // Drops what the setup itself reported, so the comparison below covers the click alone.
        fixture.Messages.clear();
        // A marker text: the refusal has to leave the status line as it was.
        form.SetStatus("before");
        // Starts as true so that the check below also fails when no message is shown and the hook
        // does not run.
        bool busyDuringMessage = true;
        fixture.OnMessage = [&](const std::string&) { busyDuringMessage = form.IsBusy(); };

        form.Button1.clicked();
        EXPECT_EQ(fixture.MessageTexts(), std::vector<std::string>{"File not found or bad file!"});
        EXPECT_FALSE(busyDuringMessage);
        EXPECT_FALSE(form.IsBusy());
        EXPECT_EQ(form.StatusText(), "before");
    }
    // The third setup deleted good.kro, so bad.kro is the one entry left; a second entry could
    // only be an output.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1)
        << "a RAW file was written";
}

TEST(KroToRawButton, ConvertsWithACountdownWhileTheWindowStaysResponsive)
{
    TTempDir dir;
    const std::string kro = dir / "scan 'a' $b.kro";
    WriteSparseKro(kro, 2048, 2048, 8, 2048ull * 2048 * 4);  // two full blocks
    std::vector<std::string> statuses;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    ASSERT_TRUE(form.FHeaderOk);
    // Connected after the choice of the file, so the list compared below starts with the run's own
    // texts.
    RecordStatusTexts(form, statuses);

    // Runs during the conversion's event handling: the busy state is on and
    // the layout switch still answers.
    bool sawBusy = false, actionsDisabled = false;
    // Queued before the click and run once, when the conversion first handles events. If it
    // handled none, both flags would stay false and the checks after the click would fail.
    Glib::signal_idle().connect_once([&] {
        sawBusy = form.IsBusy();
        actionsDisabled = !form.Button1.get_sensitive() && !form.BtnTile.get_sensitive() &&
                          !form.BtnMerge.get_sensitive();
        form.Button3.clicked();
    });

    // The click returns when the run is over, which is why the results can be checked right after
    // it and the idle handler may use locals by reference.
    form.Button1.clicked();
    EXPECT_TRUE(sawBusy);
    EXPECT_TRUE(actionsDisabled);
    EXPECT_EQ(form.Button3.get_label(), "Normal");
    // The whole sequence is compared, so a skipped, repeated or extra countdown step fails. The
    // completion text comes twice, first without and then with the name of the output.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Converting... (5)", "Converting... (4)", "Converting... (3)",
                                                  "Conversion completed",
                                                  "Conversion completed: scan 'a' $b_2048X2048.raw"}));
    EXPECT_TRUE(fixture.Messages.empty());
    EXPECT_TRUE(fixture.ErrorReports.empty());
    EXPECT_FALSE(form.IsBusy());
    EXPECT_TRUE(form.Button1.get_sensitive());
    EXPECT_EQ(form.FOutFile, dir / "scan 'a' $b_2048X2048.raw");
    // The RAW file keeps three of the four samples of a pixel: 16,777,216 bytes of KRO samples
    // become 12,582,912.
    EXPECT_EQ(fs::file_size(form.FOutFile), 2048u * 2048 * 3);
}

TEST(KroToRawButton, ClosingTheWindowStopsTheRunAndLeavesNoRawFile)
{
    TTempDir dir;
    WriteSparseKro(dir / "img.kro", 2048, 2048, 8, 2048ull * 2048 * 4);
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(dir / "img.kro");
    ASSERT_TRUE(form.FHeaderOk);
    bool stillShownAfterClose = false;
    // Runs inside the click on Button1 below, so the close request arrives in the middle of the
    // conversion.
    Glib::signal_idle().connect_once([&] {
        // close() only queues the delete event. Pump() has to deliver it before the visibility is
        // read, or the window would be seen as shown for the wrong reason.
        form.close();
        Pump();
        stillShownAfterClose = form.get_visible();  // held until the run has cleaned up
    });

    form.Button1.clicked();
    EXPECT_TRUE(stillShownAfterClose);
    EXPECT_FALSE(form.get_visible());
    EXPECT_EQ(form.StatusText(), "Stopped: nothing kept, the incomplete output file was removed");
    // Comparing the whole list also proves that the question came once, although the window was
    // held open and hidden later.
    EXPECT_EQ(fixture.QuitQuestions,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Stop the running conversion and quit?", "The incomplete RAW file will be removed."}}));
    EXPECT_FALSE(PathExists(dir / "img_2048X2048.raw"));
    EXPECT_TRUE(fixture.Messages.empty());
}

TEST(KroToRawButton, FullDiskIsReportedAndAnEarlierRawFileStays)
{
    const std::string disk = WrapperSmallDisk();
    if (disk.empty()) GTEST_SKIP() << "needs the small disk of support/on_small_disk.sh (ctest runs it as gui_tests_full_disk)";
    TTempDir dir(disk);
    // Filler still on the disk would leave no room for the KRO and the earlier RAW file written
    // next.
    RemoveFiller(dir.Path());
    const std::string kro = dir / "img.kro";
    const std::string raw = dir / "img_64X64.raw";
    WriteKro(kro, 64, 64, 16, PatternPixels(64, 64, 16));
    const std::vector<std::uint8_t> earlier(100, 0xEE);
    // 100 bytes of 0xEE cannot be mistaken for a new result, which would have 64 * 64 * 3 samples
    // of 2 bytes, 24,576 bytes.
    WriteAsEarlierOutput(raw, earlier);
    std::vector<std::string> statuses;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    ASSERT_TRUE(form.FHeaderOk);
    // The disk is filled last: the input and the earlier output must be complete and the file
    // accepted, so that the conversion's own writing is what fails.
    FillDiskLeaving(dir.Path(), 0);
    RecordStatusTexts(form, statuses);

    form.Button1.clicked();
    ASSERT_EQ(fixture.Messages.size(), 1u);
    EXPECT_EQ(fixture.Messages[0].Text.rfind("Write to file error!\n", 0), 0u) << fixture.Messages[0].Text;
    // The message must carry the full path of the RAW file and the system's text for ENOSPC, not
    // just the general first line.
    EXPECT_NE(fixture.Messages[0].Text.find(raw + "\": No space left on device"), std::string::npos)
        << fixture.Messages[0].Text;
    EXPECT_TRUE(fixture.ErrorReports.empty());
    EXPECT_EQ(statuses, std::vector<std::string>{"Conversion failed"});
    EXPECT_FALSE(form.IsBusy());
    EXPECT_TRUE(form.Button1.get_sensitive());
    EXPECT_TRUE(form.SpeedButton1.get_sensitive());
    EXPECT_EQ(ReadAll(raw), earlier);
    // The exact set of names also rules out a partial output left under some other name.
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"img.kro", "img_64X64.raw"}));
    RemoveFiller(dir.Path());
}

TEST(KroToRawButton, FailuresAreReportedAndEndTheBusyState)
{
    TTempDir dir;
    const std::string kro = dir / "img.kro";
    const std::string raw = dir / "img_64X64.raw";
    struct TCase {
        std::string Name;
        std::function<void()> Spoil;       // after the file was accepted
        std::string MessageStart;          // "" when an error report is expected
        std::vector<std::string> Statuses; // what the status line went through
    };
    const TCase cases[] = {
        {"RAW name taken by a folder", [&] { fs::create_directory(raw); }, "Write to file error!\n", {}},
        // Checked again when the button is pressed: refused as a chosen file is.
        {"KRO cut below its header", [&] { WriteAll(kro, {'K', 'R', 'O'}); }, "Header error!",
         {"Header error: \"" + kro + "\" is 3 bytes long, shorter than the 20-byte KRO header"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Written anew for each case, because a case may have ruined the KRO, as the one that cuts
        // it to 3 bytes does.
        WriteKro(kro, 64, 64, 16, PatternPixels(64, 64, 16));
        std::vector<std::string> statuses;
        TFormFixture fixture;
        TForm1& form = fixture.Form();
        fixture.ChooseKro(kro);
        ASSERT_TRUE(form.FHeaderOk);
        c.Spoil();
        // Connected after the spoiling, so only what the button press does to the status line is
        // recorded.
        RecordStatusTexts(form, statuses);

        form.Button1.clicked();
        if (c.MessageStart.empty()) {
            EXPECT_TRUE(fixture.Messages.empty());
            ASSERT_EQ(fixture.ErrorReports.size(), 1u);
            EXPECT_NE(fixture.ErrorReports[0].find(kro), std::string::npos) << fixture.ErrorReports[0];
        } else {
            ASSERT_EQ(fixture.Messages.size(), 1u);
            EXPECT_EQ(fixture.Messages[0].Text.rfind(c.MessageStart, 0), 0u) << fixture.Messages[0].Text;
            EXPECT_TRUE(fixture.ErrorReports.empty());
        }
        // For the folder case the list is empty: the status line must not change at all. The cut
        // file must give exactly one text, with the length found, 3, against the 20 needed.
        EXPECT_EQ(statuses, c.Statuses);
        EXPECT_FALSE(form.IsBusy());
        EXPECT_TRUE(form.Button1.get_sensitive());
        EXPECT_TRUE(form.SpeedButton1.get_sensitive());
        // A folder that was there stays; no RAW file may.
        if (!fs::is_directory(raw)) {
            EXPECT_FALSE(PathExists(raw));
        }
        // Takes away the folder of the first case, so the next one starts with the name free; it
        // does nothing when the path is absent.
        fs::remove_all(raw);
    }
}

TEST(KroToRawButton, ChoosingAnotherFileClearsTheLastResult)
{
    TTempDir dir;
    WriteKro(dir / "pano8.kro", 3, 2, 8, PatternPixels(3, 2, 8));
    WriteKro(dir / "other.kro", 2, 2, 8, PatternPixels(2, 2, 8));
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(dir / "pano8.kro");
    form.Button1.clicked();
    // Makes sure there is a result on the status line, or the empty text expected below would
    // prove nothing.
    ASSERT_EQ(form.StatusText(), "Conversion completed: pano8_3X2.raw");
    fixture.ChooseKro(dir / "other.kro");
    EXPECT_EQ(form.StatusText(), "");
    EXPECT_EQ(form.Edit1.get_text(), dir / "other.kro");
}

TEST(KroToRawButton, AFileReplacedSinceItWasChosenIsConvertedAsItIsNow)
{
    TTempDir dir;
    const std::string kro = dir / "scan.kro";
    WriteKro(kro, 2, 2, 8, PatternPixels(2, 2, 8));
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    ASSERT_TRUE(form.FHeaderOk);

    // Replaced by an image of another size and depth: its own header counts.
    const auto pixels = PatternPixels(3, 1, 16);
    WriteKro(kro, 3, 1, 16, pixels);
    form.Button1.clicked();
    // The streamed text is evaluated only when the check fails, so [0] is not reached on an empty
    // list.
    EXPECT_TRUE(fixture.Messages.empty()) << fixture.MessageTexts()[0];
    // The name has the new size, 3X1, so the dimensions come from the header read at the press and
    // not from the 2X2 image that was chosen.
    EXPECT_EQ(form.StatusText(), "Conversion completed: scan_3X1.raw");
    EXPECT_EQ(ReadAll(dir / "scan_3X1.raw"), ExpectedRaw(pixels, 16));
    EXPECT_FALSE(PathExists(dir / "scan_2X2.raw"));
    // The labels follow the replaced file as well, though no file was chosen again.
    EXPECT_EQ(form.lblWidth.get_text(), "3");
    EXPECT_EQ(form.lblBits.get_text(), "16");

    // Replaced by a file that is no KRO image: refused as a chosen one is.
    WriteAll(kro, {'x'});
    fixture.Messages.clear();
    form.Button1.clicked();
    EXPECT_EQ(fixture.MessageTexts(), std::vector<std::string>{"Header error!"});
    // The refusal also withdraws the earlier acceptance, so the state no longer claims a good
    // header for this path.
    EXPECT_FALSE(form.FHeaderOk);
    // The output of the conversion before stays; a refused input must not cost the user an earlier
    // result.
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"scan.kro", "scan_3X1.raw"}));
}
