// How outputs take their place: what is in the way is refused and left as
// it was, a pyramid is replaced whole, a replacement is flushed to the disk.
#include "pyramid/folder_sink.hpp"

#include "background_cli.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

// Runs tessaran-cli under strace with `straceOptions`, its trace in `trace`.
// The sanitizers' leak check cannot run under a tracer (it would end the
// program with an error of its own), so it is off there.
TProgramRun TracedCli(const std::vector<std::string>& straceOptions, const std::string& trace,
                      const std::vector<std::string>& args)
{
    std::vector<std::string> all{"ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-qq", "-o", trace};
    all.insert(all.end(), straceOptions.begin(), straceOptions.end());
    all.push_back(TESSARAN_CLI);
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", all);
}

// How many calls of `call` the trace holds.
int Calls(const std::string& trace, const std::string& call)
{
    std::ifstream in(trace);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.find(" " + call + "(") != std::string::npos ||
                                            line.starts_with(call + "(");
    return count;
}

std::string TextOf(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every name under `folder` with the bytes of each file.
std::map<std::string, std::string> TreeOf(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        tree[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? TextOf(entry.path()) : "/";
    return tree;
}

// What a trace written with -ff (one file a thread, `prefix`.PID) shows of
// the replacements: how many there were, and every one whose data was not
// flushed before its rename or whose folder was not flushed after it. Each
// replacement is made on one thread: its flush (fdatasync of the file),
// the link of the file under a hidden name, the rename over the earlier
// file, the flush of the folder (fsync of the folder opened after it).
struct TReplacements {
    int Count = 0;
    std::vector<std::string> Faults;
};

TReplacements ReplacementsIn(const fs::path& folder, const std::string& prefix)
{
    static const std::regex flush(R"x(^fdatasync\((\d+)\)\s*= 0)x");
    static const std::regex link(
        R"x(^linkat\((?:(\d+), ""|AT_FDCWD, "/proc/self/fd/(\d+)"), AT_FDCWD, "([^"]+)", AT_\w+\)\s*= 0)x");
    static const std::regex rename(R"x(^rename\("([^"]+)", "([^"]+)"\)\s*= 0)x");
    static const std::regex openFolder(R"x(^openat\(AT_FDCWD, "([^"]+)", O_RDONLY\|O_CLOEXEC\|O_DIRECTORY\)\s*= (\d+))x");
    static const std::regex syncFolder(R"x(^fsync\((\d+)\)\s*= 0)x");
    TReplacements found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.path().filename().string().starts_with(prefix + ".")) continue;
        std::ifstream in(entry.path());
        std::set<std::string> flushed;              // descriptors
        std::set<std::string> linked;               // hidden names of flushed files
        std::map<std::string, std::string> folders; // descriptor -> folder opened
        std::string renamed;                        // waiting for its folder's flush
        std::smatch match;
        for (std::string line; std::getline(in, line);) {
            if (std::regex_search(line, match, flush)) {
                flushed.insert(match[1]);
            } else if (std::regex_search(line, match, link)) {
                // A new file is linked under its final name unflushed; one
                // linked under a hidden name is to replace another.
                const std::string fd = match[1].matched ? match[1].str() : match[2].str();
                if (!match[3].str().ends_with(".part")) continue;
                if (flushed.contains(fd)) linked.insert(match[3]);
                flushed.erase(fd);
            } else if (std::regex_search(line, match, rename)) {
                ++found.Count;
                if (!linked.contains(match[1])) found.Faults.push_back("renamed unflushed: " + line);
                if (!renamed.empty()) found.Faults.push_back("folder not flushed after renaming " + renamed);
                renamed = match[2];
            } else if (std::regex_search(line, match, openFolder)) {
                folders[match[2]] = match[1];
            } else if (std::regex_search(line, match, syncFolder) && !renamed.empty()) {
                const std::string expected = renamed.find('/') == std::string::npos
                                                 ? "."
                                                 : renamed.substr(0, renamed.rfind('/') + 1);
                if (folders[match[1]] == expected) renamed.clear();
            }
        }
        if (!renamed.empty()) found.Faults.push_back("folder not flushed after renaming " + renamed);
    }
    return found;
}

} // namespace

TEST(CliCommit, WhatIsInTheWayOfAPyramidIsRefusedNamedAndLeftAsItWas)
{
    struct TCase {
        const char* Format;
        const char* InTheWay;  // under the output folder
        bool Folder;           // a folder holding notes.txt (and the input), else a file
    };
    const TCase cases[] = {
        {"iiif", "a_60X40_iiif", true},       {"zoomify", "a_60X40_zoomify", true},
        {"iiif", "a_60X40_iiif", false},      {"dzi", "a_60X40.dzi", true},
        {"dzi", "a_60X40_files", true},       {"dzi", "a_60X40.html", true},
        {"dzi", "a_60X40_viewer", true},      {"iiif", "a_60X40_iiif_viewer", true},
        {"zoomify", "a_60X40_zoomify.html", true}, {"dzi", "a_60X40_files", false},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::string(test.Format) + ", " + test.InTheWay + (test.Folder ? "/" : ""));
        TTempDir dir;
        const fs::path out = dir.Path() / "out";
        const fs::path blocker = out / test.InTheWay;
        fs::create_directories(out);
        std::string kro = dir / "a.kro";
        if (test.Folder) {
            fs::create_directory(blocker);
            WriteAll(blocker / "notes.txt", {'x', '\n'});
            kro = (blocker / "a.kro").string();  // the input itself is inside
        } else {
            WriteAll(blocker, {'n', 'o', 't', 'e', 's', '\n'});
        }
        WriteKro(kro, 60, 40, 8, PatternPixels(60, 40, 8));
        const auto before = TreeOf(dir.Path());

        const TProgramRun run = Cli({"convert", kro, "--format", test.Format, "--output-dir", out.string(), "--quiet"});
        EXPECT_EQ(run.ExitCode, 1) << run.Out;
        EXPECT_EQ(run.Out, "");
        EXPECT_NE(run.Err.find("\"" + blocker.string() + "\""), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("not a pyramid Tessaran wrote"), std::string::npos) << run.Err;
        EXPECT_EQ(TreeOf(dir.Path()), before);  // nothing removed, nothing added, nothing hidden left
    }
}

TEST(CliCommit, APyramidReplacesAnEarlierOneWholeWhateverItsOptionsAndLayout)
{
    TTempDir dir;
    const std::string kro = dir / "a.kro";
    WriteKro(kro, 60, 40, 8, PatternPixels(60, 40, 8));
    const std::vector<std::vector<std::string>> runs = {
        {"--format", "dzi", "--tile-size", "16"},
        {"--format", "dzi", "--tile-size", "32", "--suffix", "png"},
        {"--format", "iiif"},
        {"--format", "iiif", "--tile-size", "16"},
        {"--format", "zoomify"},
        {"--format", "zoomify", "--tile-size", "16", "--suffix", "png"},
    };
    for (const auto& options : runs) {
        SCOPED_TRACE(options[1]);
        std::vector<std::string> args{"convert", kro, "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        const TProgramRun run = Cli(args);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
    }
    // The last pyramid of each layout, with nothing of the earlier one of
    // its name inside.
    EXPECT_NE(TextOf(dir / "a_60X40.dzi").find("TileSize=\"32\""), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "a_60X40_files/6/1_0.png"));
    EXPECT_FALSE(fs::exists(dir / "a_60X40_files/6/3_0.jpg"));
    EXPECT_TRUE(fs::exists(dir / "a_60X40_iiif/0,0,60,40/15,10/0/default.jpg"));
    EXPECT_FALSE(fs::exists(dir / "a_60X40_iiif/0,0,60,40/60,40/0/default.jpg"));
    EXPECT_TRUE(fs::exists(dir / "a_60X40_zoomify/TileGroup0/0-0-0.png"));
    EXPECT_FALSE(fs::exists(dir / "a_60X40_zoomify/TileGroup0/0-0-0.jpg"));
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::set<std::string>{"a.kro", "a_60X40.dzi", "a_60X40_files", "a_60X40.html", "a_60X40_viewer",
                                     "a_60X40_iiif", "a_60X40_iiif.html", "a_60X40_iiif_viewer", "a_60X40_zoomify",
                                     "a_60X40_zoomify.html", "a_60X40_zoomify_viewer"}));
}

TEST(CliCommit, ASwitchCutShortByAKillIsCompletedByTheNextRunOfThePyramid)
{
    TTempDir dir;
    const std::string kro = dir / "a.kro";
    WriteKro(kro, 60, 40, 8, PatternPixels(60, 40, 8));
    const std::string dzi = dir / "a_60X40.dzi";
    ASSERT_EQ(Cli({"convert", kro, "--quiet", "--format", "dzi", "--tile-size", "16"}).ExitCode, 0);
    // Killed at its second exchange: the tiles of the new pyramid are in
    // place, its description is not.
    const TProgramRun killed = TracedCli({"-e", "trace=renameat2", "-e", "inject=renameat2:signal=KILL:when=2"},
                                         dir / "trace", {"convert", kro, "--quiet", "--format", "dzi", "--tile-size", "32"});
    EXPECT_NE(killed.ExitCode, 0);
    ASSERT_TRUE(fs::exists(dir / "a_60X40_files/6/1_0.jpg"));
    ASSERT_FALSE(fs::exists(dir / "a_60X40_files/6/3_0.jpg"));
    ASSERT_NE(TextOf(dzi).find("TileSize=\"16\""), std::string::npos);

    // The next run of that pyramid completes the switch before anything
    // else (here it stops there: nothing is committed).
    CreateFolderSink(dzi).reset();
    EXPECT_NE(TextOf(dzi).find("TileSize=\"32\""), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "a_60X40_files/6/1_0.jpg"));
    EXPECT_FALSE(fs::exists(dir / "a_60X40_files/6/3_0.jpg"));
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"a.kro", "a_60X40.dzi", "a_60X40_files", "a_60X40.html",
                                                              "a_60X40_viewer", "trace"}));
}

TEST(CliCommit, OnlyAReplacementIsFlushedToTheDisk)
{
    TTempDir dir;
    const std::string kro = dir / "a.kro";
    WriteKro(kro, 60, 40, 8, PatternPixels(60, 40, 8));
    struct TCase {
        std::vector<std::string> Options;
        const char* Flush;  // the call that flushes the new data
    };
    const TCase cases[] = {
        {{}, "fdatasync"},
        {{"--format", "tiff"}, "fdatasync"},
        {{"--format", "dzi", "--container", "zip"}, "fdatasync"},
        {{"--format", "dzi"}, "syncfs"},
    };
    for (const TCase& test : cases) {
        std::vector<std::string> args{"convert", kro, "--quiet"};
        args.insert(args.end(), test.Options.begin(), test.Options.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        for (const bool replacing : {false, true}) {
            const std::string trace = dir / (replacing ? "second" : "first");
            const TProgramRun run = TracedCli({"-e", "trace=fsync,fdatasync,syncfs,linkat,rename"}, trace, args);
            ASSERT_EQ(run.ExitCode, 0) << run.Err;
            EXPECT_EQ(Calls(trace, test.Flush), replacing ? 1 : 0) << TextOf(trace);
            if (std::string(test.Flush) == "fdatasync") {
                // A new file is linked in place from where no one saw it; a
                // replacement is linked under a hidden name and renamed.
                EXPECT_EQ(Calls(trace, "linkat"), 1) << TextOf(trace);
                EXPECT_EQ(Calls(trace, "rename"), replacing ? 1 : 0) << TextOf(trace);
            }
            // The folder after the rename.
            EXPECT_EQ(Calls(trace, "fsync"), replacing ? (std::string(test.Flush) == "syncfs" ? 2 : 1) : 0)
                << TextOf(trace);
            fs::remove(trace);
        }
    }
}

TEST(CliCommit, EveryReplacedTileIsFlushedBeforeItsRenameAndItsFolderAfter)
{
    // Replaced tiles are committed on the worker pool, several at once.
    TTempDir dir;
    const std::string kro = dir / "a.kro";
    const std::vector<std::uint8_t> pixels = PatternPixels(60, 40, 8);
    WriteKro(kro, 60, 40, 8, pixels);
    const fs::path traces = dir / "traces";
    for (const char* threads : {"1", "2", "7"}) {
        SCOPED_TRACE(std::string(threads) + " workers");
        for (const bool replacing : {false, true}) {
            fs::create_directory(traces);
            const TProgramRun run = RunProgram(
                "/usr/bin/env", {std::string("TESSARAN_THREADS=") + threads, "ASAN_OPTIONS=detect_leaks=0",
                                 "/usr/bin/strace", "-f", "-ff", "-qq", "-o", (traces / "t").string(), "-e",
                                 "trace=fsync,fdatasync,linkat,rename,openat", TESSARAN_CLI, "tile", "--quiet",
                                 "--size", "20x20", kro});
            ASSERT_EQ(run.ExitCode, 0) << run.Err;
            const TReplacements replacements = ReplacementsIn(traces, "t");
            EXPECT_EQ(replacements.Count, replacing ? 6 : 0);
            EXPECT_EQ(replacements.Faults, std::vector<std::string>{});
            int flushes = 0;
            for (const auto& entry : fs::directory_iterator(traces)) flushes += Calls(entry.path(), "fdatasync");
            EXPECT_EQ(flushes, replacing ? 6 : 0);  // a new tile waits for nothing
            fs::remove_all(traces);
        }
        EXPECT_EQ(FolderNames(dir.Path()).size(), 7u);  // the tiles and a.kro, nothing hidden
        const std::vector<std::uint8_t> raw = ExpectedRaw(pixels, 8);
        const std::vector<std::uint8_t> tile = ReadAll(dir / "a_20X20_x3y2.raw");
        ASSERT_EQ(tile.size(), 20u * 20 * 3);
        for (std::size_t row = 0; row < 20; ++row)
            ASSERT_TRUE(std::equal(tile.begin() + row * 60, tile.begin() + row * 60 + 60,
                                   raw.begin() + ((20 + row) * 60 + 40) * 3))
                << row;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            if (entry.path().extension() == ".raw") fs::remove(entry.path());
    }
}

TEST(CliCommit, TwoRunsAtOnceOnOnePyramidLeaveOneOfTheirPyramidsWhole)
{
    // Started together with different tile sizes: they switch one after
    // the other, so the pyramid in place is one of theirs, with every tile
    // of its tile size and nothing of the other's.
    constexpr std::uint32_t Width = 3000, Height = 2000;
    TTempDir dir;
    fs::create_directories(dir / "img");
    const std::string kro = dir / "img/a.kro";
    WriteKro(kro, Width, Height, 8, PatternPixels(Width, Height, 8));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        TBackgroundCli first({"convert", kro, "--quiet", "--format", "dzi", "--tile-size", "64"}, dir / "a");
        TBackgroundCli second({"convert", kro, "--quiet", "--format", "dzi", "--tile-size", "256"}, dir / "b");
        EXPECT_EQ(first.Wait(), 0) << first.Err();
        EXPECT_EQ(second.Wait(), 0) << second.Err();

        EXPECT_EQ(FolderNames(dir / "img"), (std::set<std::string>{"a.kro", "a_3000X2000.dzi", "a_3000X2000_files",
                                                                  "a_3000X2000.html", "a_3000X2000_viewer"}));
        std::smatch found;
        const std::string dzi = TextOf(dir / "img/a_3000X2000.dzi");
        ASSERT_TRUE(std::regex_search(dzi, found, std::regex("TileSize=\"([0-9]+)\""))) << dzi;
        const std::uint32_t tile = std::uint32_t(std::stoul(found[1]));
        ASSERT_TRUE(tile == 64 || tile == 256) << tile;
        // Every level holds the tiles of that size, and no other name.
        std::uint32_t width = Width, height = Height;
        for (int level = 12; level >= 0; --level) {
            std::set<std::string> expected;
            for (std::uint32_t x = 0; x * tile < width; ++x)
                for (std::uint32_t y = 0; y * tile < height; ++y)
                    expected.insert(std::to_string(x) + "_" + std::to_string(y) + ".jpg");
            EXPECT_EQ(FolderNames(dir.Path() / "img/a_3000X2000_files" / std::to_string(level)), expected) << level;
            width = (width + 1) / 2;
            height = (height + 1) / 2;
        }
        EXPECT_EQ(FolderNames(dir / "img/a_3000X2000_files").size(), 13u);
        fs::remove_all(dir / "a");
        fs::remove_all(dir / "b");
    }
}
