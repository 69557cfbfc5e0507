// The window asks before it replaces outputs edited since they were
// written: tiles (Replace / Keep / Cancel), a conversion's or a merge's
// file (Replace / Cancel).
#include "gui_harness.hpp"

#include "test_files.hpp"
#include "tile_sets.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Tells a replaced file from an untouched one when both have the same bytes: a new file put in the
// place of the old one has another inode number. 0 means that stat failed.
ino_t InodeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Another program's edit: new bytes, a later time.
void Edit(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // Read before the write, since the new time is counted from the old one.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    WriteAll(path, bytes);
    const timespec times[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 9, 0}};
    // The time is set by hand because a write soon after the first could leave the same timestamp.
    // An old time of 100.7 s becomes 109.0 s, still later after the fraction is dropped;
    // UTIME_OMIT leaves the access time alone.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Starts each test in the layout that shows the tiling controls, and waits for the height of 412
// before the test goes on.
struct TEditedFixture : TFormFixture {
    TEditedFixture()
    {
        Form().Button3.clicked();  // the full layout, with "Split image"
        PumpUntil([&] { return Form().ClientHeight() == 412; });
    }
    // Cuts the chosen file into tiles of 2 by 2 pixels. An edit question raised on the way is
    // answered from EditedAnswers, so a test that expects one sets the answer first.
    void Tile()
    {
        Form().edtTX.set_text("2");
        Form().edtTY.set_text("2");
        Form().BtnTile.clicked();
        Pump();
    }
};

} // namespace

TEST(EditedOutputsInTheWindow, TilingAsksAboutEditedTilesAndDoesAsAnswered)
{
    TTempDir dir;
    const std::string kro = dir / "pic 'a' \"b\".kro";
    // 6 by 2 pixels in tiles of 2 by 2 give three tiles in one row, x1 to x3. The quotes in the
    // name must come through unchanged in files and questions.
    WriteKro(kro, 6, 2, 8, PatternPixels(6, 2, 8));
    const std::string stem = dir / "pic 'a' \"b\"_2X2_x";
    const std::string tiles[] = {stem + "1y1.raw", stem + "2y1.raw", stem + "3y1.raw"};
    TEditedFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    fixture.Tile();
    ASSERT_TRUE(fixture.Messages.empty()) << fixture.Messages.front().Text;
    const auto original = ReadAll(tiles[0]);

    // Unedited tiles: replaced without a question.
    const ino_t before = InodeOf(tiles[1]);
    // The same picture gives the same bytes, so only the inode can show that the tile was written
    // again.
    fixture.Tile();
    EXPECT_TRUE(fixture.EditedQuestions.empty());
    EXPECT_NE(InodeOf(tiles[1]), before);

    // Two edited: Keep writes the third only.
    const std::vector<std::uint8_t> retouched(12, 0x77);
    // The retouched bytes are as many as a tile has, 2 * 2 * 3 = 12, so the edit cannot be noticed
    // by the file size.
    Edit(tiles[0], retouched);
    Edit(tiles[2], retouched);
    const ino_t uneditedBefore = InodeOf(tiles[1]);
    fixture.EditedAnswers = {TForm1::TEditedChoice::Keep};
    fixture.Tile();
    ASSERT_EQ(fixture.EditedQuestions.size(), 1u);
    EXPECT_EQ(fixture.EditedQuestions[0].Question, "2 tiles were edited since they were written");
    // Only the edited tiles are named, in tile order; tiles[1] between them is left out.
    EXPECT_EQ(fixture.EditedQuestions[0].Names, "\"" + tiles[0] + "\", \"" + tiles[2] + "\"");
    EXPECT_TRUE(fixture.EditedQuestions[0].OfferKeep);
    EXPECT_TRUE(fixture.EditedQuestions[0].Busy);
    EXPECT_TRUE(fixture.Messages.empty()) << fixture.Messages.front().Text;
    EXPECT_EQ(ReadAll(tiles[0]), retouched);
    EXPECT_EQ(ReadAll(tiles[2]), retouched);
    // Keep spares the edited tiles but still renews the one that was not edited.
    EXPECT_NE(InodeOf(tiles[1]), uneditedBefore);
    EXPECT_FALSE(form.IsBusy());

    // Cancel writes nothing and says so.
    fixture.EditedQuestions.clear();
    const ino_t keptBefore = InodeOf(tiles[1]);
    fixture.EditedAnswers = {TForm1::TEditedChoice::Cancel};
    fixture.Tile();
    // No new edit was made: tiles passed over by Keep go on counting as edited, so the next tiling
    // asks again.
    ASSERT_EQ(fixture.EditedQuestions.size(), 1u);
    // Unlike Keep, Cancel leaves even the unedited tile unwritten.
    EXPECT_EQ(InodeOf(tiles[1]), keptBefore);
    EXPECT_EQ(ReadAll(tiles[0]), retouched);
    EXPECT_EQ(form.StatusText(), "Tiling cancelled: the 2 edited tiles were kept, nothing was written");
    EXPECT_FALSE(form.IsBusy());
    EXPECT_TRUE(fixture.Messages.empty()) << fixture.Messages.front().Text;

    // Replace: every tile as the picture has it.
    fs::remove(tiles[2]);
    fixture.EditedQuestions.clear();
    fixture.EditedAnswers = {TForm1::TEditedChoice::Replace};
    fixture.Tile();
    ASSERT_EQ(fixture.EditedQuestions.size(), 1u);
    // tiles[2] was deleted above, and a missing tile is no edited one. That leaves tiles[0], hence
    // the singular wording; the missing tile is simply written.
    EXPECT_EQ(fixture.EditedQuestions[0].Question, "1 tile was edited since it was written");
    EXPECT_EQ(ReadAll(tiles[0]), original);
    EXPECT_TRUE(fs::exists(tiles[2]));
    EXPECT_EQ(form.StatusText().rfind("Tiling completed", 0), 0u) << form.StatusText();
}

TEST(EditedOutputsInTheWindow, ConversionAndMergeAskBeforeReplacingAnEditedFile)
{
    TTempDir dir;
    const std::string kro = dir / "one 'q'.kro";
    WriteKro(kro, 3, 2, 8, PatternPixels(3, 2, 8));
    // 250 by 120 in tiles of 100 by 100 needs 3 across, the last 50 wide, and 2 down, the last 20
    // high. The merge case enters the same 3 and 2.
    const TTileSet set = WriteRawTiles(dir / "scan", 250, 120, 100, 100, 3);
    TEditedFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    struct TCase {
        const char* What;
        std::string Output;
        std::function<void()> Run;
        std::string Cancelled;
    };
    const TCase cases[] = {
        {"conversion", dir / "one 'q'_3X2.raw", [&] { form.Button1.clicked(); },
         "Conversion cancelled: the edited file was kept, nothing was written"},
        {"merge", dir / "scan_250X120.raw",
         [&] {
             // Each run of the merge opens the tile choice again, so each one needs its own entry.
             fixture.TileChoices.push_back(set.Files);
             form.edtAX.set_text("3");
             form.edtAY.set_text("2");
             form.BtnMerge.clicked();
         },
         "Merge cancelled: the edited file was kept, nothing was written"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        fixture.EditedQuestions.clear();
        c.Run();
        Pump();
        ASSERT_TRUE(fixture.Messages.empty()) << fixture.Messages.front().Text;
        // Kept as the reference for the Replace step, which must bring back exactly these bytes.
        const auto written = ReadAll(c.Output);
        c.Run();  // unedited: replaced, nothing asked
        Pump();
        EXPECT_TRUE(fixture.EditedQuestions.empty());

        // Same length as the output, so the change lies in the content and the time, not in the
        // size.
        const std::vector<std::uint8_t> retouched(written.size(), 0x55);
        Edit(c.Output, retouched);
        fixture.EditedAnswers = {TForm1::TEditedChoice::Cancel};
        c.Run();
        Pump();
        ASSERT_EQ(fixture.EditedQuestions.size(), 1u);
        EXPECT_EQ(fixture.EditedQuestions[0].Question, "1 file was edited since it was written");
        EXPECT_EQ(fixture.EditedQuestions[0].Names, "\"" + c.Output + "\"");
        // With a single output, keeping it would be the same as cancelling, so Keep is not
        // offered.
        EXPECT_FALSE(fixture.EditedQuestions[0].OfferKeep);
        EXPECT_EQ(ReadAll(c.Output), retouched);
        EXPECT_EQ(form.StatusText(), c.Cancelled);
        EXPECT_FALSE(form.IsBusy());

        fixture.EditedAnswers = {TForm1::TEditedChoice::Replace};
        c.Run();
        Pump();
        // The list was not cleared after Cancel: one question from that run and one from this, as
        // the cancelled run left the file edited.
        EXPECT_EQ(fixture.EditedQuestions.size(), 2u);
        EXPECT_EQ(ReadAll(c.Output), written);
        EXPECT_TRUE(fixture.Messages.empty()) << fixture.Messages.front().Text;
    }
}
