/*
 * Exercises a folder that is written under a hidden sibling name and takes its final name only on
 * commit. Each test works in its own temporary directory, fills the hidden tree, ends it by
 * commit, discard, destruction or failure, and then lists the parent directory. That listing is
 * what shows a leftover hidden tree, because the hidden name starts with a dot and would appear as
 * an extra entry.
 */
#include "core/output_folder.hpp"

#include "test_files.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// A folder of a few files and a subfolder, each holding `text`.
void FillFolder(const fs::path& folder, const std::string& text)
{
    fs::create_directories(folder / "sub folder");
    WriteAll(folder / "0.txt", Bytes(text));
    WriteAll(folder / "sub folder" / "1.txt", Bytes(text));
}

// Returns the message of a TFileError, or an empty string when the action throws nothing.
// Exceptions of other types pass through and fail the calling test.
std::string FileErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const TFileError& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(TOutputFolder, HiddenUntilCommittedThenUnderItsName)
{
    TTempDir dir;
    // The second name holds characters that a shell or a format string would interpret; they must
    // reach the disk unchanged.
    for (const char* name : {"pyramid", "web 'site' $x `y` %d [z]"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        TOutputFolder out(path);
        EXPECT_EQ(out.FinalPath(), path);
        const fs::path hidden = out.Path();
        EXPECT_EQ(hidden.parent_path(), dir.Path());
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the hidden name begins with ".pyramid." in the first round.
        EXPECT_EQ(hidden.filename().string().rfind("." + std::string(name) + ".", 0), 0u) << hidden;
        EXPECT_TRUE(fs::is_directory(hidden));
        FillFolder(hidden, "new");
        EXPECT_FALSE(fs::exists(path));
        out.Commit();
        EXPECT_FALSE(out.IsOpen());
        EXPECT_EQ(ReadAll(dir.Path() / name / "sub folder" / "1.txt"), Bytes("new"));
        EXPECT_EQ(FolderNames(dir.Path()).count(hidden.filename().string()), 0u);
    }
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"pyramid", "web 'site' $x `y` %d [z]"}));
}

TEST(TOutputFolder, CommitSwapsAnEarlierFolderOutWhole)
{
    TTempDir dir;
    const std::string path = dir / "pyramid";
    FillFolder(path, "earlier");
    // This file has no counterpart in the new tree, so the listing after the commit tells a
    // replacement from a merge, which would keep it.
    WriteAll(dir.Path() / "pyramid" / "only earlier.txt", Bytes("earlier"));
    TOutputFolder out(path);
    FillFolder(out.Path(), "new");
    EXPECT_EQ(ReadAll(dir.Path() / "pyramid" / "0.txt"), Bytes("earlier"));
    out.Commit();
    EXPECT_EQ(FolderNames(path), (std::set<std::string>{"0.txt", "sub folder"}));
    EXPECT_EQ(ReadAll(dir.Path() / "pyramid" / "0.txt"), Bytes("new"));
    EXPECT_EQ(ReadAll(dir.Path() / "pyramid" / "sub folder" / "1.txt"), Bytes("new"));
    // The earlier folder is gone, not left under a hidden name.
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"pyramid"});
}

TEST(TOutputFolder, DiscardAndDestructorRemoveTheHiddenTreeAndLeaveTheEarlierFolder)
{
    // The second ending moves the folder into a local that dies when the lambda returns. The
    // moved-from object must then report itself closed, and its own destructor, run at the end of
    // the inner block, must leave the earlier folder alone.
    const std::pair<const char*, std::function<void(TOutputFolder&)>> endings[] = {
        {"Discard", [](TOutputFolder& out) { out.Discard(); }},
        {"destructor", [](TOutputFolder& out) { TOutputFolder gone = std::move(out); }},
    };
    TTempDir dir;
    const std::string path = dir / "pyramid";
    FillFolder(path, "earlier");
    for (const auto& [how, end] : endings) {
        SCOPED_TRACE(how);
        {
            TOutputFolder out(path);
            FillFolder(out.Path(), "new");
            end(out);
            EXPECT_FALSE(out.IsOpen());
        }
        EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"pyramid"});
        EXPECT_EQ(ReadAll(dir.Path() / "pyramid" / "sub folder" / "1.txt"), Bytes("earlier"));
    }
}

TEST(TOutputFolder, AFileOfTheNameIsRefusedAndStays)
{
    TTempDir dir;
    const std::string path = dir / "site";
    WriteAll(path, Bytes("a file"));
    EXPECT_EQ(FileErrorOf([&] { TOutputFolder out(path); }), "Unable to create folder \"" + path + "\": Not a directory");
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"site"});

    // A file that took the name while the folder was written.
    fs::remove(path);
    // The name is free again here, so construction succeeds and the conflict is met only by the
    // commit.
    TOutputFolder out(path);
    FillFolder(out.Path(), "new");
    WriteAll(path, Bytes("a file"));
    EXPECT_EQ(FileErrorOf([&] { out.Commit(); }), "Unable to save folder \"" + path + "\": Not a directory");
    EXPECT_EQ(ReadAll(path), Bytes("a file"));
    // `out` is still alive at this point, so the failed commit itself must have removed the hidden
    // tree, not the destructor.
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"site"});
}

TEST(TOutputFolder, MissingAndUnwritableParentsAreRefusedNamingTheFolder)
{
    TTempDir dir;
    const std::string missing = dir / "missing/site";
    EXPECT_EQ(FileErrorOf([&] { TOutputFolder out(missing); }),
              "Unable to create folder \"" + missing + "\": No such file or directory");
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    fs::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    // Mode 0555 keeps read and search permission, so the folder can still be listed below, but
    // nothing can be created in it.
    const std::string locked = dir / "locked/site";
    EXPECT_EQ(FileErrorOf([&] { TOutputFolder out(locked); }),
              "Unable to create folder \"" + locked + "\": Permission denied");
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
}
