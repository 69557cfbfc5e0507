#include "core/commit.hpp"
#include "core/file_io.hpp"

#include "small_disk.hpp"
#include "test_files.hpp"

#include <climits>
#include <cstring>
#include <regex>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Pieces of 1 to 700 bytes cut from `data`, more of them than one system
// call takes.
std::vector<iovec> PiecesOf(std::vector<std::uint8_t>& data)
{
    std::vector<iovec> pieces;
    for (std::size_t at = 0, n = 0; at < data.size(); ++n) {
        const std::size_t size = std::min<std::size_t>(data.size() - at, 1 + n * 37 % 700);
        pieces.push_back({data.data() + at, size});
        at += size;
    }
    return pieces;
}

std::vector<std::uint8_t> Numbered(std::size_t size)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t n = 0; n < size; ++n) data[n] = std::uint8_t(n * 7 + n / 251);
    return data;
}

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The message of the TFileError that `action` throws, or "" when it throws
// none.
template <class TAction>
std::string FileErrorOf(TAction&& action)
{
    try {
        action();
    } catch (const TFileError& error) {
        return error.what();
    }
    return "";
}

// Names a user may give: blanks, quotes, shell and format characters.
const char* const OddNames[] = {"plain.raw", "with blank.raw", "quote's \"double\".tif", "$HOME `id` %s %n.psb",
                               "[brackets] {x} (y).raw", "-leading dash.raw"};

} // namespace

TEST(TOutputFile, GatheredPiecesArriveInOrder)
{
    TTempDir dir;
    auto data = Numbered(900000);
    const auto pieces = PiecesOf(data);
    ASSERT_GT(pieces.size(), std::size_t(IOV_MAX) * 2);
    TOutputFile out(dir / "gathered.raw");
    out.Write(pieces.data(), pieces.size());
    out.Commit();
    EXPECT_EQ(FirstDifference(ReadAll(dir / "gathered.raw"), data), "");
}

TEST(TOutputFile, GatheredWriteStoppedHalfWayIsReportedWithWhatFitted)
{
    // A file size limit makes the system write part of the pieces, then
    // refuse the rest: the part must be in order and the refusal reported.
    TTempDir dir;
    const std::string path = dir / "limited.raw";
    auto data = Numbered(120000);
    const auto pieces = PiecesOf(data);
    constexpr rlim_t Limit = 50001;  // inside a piece
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{Limit, Limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        TOutputFile out(path);
        try {
            out.Write(pieces.data(), pieces.size());
        } catch (const TFileError& error) {
            const std::string text = error.what();
            if (text.find(path) == std::string::npos || text.find("File too large") == std::string::npos) _exit(3);
            // What fitted, in order, in the file being written.
            const std::vector<std::uint8_t> fitted(data.begin(), data.begin() + Limit);
            _exit(ReadAll(out.TemporaryPath()) == fitted ? 0 : 5);
        }
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: no limit, 3: wrong message, 4: no error, 5: wrong bytes";
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TOutputFile, GatheredWriteCarriesOnAfterInterruptions)
{
    // A slow reader on a pipe and a timer signal without restart make the
    // system stop writes part of the way through, many times over; what
    // arrives must still be every byte in order.
    TTempDir dir;
    const std::string path = dir / "pipe";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto data = Numbered(3000000);
    const auto pieces = PiecesOf(data);
    // The reader is there first: a pipe nobody reads is refused. Opened for
    // writing too, it never sees an end, so it reads the bytes it expects.
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fd);
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigaction(SIGALRM, &action, nullptr);  // no SA_RESTART
        const itimerval every{{0, 200}, {0, 200}};
        setitimer(ITIMER_REAL, &every, nullptr);
        try {
            TOutputFile out(path);
            out.Write(pieces.data(), pieces.size());
            out.Commit();
        } catch (const TFileError&) {
            _exit(1);
        }
        _exit(0);
    }
    std::vector<std::uint8_t> arrived;
    std::uint8_t buffer[16384];
    for (ssize_t got; arrived.size() < data.size() && (got = read(fd, buffer, sizeof buffer)) > 0;) {
        arrived.insert(arrived.end(), buffer, buffer + got);
        usleep(50);
    }
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(FirstDifference(arrived, data), "");
}

TEST(TOutputFile, WritesAtOffsetsLeaveTheRunningPositionAlone)
{
    TTempDir dir;
    const std::string path = dir / "placed.bin";
    TOutputFile out(path);
    out.Write("head", 4);
    out.WriteAt(10, "tail", 4);   // beyond the end: the gap reads as zeros
    out.WriteAt(1, "EA", 2);      // over bytes already written
    out.Write("-next", 5);        // goes on after "head", not after "tail"
    out.Commit();
    const std::string expected("hEAd-next\0tail", 14);
    EXPECT_EQ(ReadAll(path), std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

TEST(TOutputFile, WriteAtOnAFullDiskNamesTheFileAndKeepsTheEarlierOne)
{
    OnSmallDisk(64 * 1024, [](const std::string& folder) {
        const std::string path = folder + "/full.bin";
        WriteAll(path, Bytes("earlier"));
        FillDiskLeaving(folder, 0);
        TOutputFile out(path);
        EXPECT_EQ(FileErrorOf([&] { out.WriteAt(4096, "x", 1); }),
                  "Unable to write to file \"" + path + "\": No space left on device");
        out.Discard();
        EXPECT_EQ(ReadAll(path), Bytes("earlier"));
        EXPECT_EQ(FolderNames(folder), std::set<std::string>{"full.bin"});
    });
}

namespace {

// Runs `body` once with unnamed files (where this file system has them)
// and once with hidden names from the start, as where it has none.
void ForBothWaysOfWriting(const std::function<void(bool unnamed)>& body)
{
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed file" : "hidden name");
        UseUnnamedFilesForTests(unnamed);
        body(unnamed);
    }
    UseUnnamedFilesForTests(true);
}

} // namespace

TEST(TOutputFile, WritesUnseenAndCommitPutsTheFileInPlace)
{
    TTempDir dir;
    const mode_t mask = ::umask(027);
    ForBothWaysOfWriting([&](bool unnamed) {
        for (const bool earlier : {false, true})
            for (const char* name : OddNames) {
                SCOPED_TRACE(std::string(name) + (earlier ? ", replacing" : ", new"));
                const std::string path = dir / name;
                if (earlier) WriteAll(path, Bytes("earlier, longer than the new one"));
                TOutputFile out(path);
                out.Write("new", 3);
                EXPECT_EQ(out.Path(), path);
                EXPECT_EQ(ReadAll(out.TemporaryPath()), Bytes("new"));
                // Unnamed, or beside the final name, hidden, with a random
                // token; an earlier file untouched until the commit.
                const std::set<std::string> before = FolderNames(dir.Path());
                if (unnamed) {
                    EXPECT_EQ(before, earlier ? std::set<std::string>{name} : std::set<std::string>{});
                } else {
                    const std::filesystem::path hidden = out.TemporaryPath();
                    EXPECT_EQ(hidden.parent_path(), dir.Path());
                    EXPECT_TRUE(std::regex_match(hidden.filename().string(), std::regex("\\.(.+)\\.[a-z0-9]{8}\\.part")))
                        << hidden;
                    EXPECT_EQ(hidden.filename().string().substr(1, std::strlen(name)), name);
                    EXPECT_EQ(before.size(), earlier ? 2u : 1u);
                }
                if (earlier) {
                    EXPECT_EQ(ReadAll(path), Bytes("earlier, longer than the new one"));
                }
                out.Commit();
                EXPECT_FALSE(out.IsOpen());
                EXPECT_EQ(ReadAll(path), Bytes("new"));
                EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{name});
                // A new file, made as the umask says, whatever the earlier one was.
                struct stat info {};
                ASSERT_EQ(::stat(path.c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0640u);
                EXPECT_EQ(info.st_nlink, 1u);
                std::filesystem::remove(path);
            }
    });
    ::umask(mask);
}

TEST(TOutputFile, AKilledRunLeavesNothingBesideTheOutput)
{
    // Killed outright halfway through a large file: where the file has no
    // name until it is complete, nothing is left to clean up, and an
    // earlier file is as it was.
    TTempDir dir;
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "replacing" : "new");
        const std::string path = dir / "big [1].raw";
        if (earlier) WriteAll(path, Bytes("earlier"));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            TOutputFile out(path);
            const std::vector<std::uint8_t> block(1 << 20, 7);
            for (int i = 0;; ++i) {
                out.Write(block.data(), block.size());
                if (i == 8 && ::write(ready[1], "w", 1) != 1) _exit(2);
                if (i > 4000) _exit(3);  // never killed
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(FolderNames(dir.Path()), earlier ? std::set<std::string>{"big [1].raw"} : std::set<std::string>{});
        if (earlier) {
            EXPECT_EQ(ReadAll(path), Bytes("earlier"));
        }
    }
}

TEST(TOutputFile, AFileThatAppearsWhileItIsWrittenIsReplaced)
{
    ForBothWaysOfWriting([](bool) {
        TTempDir dir;
        const std::string path = dir / "late.raw";
        TOutputFile out(path);
        out.Write("new", 3);
        WriteAll(path, Bytes("came meanwhile"));
        out.Commit();
        EXPECT_EQ(ReadAll(path), Bytes("new"));
        EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"late.raw"});
    });
}

TEST(TOutputFile, DiscardDestructorAndMoveLeaveTheEarlierFileAsItWas)
{
    const std::pair<const char*, std::function<void(TOutputFile&)>> endings[] = {
        {"Discard", [](TOutputFile& out) { out.Discard(); }},
        {"destructor", [](TOutputFile& out) { TOutputFile gone = std::move(out); }},
        {"moved over", [](TOutputFile& out) { out = TOutputFile(out.Path() + ".other"); }},
    };
    TTempDir dir;
    for (const auto& [how, end] : endings) {
        SCOPED_TRACE(how);
        const std::string path = dir / "$out [1].raw";
        WriteAll(path, Bytes("earlier"));
        {
            TOutputFile out(path);
            out.Write("half written", 12);
            end(out);
        }
        EXPECT_EQ(ReadAll(path), Bytes("earlier"));
        EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"$out [1].raw"});
    }
    {  // Without an earlier file, nothing is left at all.
        TOutputFile out(dir / "new.raw");
        out.Write("x", 1);
    }
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"$out [1].raw"});
}

TEST(TOutputFile, RefusalsAtCreationNameTheFinalFile)
{
    TTempDir dir;
    std::filesystem::create_directory(dir / "a folder.raw");
    WriteAll(dir / "plain file", {1});
    // A link at the name is the user's entry, not a file to replace (one
    // that leads to a device is written through: see below).
    std::filesystem::create_symlink("plain file", dir / "to a file.tif");
    std::filesystem::create_symlink("nowhere", dir / "dangling.tif");
    std::filesystem::create_symlink("a folder.raw", dir / "to a folder.tif");
    const std::string link = "it is a symbolic link, which is left as it is";
    const std::pair<std::string, std::string> cases[] = {
        {dir / "a folder.raw", "Is a directory"},
        {dir / "missing/x.raw", "No such file or directory"},
        {dir / "plain file/x.raw", "Not a directory"},
        {dir / "to a file.tif", link},
        {dir / "dangling.tif", link},
        {dir / "to a folder.tif", "Is a directory"},
    };
    for (const auto& [path, reason] : cases)
        EXPECT_EQ(FileErrorOf([&] { TOutputFile out(path); }), "Unable to create file \"" + path + "\": " + reason);
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"a folder.raw", "plain file", "to a file.tif",
                                                             "dangling.tif", "to a folder.tif"}));
    for (const char* name : {"to a file.tif", "dangling.tif", "to a folder.tif"})
        EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
    EXPECT_EQ(ReadAll(dir / "plain file"), std::vector<std::uint8_t>{1});
}

TEST(TOutputFile, UnwritableFolderAndFileAreRefusedAsBefore)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    TTempDir dir;
    std::filesystem::create_directory(dir / "locked");
    WriteAll(dir / "locked/earlier.raw", Bytes("earlier"));
    WriteAll(dir / "read-only.raw", Bytes("kept"));
    ::chmod((dir / "read-only.raw").c_str(), 0444);
    ::chmod((dir / "locked").c_str(), 0555);
    for (const std::string& path : {dir / "locked/new.raw", dir / "locked/earlier.raw", dir / "read-only.raw"})
        EXPECT_EQ(FileErrorOf([&] { TOutputFile out(path); }),
                  "Unable to create file \"" + path + "\": Permission denied");
    EXPECT_EQ(ReadAll(dir / "locked/earlier.raw"), Bytes("earlier"));
    EXPECT_EQ(ReadAll(dir / "read-only.raw"), Bytes("kept"));
    EXPECT_EQ(FolderNames(dir / "locked"), std::set<std::string>{"earlier.raw"});
}

TEST(TOutputFile, FailedRenameNamesTheFinalFileAndRemovesTheHiddenOne)
{
    // The name was taken by a folder while the file was written.
    ForBothWaysOfWriting([](bool) {
        TTempDir dir;
        const std::string path = dir / "taken \"later\".tif";
        TOutputFile out(path);
        out.Write("pixels", 6);
        std::filesystem::create_directory(path);
        EXPECT_EQ(FileErrorOf([&] { out.Commit(); }), "Unable to save file \"" + path + "\": Is a directory");
        EXPECT_FALSE(out.IsOpen());
        EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"taken \"later\".tif"});
        EXPECT_TRUE(std::filesystem::is_empty(path));
    });
}

TEST(TOutputFile, NamesAtTheSystemsLimitStillGetAHiddenName)
{
    // Unnamed, such a file takes a hidden name only to replace an earlier one.
    ForBothWaysOfWriting([](bool unnamed) {
        TTempDir dir;
        const std::string path = dir / (std::string(NAME_MAX - 4, 'n') + ".raw");
        if (unnamed) WriteAll(path, Bytes("earlier"));
        TOutputFile out(path);
        EXPECT_LE(std::filesystem::path(out.TemporaryPath()).filename().string().size(), std::size_t(NAME_MAX));
        out.Write("x", 1);
        out.Commit();
        EXPECT_EQ(ReadAll(path), Bytes("x"));
        EXPECT_EQ(FolderNames(dir.Path()).size(), 1u);
    });
}

TEST(TOutputFile, DevicesAreWrittenDirectlyAndStayInPlace)
{
    // A name that leads to a device takes the bytes; nothing replaces it.
    TTempDir dir;
    const std::string path = dir / "null";
    std::filesystem::create_symlink("/dev/null", path);
    TOutputFile out(path);
    EXPECT_EQ(out.TemporaryPath(), "");
    out.Write("gone", 4);
    out.Commit();
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_TRUE(std::filesystem::is_character_file(path));
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"null"});
}

TEST(TOutputFile, LeftoversOfKilledRunsGoButNotWhatARunningWriterHolds)
{
    // An unnamed file looks for leftovers only where it replaces a file:
    // only then does it ever take a hidden name.
    ForBothWaysOfWriting([](bool) {
    TTempDir dir;
    const std::string out = dir / "out $x [1].raw";
    const std::string leftover = dir / ".out $x [1].raw.ab12cd34.part";
    const std::string held = dir / ".out $x [1].raw.zz99zz99.part";
    // Not of the shape: another output's, a token of other letters, a folder.
    const std::vector<std::string> others = {dir / ".other.raw.ab12cd34.part", dir / ".out $x [1].raw.AB12CD34.part",
                                             dir / ".out $x [1].raw.ab12cd3.part", dir / "out $x [1].raw.ab12cd34.part"};
    for (const std::string& path : others) WriteAll(path, {1});
    WriteAll(out, {9});
    WriteAll(leftover, {1, 2, 3});
    WriteAll(held, {4});
    const int writer = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);  // a run still writing it
    // A killed run's hidden folder of the shape goes too (see FolderSink).
    std::filesystem::create_directory(dir / ".out $x [1].raw.qq11qq11.part");

    TOutputFile file(out);
    file.Write("new", 3);
    file.Commit();

    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(held));
    for (const std::string& path : others) EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_FALSE(std::filesystem::exists(dir / ".out $x [1].raw.qq11qq11.part"));
    EXPECT_EQ(ReadAll(out), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    ::close(writer);
    });
}

TEST(InputFile, ReadAtReadsAnywhereAndLeavesThePositionAlone)
{
    TTempDir dir;
    WriteAll(dir / "f", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    TInputFile file(dir / "f");
    std::uint8_t bytes[4] = {};
    ASSERT_EQ(file.Read(bytes, 2), 2u);
    EXPECT_EQ(file.ReadAt(6, bytes, 4), 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4), (std::vector<std::uint8_t>{6, 7, 8, 9}));
    EXPECT_EQ(file.ReadAt(8, bytes, 4), 2u);  // the file ends
    EXPECT_EQ(file.Read(bytes, 1), 1u);
    EXPECT_EQ(bytes[0], 2);  // where Read left off
}

TEST(OutputFolderNames, InFolderKeepsTheNameAndReplacesTheFolder)
{
    struct Case {
        std::string Path, Folder, Expected;
    };
    const Case cases[] = {
        {"/data/scan_250X120.raw", "/out", "/out/scan_250X120.raw"},
        {"/data/scan_250X120.raw", "/out/", "/out/scan_250X120.raw"},
        {"/data/scan_", "out dir", "out dir/scan_"},  // a tile name prefix
        {"scan.raw", "/out", "/out/scan.raw"},
        {"/data/scan.raw", "", "/data/scan.raw"},     // no folder chosen: where it was
        {"/data/", "/out", "/out/"},
    };
    for (const Case& c : cases) EXPECT_EQ(InFolder(c.Path, c.Folder), c.Expected) << c.Path << " in " << c.Folder;
}

// A real attempt decides, so root is refused where no file can be made, and
// the attempt leaves nothing behind.
TEST(OutputFolderNames, FolderTakesNewFilesTriesAndLeavesNothing)
{
    TTempDir dir;
    EXPECT_TRUE(FolderTakesNewFiles(dir.Path().string()));
    EXPECT_TRUE(FolderTakesNewFiles(dir.Path().string() + "/"));
    EXPECT_TRUE(FolderNames(dir.Path()).empty());
    EXPECT_FALSE(FolderTakesNewFiles(dir / "missing"));
    WriteAll(dir / "file", Bytes("x"));
    EXPECT_FALSE(FolderTakesNewFiles(dir / "file"));
    EXPECT_FALSE(FolderTakesNewFiles("/proc/self/fd"));
}

TEST(OutputFolderNames, FolderTakesNewFilesRefusesAnUnwritableFolder)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    TTempDir dir;
    std::filesystem::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    EXPECT_FALSE(FolderTakesNewFiles(dir / "locked"));
    ::chmod((dir / "locked").c_str(), 0755);
    EXPECT_TRUE(FolderNames(dir / "locked").empty());
}
