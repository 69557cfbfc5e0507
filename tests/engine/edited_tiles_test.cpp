// Tiles edited since Tessaran wrote them are never replaced unasked: each
// tile takes the source's time, and a re-tiling looks at the times first.
#include "core/commit_stamp.hpp"
#include "core/file_io.hpp"
#include "core/worker_pool.hpp"
#include "psd/psd_stream_writer.hpp"
#include "psd_decode.hpp"
#include "recording_front_end.hpp"
#include "shared_pool_size.hpp"
#include "test_files.hpp"
#include "tiling_job.hpp"
#include "tiling_run.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Checks how the modification time of an output decides whether a later run may replace it.
// TSixTiles holds a folder, a source picture and a tiling job; a test tiles once, alters tiles
// with Edit and the source with ChangePixelsKeepingTime, then tiles again under some rule and
// compares bytes, messages and listed files. The inode from StateOf tells a replaced tile from an
// untouched one even where the bytes agree. Worker counts and test switches reach beyond one
// fixture, so tests that change them set them again at the end.
struct TFileState {
    ino_t Inode = 0;
    timespec Time{};
};

TFileState StateOf(const std::string& path)
{
    struct stat info {};
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. After a
    // failure the caller goes on with a state that means nothing.
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_ino, info.st_mtim};
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void SetTime(const std::string& path, const timespec& time)
{
    // The first entry is the access time, left as it is; the second is the modification time, the
    // one StateOf reads.
    const timespec times[2] = {{0, UTIME_OMIT}, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// An edit by another program: new bytes, and the time of the edit.
void Edit(const std::string& path, std::uint8_t value)
{
    // The size is kept, so that only the time can give the edit away.
    const std::size_t size = std::size_t(fs::file_size(path));
    WriteAll(path, std::vector<std::uint8_t>(size, value));
    // Moves the time on by whole seconds. Otherwise a coarse file clock could give the edit the
    // same time as a source written a moment ago, and the tile would pass as unedited.
    const timespec later{StateOf(path).Time.tv_sec + 5, 0};
    SetTime(path, later);
}

// A 6 x 4 picture cut into 2 x 2 tiles: 3 across, 2 down.
struct TSixTiles {
    // Must stay the first member: the paths below are built from it, and Run from Kro, in the
    // order of declaration.
    TTempDir Dir;
    // Blanks and both kinds of quotes go through the tile names and the messages in every test
    // that uses this fixture.
    std::string Kro = Dir / "pic 'one' \"q\".kro";
    std::string Stem = Dir / "pic 'one' \"q\"";
    std::vector<std::uint8_t> Pixels = PatternPixels(6, 4, 8);
    TTileJobWithBlock Run{Kro, 6, 4, 8, 2, 2, 48};  // two image rows a block

    TSixTiles() { WriteKro(Kro, 6, 4, 8, Pixels); }
    // Columns and rows count from 1, as in the file names.
    std::string Tile(int column, int row) const
    {
        return Stem + "_2X2_x" + std::to_string(column) + "y" + std::to_string(row) + ".raw";
    }
    // Worked out from Pixels as they are at the call, so after ChangePixelsKeepingTime it gives
    // the new contents. Tile 2, 1 starts at pixel 2 of row 0.
    std::vector<std::uint8_t> Expected(int column, int row) const
    {
        return RawRectangle(ExpectedRaw(Pixels, 8), 6, 3, std::uint64_t(column - 1) * 2, std::uint64_t(row - 1) * 2,
                            2, 2);
    }
    // Row by row, the order in which a run lists its files.
    std::vector<std::string> AllTiles() const
    {
        std::vector<std::string> tiles;
        for (int row = 1; row <= 2; ++row)
            for (int column = 1; column <= 3; ++column) tiles.push_back(Tile(column, row));
        return tiles;
    }
    // New pixels under the source's old time: what a re-tiling writes
    // shows in the tiles it replaced.
    void ChangePixelsKeepingTime()
    {
        // Has to be read before the picture is written again, which sets a new time.
        const timespec time = StateOf(Kro).Time;
        Pixels = PatternPixels(6, 4, 8);
        // The mask is not zero, so every byte changes and no tile can look the same before and
        // after.
        for (std::uint8_t& byte : Pixels) byte = std::uint8_t(byte ^ 0x5A);
        WriteKro(Kro, 6, 4, 8, Pixels);
        // Without the old time all the tiles would differ from their source and count as edited.
        SetTime(Kro, time);
    }
    // Sets the rule and nothing else: a format given to Run.Job stays for the runs that follow.
    TTiling Tile(TEarlierTiles rule, TRecordingFrontEnd& frontEnd)
    {
        Run.Job.EarlierTiles = rule;
        return RunTiling(Run.Job, frontEnd);
    }
};

} // namespace

TEST(CommitStamp, AFileTakesItsTimeAsItTakesItsName)
{
    TTempDir dir;
    WriteAll(dir / "source", {1, 2, 3});
    SetTime(dir / "source", {1700000000, 123456789});
    const TCommitStamp stamp = TCommitStamp::SourceTime(dir / "source");
    for (const bool unnamed : {true, false}) {
        // The output can be built up in two ways before it gets its name, and the time must arrive
        // with both.
        UseUnnamedFilesForTests(unnamed);
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "hidden name") + (replacing ? ", replacing" : ""));
            const std::string path = dir / "out";
            // The rounds share one path, so the file of the round before has to go first.
            fs::remove(path);
            if (replacing) WriteAll(path, {9});
            EXPECT_EQ(InspectEarlierOutput(path, stamp), replacing ? TEarlierOutput::Changed : TEarlierOutput::None);
            TOutputFile file(path);
            file.Write("abc", 3);
            // Given before Commit, so that the file already has the source's time when it appears
            // under its name.
            file.SetTime(stamp.Time());
            file.Commit();
            EXPECT_TRUE(SameTime(StateOf(path).Time, stamp.Time()));
            EXPECT_EQ(InspectEarlierOutput(path, stamp), TEarlierOutput::Unchanged);
        }
    }
    // Leaves unnamed files switched on for the tests that follow.
    UseUnnamedFilesForTests(true);
}

TEST(CommitStamp, TellsWhatLiesUnderAnOutputsName)
{
    TTempDir dir;
    WriteAll(dir / "source", {1});
    SetTime(dir / "source", {1700000000, 500000000});
    const TCommitStamp source = TCommitStamp::SourceTime(dir / "source");
    const TCommitStamp mark = TCommitStamp::Mark();
    WriteAll(dir / "file", {1});
    fs::create_directory(dir / "folder");
    // It leads to a regular file, yet OtherKind is expected below: the link itself is looked at,
    // not what it points to.
    fs::create_symlink(dir / "file", dir / "link");
    struct TCase {
        const char* Name;
        timespec Time;
        TEarlierOutput BySource, ByMark;
    };
    // Against the source both parts of the time count, except that a fraction of 0 is accepted;
    // one nanosecond more already means changed. The mark is known by its fraction alone, which is
    // why it still matches a day earlier.
    const TCase cases[] = {
        {"the source's time", {1700000000, 500000000}, TEarlierOutput::Unchanged, TEarlierOutput::Changed},
        // A file system of whole seconds keeps the source's seconds only.
        {"its seconds only", {1700000000, 0}, TEarlierOutput::Unchanged, TEarlierOutput::Changed},
        {"a second later", {1700000001, 500000000}, TEarlierOutput::Changed, TEarlierOutput::Changed},
        {"another fraction", {1700000000, 500000001}, TEarlierOutput::Changed, TEarlierOutput::Changed},
        {"the mark", mark.Time(), TEarlierOutput::Changed, TEarlierOutput::Unchanged},
        {"the mark another day", {mark.Time().tv_sec - 86400, mark.Time().tv_nsec}, TEarlierOutput::Changed,
         TEarlierOutput::Unchanged},
    };
    for (const TCase& c : cases) {
        SetTime(dir / "file", c.Time);
        EXPECT_EQ(InspectEarlierOutput(dir / "file", source), c.BySource) << c.Name;
        EXPECT_EQ(InspectEarlierOutput(dir / "file", mark), c.ByMark) << c.Name;
    }
    EXPECT_EQ(InspectEarlierOutput(dir / "nothing", source), TEarlierOutput::None);
    EXPECT_EQ(InspectEarlierOutput(dir / "folder", source), TEarlierOutput::OtherKind);
    EXPECT_EQ(InspectEarlierOutput(dir / "link", source), TEarlierOutput::OtherKind);
    // A file written without a stamp (an earlier version's) looks changed.
    EXPECT_EQ(InspectEarlierOutput(dir / "file", TCommitStamp()), TEarlierOutput::Changed);
}

TEST(EditedTiles, ReTilingOverUneditedTilesReplacesThemWithoutAsking)
{
    for (const TTileFormat format : {TTileFormat::Raw, TTileFormat::Psd}) {
        for (const unsigned threads : {1u, 2u, 7u}) {
            SCOPED_TRACE(std::string(format == TTileFormat::Raw ? "RAW" : "PSD") + ", " + std::to_string(threads) +
                         " threads");
            // Needs a name: a temporary would be gone at the end of this line, before the tilings
            // run.
            const TSharedPoolSize pool(threads);
            TSixTiles six;
            six.Run.Job.Format = format;
            TRecordingFrontEnd first;
            // The folder holds no tiles yet, so even the strictest rule has nothing to refuse.
            const TTiling tiled = six.Tile(TEarlierTiles::RefuseEdited, first);
            ASSERT_TRUE(tiled.Completed) << testing::PrintToString(first.Messages);
            ASSERT_EQ(tiled.Files.size(), 6u);
            const timespec sourceTime = StateOf(six.Kro).Time;
            for (const std::string& tile : tiled.Files)
                EXPECT_TRUE(SameTime(StateOf(tile).Time, sourceTime)) << tile;

            // With the same pixels a second run that wrote nothing would pass the comparison
            // below.
            six.ChangePixelsKeepingTime();
            TRecordingFrontEnd second;
            const TTiling again = six.Tile(TEarlierTiles::RefuseEdited, second);
            ASSERT_TRUE(again.Completed) << testing::PrintToString(second.Messages);
            ASSERT_EQ(again.Files.size(), 6u);
            for (int row = 1; row <= 2; ++row)
                for (int column = 1; column <= 3; ++column) {
                    // Files run row by row from 0: tile 2, 2 is at (2 - 1) * 3 + 2 - 1 = 4.
                    const std::string path = again.Files[std::size_t((row - 1) * 3 + column - 1)];
                    // A RAW tile is nothing but its samples and can be compared as it is; a PSD
                    // file has to be decoded first.
                    const auto pixels = format == TTileFormat::Raw ? ReadAll(path) : DecodeWithPsdTools(path).Samples;
                    EXPECT_EQ(pixels, six.Expected(column, row)) << path;
                }
            EXPECT_TRUE(PoolGoesIdle());
        }
    }
}

TEST(EditedTiles, AnEditedTileIsKeptAsEachRuleSays)
{
    struct TCase {
        TEarlierTiles Rule;
        bool Completes;
        bool EditedReplaced;
        bool UneditedReplaced;
    };
    // The keys are pointers, so the order of the cases is not fixed. This does no harm, as each
    // round builds its own TSixTiles.
    const std::map<const char*, TCase> cases{
        {"refused", {TEarlierTiles::RefuseEdited, false, false, false}},
        {"replace all", {TEarlierTiles::ReplaceAll, true, true, true}},
        {"keep edited", {TEarlierTiles::KeepEdited, true, false, true}},
        {"keep existing", {TEarlierTiles::KeepExisting, true, false, false}},
    };
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        TSixTiles six;
        TRecordingFrontEnd frontEnd;
        ASSERT_TRUE(six.Tile(TEarlierTiles::RefuseEdited, frontEnd).Completed);
        // From here the folder holds the three kinds of tile the rules tell apart: 2, 1 edited, 3,
        // 2 missing and the others as written.
        Edit(six.Tile(2, 1), 0x11);
        fs::remove(six.Tile(3, 2));  // one missing: written under every rule that writes
        // Taken after the edit, since these are the bytes a rule that keeps the tile has to
        // preserve.
        const auto editedBytes = ReadAll(six.Tile(2, 1));
        const TFileState editedBefore = StateOf(six.Tile(2, 1));
        const TFileState uneditedBefore = StateOf(six.Tile(1, 1));
        const auto uneditedBytes = ReadAll(six.Tile(1, 1));
        six.ChangePixelsKeepingTime();

        // A recorder of its own, so that its messages come from the second run alone.
        TRecordingFrontEnd again;
        const TTiling run = six.Tile(c.Rule, again);
        EXPECT_EQ(run.Completed, c.Completes) << testing::PrintToString(again.Messages);
        if (!c.Completes) {
            ASSERT_EQ(again.Messages.size(), 1u);
            EXPECT_EQ(again.Messages[0],
                      "1 tile was edited since it was written: \"" + six.Tile(2, 1) + "\"; nothing was written");
            EXPECT_EQ(again.LastStatus(), "Tiling refused: 1 tile was edited since it was written");
            // A refusal comes before any writing: even the missing tile, which would overwrite
            // nothing, is not made.
            EXPECT_FALSE(fs::exists(six.Tile(3, 2)));
        } else {
            EXPECT_EQ(ReadAll(six.Tile(3, 2)), six.Expected(3, 2));
        }
        // Comparing two truth values covers both outcomes in one line: the bytes are equal exactly
        // when the tile was not to be replaced.
        EXPECT_EQ(ReadAll(six.Tile(2, 1)) == editedBytes, !c.EditedReplaced);
        EXPECT_EQ(StateOf(six.Tile(2, 1)).Inode == editedBefore.Inode, !c.EditedReplaced);
        if (c.EditedReplaced) {
            EXPECT_EQ(ReadAll(six.Tile(2, 1)), six.Expected(2, 1));
        }
        // Tile 1, 1 stands for the unedited ones. KeepExisting leaves it although its source has
        // new pixels.
        EXPECT_EQ(StateOf(six.Tile(1, 1)).Inode == uneditedBefore.Inode, !c.UneditedReplaced);
        EXPECT_EQ(ReadAll(six.Tile(1, 1)), c.UneditedReplaced ? six.Expected(1, 1) : uneditedBytes);
        // The run lists what it wrote.
        const std::size_t listed = c.Rule == TEarlierTiles::ReplaceAll   ? 6
                                   : c.Rule == TEarlierTiles::KeepEdited ? 5
                                   : c.Rule == TEarlierTiles::KeepExisting ? 1
                                                                           : 0;
        // All 6 when replacing, 5 without the edited one, 1 when only the missing tile is made and
        // 0 after a refusal.
        EXPECT_EQ(run.Files.size(), listed);
    }
}

TEST(EditedTiles, RefusalNamesTheFirstFewOfManyAndTilesOfEarlierVersionsLookEdited)
{
    TSixTiles six;
    // Tiles an earlier version wrote: the right names and sizes, no stamp.
    for (const std::string& tile : six.AllTiles()) {
        // 12 bytes are 2 x 2 pixels of 3 bytes, the right size for a RAW tile, so the time is all
        // that speaks against them.
        WriteAll(tile, std::vector<std::uint8_t>(12, 0x33));
        SetTime(tile, {StateOf(six.Kro).Time.tv_sec + 60, 0});
    }
    TRecordingFrontEnd frontEnd;
    const TTiling run = six.Tile(TEarlierTiles::RefuseEdited, frontEnd);
    EXPECT_FALSE(run.Completed);
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    const auto tiles = six.AllTiles();
    std::string names;
    // Five names are spelled out, in quotes and parted by commas; the sixth is merely counted as
    // "1 more".
    for (std::size_t n = 0; n < 5; ++n) names += (n ? ", \"" : "\"") + tiles[n] + "\"";
    EXPECT_EQ(frontEnd.Messages[0],
              "6 tiles were edited since they were written: " + names + " and 1 more; nothing was written");
    for (const std::string& tile : tiles) EXPECT_EQ(ReadAll(tile), std::vector<std::uint8_t>(12, 0x33));

    // A folder of a tile's name stays refused as before, edited or not.
    fs::remove(tiles[4]);
    fs::create_directory(tiles[4]);
    TRecordingFrontEnd overwriting;
    // ReplaceAll gives leave to replace files, not a folder, so the run fails and names tile 2, 2.
    EXPECT_FALSE(six.Tile(TEarlierTiles::ReplaceAll, overwriting).Completed);
    ASSERT_EQ(overwriting.Messages.size(), 1u);
    EXPECT_NE(overwriting.Messages[0].find(tiles[4]), std::string::npos) << overwriting.Messages[0];
    EXPECT_TRUE(fs::is_directory(tiles[4]));
}

TEST(EditedTiles, SkippingTheTilesThereResumesAStoppedTiling)
{
    TSixTiles six;
    TRecordingFrontEnd stopping;
    // Stopped in the second tile row: the first row's tiles stay.
    stopping.OnEvents = [&] { stopping.Stop = stopping.EventRounds == 2; };
    // SplitIntoTiles is called directly here, without the fixture's Tile, so the rule has to be
    // set by hand.
    six.Run.Job.EarlierTiles = TEarlierTiles::RefuseEdited;
    std::vector<std::string> kept;
    try {
        SplitIntoTiles(six.Run.Job, stopping);
        ADD_FAILURE() << "the tiling did not stop";
    } catch (const TOperationStopped& stopped) {
        // Copied out, because the exception and its list end with this block.
        kept = stopped.Kept;
    }
    ASSERT_EQ(kept, (std::vector<std::string>{six.Tile(1, 1), six.Tile(2, 1), six.Tile(3, 1)}));
    std::map<std::string, ino_t> inodes;
    for (const std::string& tile : kept) inodes[tile] = StateOf(tile).Inode;

    TRecordingFrontEnd resuming;
    const TTiling rest = six.Tile(TEarlierTiles::KeepExisting, resuming);
    ASSERT_TRUE(rest.Completed) << testing::PrintToString(resuming.Messages);
    // Lists the second row alone: tiles that were already there are not counted as work of this
    // run.
    EXPECT_EQ(rest.Files, (std::vector<std::string>{six.Tile(1, 2), six.Tile(2, 2), six.Tile(3, 2)}));
    for (const auto& [tile, inode] : inodes) EXPECT_EQ(StateOf(tile).Inode, inode) << tile << " was written again";
    for (int row = 1; row <= 2; ++row)
        for (int column = 1; column <= 3; ++column)
            EXPECT_EQ(ReadAll(six.Tile(column, row)), six.Expected(column, row)) << column << "," << row;
}

TEST(EditedTiles, AnEditedTileOfTheFormatSwitchedToDuringTheRunIsKept)
{
    TSixTiles six;
    // Photoshop tiles of an earlier tiling, one of them edited since.
    six.Run.Job.Format = TTileFormat::Psd;
    TRecordingFrontEnd psd;
    ASSERT_TRUE(six.Tile(TEarlierTiles::RefuseEdited, psd).Completed);
    // Spelled out, as the fixture's Tile gives RAW names only.
    const std::string edited = six.Stem + "_2X2_x2y2.psd";
    // Five bytes cannot be mistaken for a tile the run made, so finding them again at the end
    // shows that the file was left alone.
    const std::vector<std::uint8_t> retouched = {'8', 'B', 'P', 'S', 9};
    WriteAll(edited, retouched);
    SetTime(edited, {StateOf(six.Kro).Time.tv_sec + 30, 0});
    const ino_t unedited = StateOf(six.Stem + "_2X2_x1y2.psd").Inode;

    // A RAW tiling, switched to Photoshop tiles after its first tile row.
    six.Run.Job.Format = TTileFormat::Raw;
    TRecordingFrontEnd switching;
    switching.OnEvents = [&] {
        // The job is changed while RunTiling is using it; the second round of events comes after
        // the first tile row, so the new format holds for row 2.
        if (switching.EventRounds == 2) six.Run.Job.Format = TTileFormat::Psd;
    };
    const TTiling run = six.Tile(TEarlierTiles::RefuseEdited, switching);
    ASSERT_TRUE(run.Completed) << testing::PrintToString(switching.Messages);
    // Tile 2, 2 is missing from the list. The edited PSD tile is met only after the switch, with
    // three tiles already written, so it is passed over and the run still completes, although the
    // rule is to refuse.
    EXPECT_EQ(run.Files, (std::vector<std::string>{six.Tile(1, 1), six.Tile(2, 1), six.Tile(3, 1),
                                                   six.Stem + "_2X2_x1y2.psd", six.Stem + "_2X2_x3y2.psd"}));
    EXPECT_EQ(ReadAll(edited), retouched);
    EXPECT_NE(StateOf(six.Stem + "_2X2_x1y2.psd").Inode, unedited);
    EXPECT_EQ(DecodeWithPsdTools(six.Stem + "_2X2_x1y2.psd").Samples, six.Expected(1, 2));
}

// A Photoshop tile that cannot be written is kept as a RAW tile, but never
// over a RAW tile of an earlier tiling that was edited since, unless every
// tile is to be replaced: that tile stays as it was and the run fails naming
// both. An unedited one is replaced. The Photoshop file fails as it is begun
// (a folder in the way) or as a worker finishes it.
TEST(EditedTiles, ARawTileThereStaysWhenAPhotoshopTileFallsBackOnRaw)
{
    struct TBlock {
        const char* What;
        std::function<void(const std::string& psd)> Make;
        // PSD in the text is a place for the path, which is not known until a round has its
        // folder.
        std::string Reason;  // what the Photoshop file's failure says
    };
    const TBlock blocks[] = {
        {"a folder in the way", [](const std::string& psd) { fs::create_directory(psd); },
         "Unable to create file \"PSD\": Is a directory"},
        {"a worker that cannot finish it", [](const std::string& psd) { FailPsdFinishingForTests(psd); },
         "no memory left to finish the file"},
    };
    struct TRule {
        const char* What;
        TEarlierTiles Rule;
        bool EditRaw;
        bool Kept;  // the RAW tile stays, the run fails; else it is replaced
    };
    // Being there does not protect a RAW tile, only an edit does: under KeepExisting the unedited
    // one is still replaced, since the tile asked for was the PSD one.
    const TRule rules[] = {
        {"refusing edited", TEarlierTiles::RefuseEdited, true, true},
        {"keeping edited", TEarlierTiles::KeepEdited, true, true},
        {"resuming", TEarlierTiles::KeepExisting, true, true},
        {"replacing all", TEarlierTiles::ReplaceAll, true, false},
        {"unedited", TEarlierTiles::RefuseEdited, false, false},
        {"unedited, resuming", TEarlierTiles::KeepExisting, false, false},
    };
    for (const unsigned threads : {1u, 7u})
        for (const TBlock& block : blocks)
            for (const TRule& rule : rules) {
                SCOPED_TRACE(std::string(block.What) + ", " + rule.What + ", " + std::to_string(threads) + " workers");
                TWorkerPool::SetSharedThreadsForTests(threads);
                TSixTiles six;
                TRecordingFrontEnd raw;
                // A RAW tiling comes first, to put in place the tile that the fallback will later
                // run into.
                ASSERT_TRUE(six.Tile(TEarlierTiles::RefuseEdited, raw).Completed);
                const std::string rawTile = six.Tile(2, 1);
                const std::string psd = six.Stem + "_2X2_x2y1.psd";
                if (rule.EditRaw) Edit(rawTile, 0x11);
                const std::vector<std::uint8_t> before = ReadAll(rawTile);
                const ino_t inode = StateOf(rawTile).Inode;
                // Set up before the PSD run, and for one tile only, so the other five can be
                // written.
                block.Make(psd);

                six.Run.Job.Format = TTileFormat::Psd;
                TRecordingFrontEnd frontEnd;
                const TTiling run = six.Tile(rule.Rule, frontEnd);
                FailPsdFinishingForTests("");
                std::string reason = block.Reason;
                // Puts the path in for the 3 letters. The second reason does not contain them and
                // stays as it is.
                if (const std::size_t at = reason.find("PSD"); at != std::string::npos) reason.replace(at, 3, psd);
                ASSERT_EQ(frontEnd.Messages.size(), 1u) << testing::PrintToString(frontEnd.Messages);
                if (rule.Kept) {
                    EXPECT_FALSE(run.Completed);
                    EXPECT_EQ(frontEnd.Messages[0], reason + "; the RAW tile \"" + rawTile +
                                                        "\" it would be kept as instead was edited since it was "
                                                        "written and stays as it was");
                    EXPECT_EQ(ReadAll(rawTile), before);
                    EXPECT_EQ(StateOf(rawTile).Inode, inode);
                } else {
                    // Falling back on RAW is not a full success, even though the picture's pixels
                    // are all on disk.
                    EXPECT_FALSE(run.Succeeded());
                    EXPECT_EQ(frontEnd.Messages[0],
                              "1 tile could not be converted to PSD and was kept as RAW:\nX=2 Y=1: " + reason);
                    EXPECT_EQ(ReadAll(rawTile), six.Expected(2, 1));
                }
                // The folder in the way must still be there afterwards; in the other case nothing
                // may have made one.
                EXPECT_EQ(fs::is_directory(psd), block.Reason.starts_with("Unable to create"));
                // A name with a leading dot would be a half-written file that the failure left
                // behind.
                for (const auto& entry : fs::directory_iterator(six.Dir.Path()))
                    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
            }
    // After the loops, as each round sets a count of its own.
    TWorkerPool::SetSharedThreadsForTests(0);
}
