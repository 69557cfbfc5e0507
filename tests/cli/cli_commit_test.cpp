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
