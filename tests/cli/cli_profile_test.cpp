// --profile: the ICC profile that TIFF, Photoshop and pyramid tile outputs
// embed, checked with readers Tessaran did not write (tifffile, psd-tools,
// PIL, vipsheader), and the profile of an input travelling to the outputs.
#include "image_readers.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string Colord = "/usr/share/color/icc/colord/";
const std::string SRgb = Colord + "sRGB.icc";
const std::string AdobeRgb = Colord + "AdobeRGB1998.icc";
const std::string ProPhoto = Colord + "ProPhotoRGB.icc";

TProgramRun Cli(const std::vector<std::string>& args)
{
    return RunProgram(TESSARAN_CLI, args);
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// For each file, the SHA-256 and description of the profile it embeds
// ("<sha>\t<description>"), or "none".
std::map<std::string, std::string> EmbeddedProfiles(const std::vector<std::string>& files)
{
    std::vector<std::string> args{TESSARAN_ICC_PROFILES, "read"};
    args.insert(args.end(), files.begin(), files.end());
    const TProgramRun run = RunProgram("/usr/bin/python3", args);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    std::map<std::string, std::string> found;
    std::istringstream lines(run.Out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos) found[line.substr(0, tab)] = line.substr(tab + 1);
    }
    EXPECT_EQ(found.size(), files.size()) << run.Out;
    return found;
}

std::string ProfileOf(const std::string& iccFile)
{
    return EmbeddedProfiles({iccFile})[iccFile];
}

// Every file (not folder) under `folder` whose name ends in `suffix`.
std::vector<std::string> FilesEndingIn(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().string().ends_with(suffix)) files.push_back(entry.path());
    return files;
}

// Runs tessaran-cli with `args`, expecting success; gives the files it
// printed.
std::vector<std::string> Written(const std::vector<std::string>& args)
{
    const TProgramRun run = Cli(args);
    EXPECT_EQ(run.ExitCode, 0) << ::testing::PrintToString(args) << "\n" << run.Err;
    std::vector<std::string> files;
    std::istringstream lines(run.Out);
    for (std::string line; std::getline(lines, line);) files.push_back(line);
    return files;
}

// Expects every file of `files` (at least one) to embed `profile` (as
// ProfileOf gives it, or "none").
void ExpectAllEmbed(const std::vector<std::string>& files, const std::string& profile)
{
    ASSERT_FALSE(files.empty());
    for (const auto& [file, found] : EmbeddedProfiles(files)) EXPECT_EQ(found, profile) << file;
}

// Sets TESSARAN_THREADS for the programs run while it lives.
class TThreads {
public:
    explicit TThreads(const char* count)
    {
        if (const char* before = std::getenv("TESSARAN_THREADS")) FBefore = before;
        setenv("TESSARAN_THREADS", count, 1);
    }
    ~TThreads()
    {
        if (FBefore) setenv("TESSARAN_THREADS", FBefore->c_str(), 1); else unsetenv("TESSARAN_THREADS");
    }

private:
    std::optional<std::string> FBefore;
};

} // namespace

// Each known name embeds colord-data's file of that name, whole, in every
// format: TIFF (plain and packed, 8 and 16 bits), PSD and PSB, and every
// JPEG, PNG and WebP tile of the pyramids, with 1, 2 and 7 workers encoding
// the tiles. The pixels stay as they were.
TEST(CliProfile, EveryWholeImageAndPyramidTileEmbedsTheChosenProfile)
{
    TTempDir dir;
    const std::string srgb = ProfileOf(SRgb), adobe = ProfileOf(AdobeRgb), prophoto = ProfileOf(ProPhoto);
    EXPECT_TRUE(Has(srgb, "sRGB")) << srgb;
    EXPECT_TRUE(Has(adobe, "Adobe RGB")) << adobe;
    EXPECT_TRUE(Has(prophoto, "ProPhoto")) << prophoto;
    // A profile of an odd length: Photoshop pads its resource to an even one.
    std::vector<std::uint8_t> oddBytes = ReadAll(SRgb);
    oddBytes.push_back(0);
    for (int i = 0; i < 4; ++i) oddBytes[i] = std::uint8_t(oddBytes.size() >> (24 - 8 * i));
    const std::string oddFile = dir / "odd.icc";
    WriteAll(oddFile, oddBytes);
    const std::string odd = ProfileOf(oddFile);
    EXPECT_NE(odd, srgb);
    for (const std::uint32_t bits : {8u, 16u}) {
        const std::string kro = dir / ("scan" + std::to_string(bits) + ".kro");
        const auto pixels = PatternPixels(300, 200, bits);
        WriteKro(kro, 300, 200, bits, pixels);
        const struct {
            std::vector<std::string> Options;
            std::string Profile;
        } cases[] = {
            {{"--format", "tiff", "--profile", "adobe-rgb"}, adobe},
            {{"--format", "tiff", "--compress", "lzw", "--profile", "prophoto"}, prophoto},
            {{"--format", "psb", "--profile", "srgb"}, srgb},
            {{"--format", "tiff", "--profile", AdobeRgb}, adobe},
            {{"--format", "psb", "--profile", oddFile}, odd},
        };
        for (const auto& test : cases) {
            SCOPED_TRACE(std::to_string(bits) + " bits " + ::testing::PrintToString(test.Options));
            std::vector<std::string> args{"convert", kro, "-q"};
            args.insert(args.end(), test.Options.begin(), test.Options.end());
            const std::vector<std::string> files = Written(args);
            ExpectAllEmbed(files, test.Profile);
            if (files.size() == 1 && files[0].ends_with(".tif")) {
                EXPECT_EQ(FirstDifference(ReadTiffImage(files[0]).Raw, ExpectedRaw(pixels, bits)), "");
            }
        }
    }

    // libvips sees the profile too, whole.
    const std::string tiff = dir / "scan8_300X200.tif";
    const TProgramRun header = RunProgram("/usr/bin/vipsheader", {"-a", tiff});
    EXPECT_TRUE(Has(header.Out, "icc-profile-data: " + std::to_string(fs::file_size(AdobeRgb)) + " bytes"))
        << header.Out;

    const std::string kro = dir / "scan8.kro";
    for (const char* threads : {"1", "2", "7"}) {
        const TThreads workers(threads);
        const struct {
            std::vector<std::string> Options;
            std::string Folder, Suffix, Profile;
        } pyramids[] = {
            {{"--format", "dzi", "--tile-size", "64", "--profile", "prophoto"}, "scan8_300X200_files", ".jpg",
             prophoto},
            {{"--format", "dzi", "--suffix", "png", "--tile-size", "64", "--profile", "adobe-rgb"},
             "scan8_300X200_files", ".png", adobe},
            {{"--format", "iiif", "--suffix", "webp", "--tile-size", "100", "--profile", "srgb"}, "scan8_300X200_iiif",
             ".webp", srgb},
            {{"--format", "zoomify", "--tile-size", "50", "--profile", "adobe-rgb"}, "scan8_300X200_zoomify", ".jpg",
             adobe},
        };
        for (const auto& test : pyramids) {
            SCOPED_TRACE(std::string(threads) + " workers " + ::testing::PrintToString(test.Options));
            const std::string out = dir / ("pyramid" + std::string(threads));
            fs::create_directory(out);
            std::vector<std::string> args{"convert", kro, "-q", "--output-dir", out};
            args.insert(args.end(), test.Options.begin(), test.Options.end());
            Written(args);
            const std::vector<std::string> tiles = FilesEndingIn(out + "/" + test.Folder, test.Suffix);
            EXPECT_GT(tiles.size(), 6u);
            ExpectAllEmbed(tiles, test.Profile);
            fs::remove_all(out);
        }
    }
}

// Photoshop tiles (PSD, and PSB past 30000 pixels) embed the profile, with
// 1, 2 and 7 workers packing their rows; merging them carries tile (1, 1)'s
// profile to the merged image, or the one --profile gives.
TEST(CliProfile, PhotoshopTilesEmbedItAndTheMergeCarriesIt)
{
    TTempDir dir;
    const std::string srgb = ProfileOf(SRgb), prophoto = ProfileOf(ProPhoto);
    const std::string kro = dir / "pano.kro";
    WriteKro(kro, 250, 120, 16, PatternPixels(250, 120, 16));
    for (const char* threads : {"1", "2", "7"}) {
        SCOPED_TRACE(std::string(threads) + " workers");
        const TThreads workers(threads);
        const std::string out = dir / ("tiles" + std::string(threads));
        fs::create_directory(out);
        const std::vector<std::string> tiles =
            Written({"tile", kro, "-q", "--psd", "--size", "100x50", "--profile", "prophoto", "--output-dir", out});
        EXPECT_EQ(tiles.size(), 9u);
        ExpectAllEmbed(tiles, prophoto);

        const std::vector<std::string> carried = Written({"merge", "-q", "--format", "tiff", "--output-dir", out,
                                                          tiles[0], tiles[1], tiles[2], tiles[3], tiles[4], tiles[5],
                                                          tiles[6], tiles[7], tiles[8]});
        ExpectAllEmbed(carried, prophoto);
        std::vector<std::string> args{"merge", "-q", "--format", "psb", "--profile", "srgb", "--output-dir", out};
        args.insert(args.end(), tiles.begin(), tiles.end());
        ExpectAllEmbed(Written(args), srgb);
        args[5] = "none";
        ExpectAllEmbed(Written(args), "none");
        fs::remove_all(out);
    }

    const std::string wide = dir / "wide.kro";
    WriteKro(wide, 30001, 2, 8, PatternPixels(30001, 2, 8));
    const std::vector<std::string> large = Written({"tile", wide, "-q", "--psd", "--size", "30001x1", "--profile", "srgb"});
    ASSERT_EQ(large.size(), 2u);
    EXPECT_TRUE(large[0].ends_with(".psb")) << large[0];
    ExpectAllEmbed(large, srgb);
    const std::vector<std::string> psb = Written({"convert", wide, "-q", "--format", "psb", "--profile", "prophoto"});
    ASSERT_EQ(psb.size(), 1u);
    EXPECT_TRUE(psb[0].ends_with(".psb")) << psb[0];
    ExpectAllEmbed(psb, prophoto);
}

// A BigTIFF embeds it as a TIFF does. Deflate of a sparse (all-zero)
// image keeps the file small, but its worst case passes 4 GiB.
TEST(CliProfile, BigTiffEmbedsIt)
{
    if (SanitizedBuild) GTEST_SKIP() << "reads 3.8 GB: the plain build runs it";
    TTempDir dir;
    WriteSparseKro(dir / "huge.kro", 31000, 31000, 8, std::uint64_t(31000) * 31000 * 4);
    const std::vector<std::string> files =
        Written({"convert", dir / "huge.kro", "-q", "--format", "tiff", "--compress", "deflate", "--profile", "srgb"});
    ASSERT_EQ(files.size(), 1u);
    const TProgramRun info = Cli({"info", files[0]});
    EXPECT_TRUE(Has(info.Out, "Kind : BigTIFF")) << info.Out;
    ExpectAllEmbed(files, ProfileOf(SRgb));
}

// The profile of a TIFF, a BigTIFF and a Photoshop input written by other
// programs goes to every output made of them, whole images, pyramid tiles
// and Photoshop tiles; --profile replaces it, --profile none drops it. RAW
// outputs carry none, and neither do the outputs of an input without one.
TEST(CliProfile, AnInputsProfileTravelsUnlessTheOptionSaysOtherwise)
{
    TTempDir dir;
    const std::string srgb = ProfileOf(SRgb), adobe = ProfileOf(AdobeRgb), prophoto = ProfileOf(ProPhoto);
    const struct {
        std::string Action, Profile, File, Extra;
        std::string Carried;
    } inputs[] = {
        {"write-tiff", AdobeRgb, dir / "adobe.tif", "", adobe},
        {"write-tiff", ProPhoto, dir / "big.tif", "bigtiff", prophoto},
        {"write-psd", SRgb, dir / "shot.psd", "", srgb},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.File);
        std::vector<std::string> args{TESSARAN_ICC_PROFILES, input.Action, input.Profile, input.File};
        if (!input.Extra.empty()) args.push_back(input.Extra);
        const TProgramRun made = RunProgram("/usr/bin/python3", args);
        ASSERT_EQ(made.ExitCode, 0) << made.Err;
        const std::string stem = fs::path(input.File).stem();
        const std::string out = dir / (stem + "_out");
        fs::create_directory(out);

        for (const char* format : {"tiff", "psb"})
            ExpectAllEmbed(Written({"convert", input.File, "-q", "--format", format, "--output-dir", out}),
                           input.Carried);
        Written({"convert", input.File, "-q", "--format", "dzi", "--tile-size", "16", "--output-dir", out});
        ExpectAllEmbed(FilesEndingIn(out + "/" + stem + "_40X30_files", ".jpg"), input.Carried);
        ExpectAllEmbed(Written({"tile", input.File, "-q", "--psd", "--size", "20x20", "--output-dir", out}),
                       input.Carried);
        ExpectAllEmbed(Written({"convert", input.File, "-q", "--format", "tiff", "--region", "5,5,10,10",
                                "--output-dir", out}),
                       input.Carried);

        // Another profile replaces it; none drops it.
        const std::string other = input.Carried == srgb ? "prophoto" : "srgb";
        ExpectAllEmbed(Written({"convert", input.File, "-q", "--format", "tiff", "--profile", other,
                                "--output-dir", out}),
                       other == "srgb" ? srgb : prophoto);
        for (const char* format : {"tiff", "psb"})
            ExpectAllEmbed(Written({"convert", input.File, "-q", "--format", format, "--profile", "none",
                                    "--output-dir", out}),
                           "none");
        Written({"convert", input.File, "-q", "--format", "dzi", "--suffix", "png", "--tile-size", "16", "--profile",
                 "none", "--output-dir", out});
        ExpectAllEmbed(FilesEndingIn(out + "/" + stem + "_40X30_files", ".png"), "none");
        ExpectAllEmbed(Written({"tile", input.File, "-q", "--psd", "--size", "20x20", "--profile", "none",
                                "--output-dir", out}),
                       "none");
        // A RAW output of it is the same as ever: the pixels alone.
        const std::vector<std::string> raw = Written({"convert", input.File, "-q", "--output-dir", out});
        ASSERT_EQ(raw.size(), 1u);
        EXPECT_EQ(ReadAll(raw[0]), ReadAll(dir / (stem + ".raw")));
    }

    // A picture without a profile gives outputs without one.
    const std::string kro = dir / "plain.kro";
    WriteKro(kro, 30, 20, 8, PatternPixels(30, 20, 8));
    ExpectAllEmbed(Written({"convert", kro, "-q", "--format", "tiff"}), "none");
    ExpectAllEmbed(Written({"tile", kro, "-q", "--psd", "--size", "15x20"}), "none");
}

// The HP sRGB profile of 1998 that Photoshop embeds by default, whose white
// point libpng calls "known incorrect": PNG tiles carry it as the JPEG and
// WebP tiles do, instead of failing the pyramid.
TEST(CliProfile, PhotoshopsOldSrgbProfileTravelsIntoPngTilesToo)
{
    TTempDir dir;
    for (const char* file : {"psd-tools/16bit5x5.psd", "psd-tools/colormodes/4x4_8bit_rgb.psd"}) {
        SCOPED_TRACE(file);
        const std::string input = std::string(TESSARAN_TEST_DATA) + "/psd/real/" + file;
        const std::string carried = ProfileOf(input);
        ASSERT_TRUE(Has(carried, "sRGB IEC61966-2.1")) << carried;
        const std::string stem = fs::path(input).stem();
        const std::string size = stem.starts_with("16bit") ? "_5X5" : "_4X4";
        for (const char* format : {"dzi", "iiif"}) {
            const std::string out = dir / format;
            fs::create_directory(out);
            Written({"convert", input, "-q", "--format", format, "--suffix", "png", "--output-dir", out});
            const std::string tiles = out + "/" + stem + size + (format == std::string("dzi") ? "_files" : "_iiif");
            ExpectAllEmbed(FilesEndingIn(tiles, ".png"), carried);
            fs::remove_all(out);
        }
    }
}

// A profile that is missing, unreadable or no ICC profile (a text, a cut
// profile, a wrong signature or version, one over 4 MiB), or one given for
// RAW outputs, is wrong usage: exit 2 naming it, and nothing is written.
TEST(CliProfile, RefusesWhatIsNoProfileBeforeAnythingIsWritten)
{
    TTempDir dir;
    const std::string kro = dir / "scan.kro";
    WriteKro(kro, 30, 20, 8, PatternPixels(30, 20, 8));
    const std::vector<std::uint8_t> good = ReadAll(SRgb);
    WriteAll(dir / "notes.icc", {'h', 'e', 'l', 'l', 'o', '\n'});
    WriteAll(dir / "cut.icc", std::vector<std::uint8_t>(good.begin(), good.begin() + 1000));
    std::vector<std::uint8_t> signature = good;
    signature[36] = 'x';
    WriteAll(dir / "signature.icc", signature);
    std::vector<std::uint8_t> version = good;
    version[8] = 9;
    WriteAll(dir / "version.icc", version);
    std::vector<std::uint8_t> grown = good;
    grown.resize(5 * 1024 * 1024);
    WriteAll(dir / "huge.icc", grown);
    WriteAll(dir / "locked.icc", good);
    fs::permissions(dir / "locked.icc", fs::perms::none);
    fs::create_directory(dir / "folder.icc");
    const bool asRoot = geteuid() == 0;

    const struct {
        std::vector<std::string> Args;
        std::string Said;
    } cases[] = {
        {{"convert", kro, "--format", "tiff", "--profile", dir / "notes.icc"}, "shorter than an ICC profile's header"},
        {{"convert", kro, "--format", "psb", "--profile", dir / "cut.icc"}, "gives a size of 20420 bytes, but it is 1000"},
        {{"tile", kro, "--psd", "--profile", dir / "signature.icc"}, "no ICC profile signature"},
        {{"merge", kro, "--grid", "1x1", "--format", "tiff", "--profile", dir / "version.icc"},
         "unknown ICC version 9"},
        {{"convert", kro, "--format", "dzi", "--profile", dir / "huge.icc"}, "at most 4 MiB"},
        {{"convert", kro, "--format", "tiff", "--profile", dir / "missing.icc"}, "No such colour profile"},
        {{"convert", kro, "--format", "tiff", "--profile", dir / "folder.icc"}, "is a folder"},
        {{"convert", kro, "--profile", "srgb"}, "RAW files carry no profile"},
        {{"tile", kro, "--profile", "adobe-rgb"}, "Photoshop tiles (--psd); RAW files carry no profile"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.Args));
        const TProgramRun run = Cli(test.Args);
        EXPECT_EQ(run.ExitCode, 2) << run.Err;
        EXPECT_TRUE(Has(run.Err, test.Said)) << run.Err;
        EXPECT_EQ(run.Out, "");
        const std::string& given = test.Args.back();
        if (given.find('/') != std::string::npos) {
            EXPECT_TRUE(Has(run.Err, "\"" + given + "\"")) << run.Err;
        }
    }
    if (!asRoot) {
        const TProgramRun locked = Cli({"convert", kro, "--format", "tiff", "--profile", dir / "locked.icc"});
        EXPECT_EQ(locked.ExitCode, 2);
        EXPECT_TRUE(Has(locked.Err, dir / "locked.icc")) << locked.Err;
    }
    fs::permissions(dir / "locked.icc", fs::perms::owner_all);
    // Only the input and the profiles are there.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.Path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left.size(), 8u) << ::testing::PrintToString(left);
}
