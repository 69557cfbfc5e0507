#include "psd/psd_reader.hpp"
#include "psd/psd_writer.hpp"

#include "core/file_io.hpp"

#include "psd_fixtures.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Reads the whole picture in pieces of 1, 2, 3 ... rows.
std::vector<std::uint8_t> ReadPicture(TPsdReader& reader)
{
    std::vector<std::uint8_t> picture(reader.RowBytes() * reader.Height());
    std::uint32_t done = 0;
    for (std::uint32_t piece = 1; done < reader.Height(); ++piece) {
        const std::uint32_t rows = std::min(piece, reader.Height() - done);
        reader.ReadRows(picture.data() + std::size_t(done) * reader.RowBytes(), rows);
        done += rows;
    }
    return picture;
}

std::string RefusalOf(const std::string& path)
{
    try {
        TPsdReader reader(path);
        ReadPicture(reader);
    } catch (const TPsdError& error) {
        return error.what();
    }
    return "";
}

struct TPictureCase {
    const char* kind;
    bool composed;  // the picture comes from the layers, not the merged image
};

} // namespace

// Files as editors and libraries save them, at 8 and 16 bits, as PSD and
// PSB: the picture is the merged image when it is marked real or there are
// no layers (its colour put over white when a library stored it unmatted;
// the layers when it plainly disagrees with them), else the visible layers
// composed onto white (transparency,
// opacity, fill, user masks, hidden layers and groups, layers reaching past
// the canvas, RLE, ZIP and ZIP-with-prediction channels, 16-bit layers in
// their own block).
TEST(PsdReader, GivesThePictureAnEditorShowsSampleBySample)
{
    const TPictureCase cases[] = {
        {"merged-real", false},            // several layers and their correct merged image
        {"merged-real-adjustment", false}, // a real merged image covers an adjustment layer
        {"no-layers", false},
        {"not-real", true},  // a stale merged image marked not real
        {"blank", true},     // a blank merged image, no word on it
        {"changed", true},   // layers edited after the merged image was made
        {"groups", true},
        {"inside-out", true},  // an empty layer whose rectangle is turned inside out
        {"matted", false},     // merged colour over white with its transparency, as Photoshop stores it
        {"unmatted", false},   // the same colour stored unmatted by a library: put over white
        {"stale", true},       // layers rewritten, the old merged image kept and still marked real
    };
    TTempDir dir;
    std::vector<TPsdFixture> fixtures;
    std::vector<bool> composed;
    for (const std::uint32_t bits : {8u, 16u})
        for (const std::uint32_t version : {1u, 2u})
            for (const TPictureCase& c : cases) {
                const std::string name = std::string(c.kind) + "-" + std::to_string(bits) + "-v" +
                                         std::to_string(version) + ".psd";
                fixtures.push_back({c.kind, bits, version, 37, 23, dir / name});
                composed.push_back(c.composed);
            }
    const std::vector<std::vector<std::uint8_t>> pictures = WritePsdFixtures(fixtures);
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        const TPsdFixture& f = fixtures[i];
        TPsdReader reader(f.Path);
        EXPECT_EQ(reader.Width(), 37u) << f.Path;
        EXPECT_EQ(reader.Height(), 23u) << f.Path;
        EXPECT_EQ(reader.Bits(), f.Bits) << f.Path;
        EXPECT_EQ(reader.LargeDocument(), f.Version == 2) << f.Path;
        EXPECT_EQ(reader.ComposedFromLayers(), composed[i]) << f.Path;
        EXPECT_EQ(reader.MergedImageStale(), f.Kind == "stale") << f.Path;
        EXPECT_EQ(FirstDifference(ReadPicture(reader), pictures[i]), "") << f.Path;
    }
}

// Layers reaching 150000 pixels past both sides of a 40-pixel canvas (RLE,
// ZIP with prediction and raw, with transparency) are read for the part on
// the canvas: composing takes less memory than one whole row of each of the
// widest layer's four channels, and a budget of 1 MiB, far below the whole
// rows, is enough.
TEST(PsdReader, LayersFarPastTheCanvasAreReadForThePartOnIt)
{
    TTempDir dir;
    const std::vector<TPsdFixture> fixtures = {{"far-wide", 8, 1, 40, 12, dir / "wide8.psd"},
                                               {"far-wide", 16, 2, 40, 12, dir / "wide16.psb"}};
    const std::vector<std::vector<std::uint8_t>> pictures = WritePsdFixtures(fixtures);
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        const TPsdFixture& f = fixtures[i];
        TPsdReader reader(f.Path, 1024 * 1024);
        ASSERT_TRUE(reader.ComposedFromLayers()) << f.Path;
        EXPECT_LT(reader.ComposeMemory(), 4 * std::size_t(300040) * (f.Bits / 8)) << f.Path;
        EXPECT_EQ(FirstDifference(ReadPicture(reader), pictures[i]), "") << f.Path;
    }
}

TEST(PsdReader, RefusesWhatItCannotShowNamingTheFileAndWhatToDo)
{
    TTempDir dir;
    struct Case {
        const char* kind;
        std::string message;  // after the quoted file name
    };
    const Case cases[] = {
        {"adjustment", " has layers but no merged image marked as real, and its adjustment layer 'Curves 1' cannot "
                       "be composed: flatten it, or save it with Maximize Compatibility on"},
        {"multiply", " has layers but no merged image marked as real, and its layer 'Masked' in blend mode Multiply "
                     "cannot be composed: flatten it, or save it with Maximize Compatibility on"},
        {"grayscale", " is in Grayscale mode; Tessaran reads RGB images only: convert it to RGB"},
        {"cmyk", " is in CMYK mode; Tessaran reads RGB images only: convert it to RGB"},
        {"32-bit", " has 32 bits per channel; Tessaran reads 8 or 16: convert it to 8 or 16 bits per channel"},
        {"zip-merged", " stores its merged image with ZIP compression, which Tessaran does not read: save it with "
                       "RLE compression"},
    };
    std::vector<TPsdFixture> fixtures;
    for (const Case& c : cases) fixtures.push_back({c.kind, 8, 1, 9, 7, dir / (std::string("it's a ") + c.kind + ".psd")});
    const std::vector<std::vector<std::uint8_t>> pictures = WritePsdFixtures(fixtures);
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        EXPECT_TRUE(pictures[i].empty()) << fixtures[i].Kind;
        EXPECT_EQ(RefusalOf(fixtures[i].Path), "\"" + fixtures[i].Path + "\"" + cases[i].message) << fixtures[i].Kind;
    }
    WriteAll(dir / "not.psd", std::vector<std::uint8_t>(40, 'x'));
    EXPECT_EQ(RefusalOf(dir / "not.psd"), "\"" + dir / "not.psd" + "\" is not a Photoshop file");
    std::vector<std::uint8_t> version3 = {'8', 'B', 'P', 'S', 0, 3};
    version3.resize(40);
    WriteAll(dir / "v3.psd", version3);
    EXPECT_EQ(RefusalOf(dir / "v3.psd"), "\"" + dir / "v3.psd" + "\" is a Photoshop file of unknown version 3");
    // A colour mode no Photoshop has: its number, "mode" said once.
    std::vector<std::uint8_t> unknownMode = ReadAll(fixtures[3].Path);  // the CMYK file
    unknownMode[24] = 0xBE;
    unknownMode[25] = 0xEF;
    WriteAll(dir / "mode.psd", unknownMode);
    EXPECT_EQ(RefusalOf(dir / "mode.psd"), "\"" + dir / "mode.psd" +
                                               "\" is in an unknown colour mode (48879); Tessaran reads RGB images "
                                               "only: convert it to RGB");
}

// Every cut of a file leaves pixels missing, so every cut is refused as a
// corrupt file; bytes changed anywhere are read or refused, never a crash.
TEST(PsdReader, TruncatedOrCorruptFilesAreRefusedCleanly)
{
    TTempDir dir;
    const std::vector<TPsdFixture> fixtures = {{"not-real", 16, 1, 11, 6, dir / "a.psd"},
                                               {"not-real", 8, 2, 11, 6, dir / "b.psd"},
                                               {"merged-real", 16, 2, 11, 6, dir / "c.psd"},
                                               {"groups", 16, 1, 11, 6, dir / "d.psd"}};
    WritePsdFixtures(fixtures);
    const std::string cut = dir / "cut.psd";
    for (const TPsdFixture& fixture : fixtures) {
        const std::vector<std::uint8_t> bytes = ReadAll(fixture.Path);
        for (std::size_t size = 0; size < bytes.size(); size += 1 + size / 64) {
            WriteAll(cut, {bytes.begin(), bytes.begin() + std::ptrdiff_t(size)});
            const std::string message = RefusalOf(cut);
            EXPECT_TRUE(message.starts_with("\"" + cut + "\" is ")) << fixture.Kind << " cut at " << size << ": "
                                                                    << message;
        }
        std::mt19937 random(7);
        for (int round = 0; round < 300; ++round) {
            std::vector<std::uint8_t> changed = bytes;
            for (int i = 0; i < 4; ++i) changed[random() % changed.size()] = std::uint8_t(random());
            WriteAll(cut, changed);
            const std::string message = RefusalOf(cut);
            EXPECT_TRUE(message.empty() || message.starts_with("\"" + cut + "\"")) << message;
        }
    }
}

TEST(PsdReader, ReadingPastTheLastRowIsRefused)
{
    TTempDir dir;
    WritePsdFixture("no-layers", 8, 1, 5, 2, dir / "a.psd");
    TPsdReader reader(dir / "a.psd");
    std::vector<std::uint8_t> rows(reader.RowBytes() * 3);
    EXPECT_THROW(reader.ReadRows(rows.data(), 3), TPsdError);
    reader.ReadRows(rows.data(), 2);
    EXPECT_THROW(reader.ReadRows(rows.data(), 1), TPsdError);
}

// What Tessaran writes it reads back sample for sample: RLE and raw merged
// images, PSD and PSB, 8 and 16 bits.
TEST(PsdReader, ReadsBackWhatTheWriterWritesWithReadersTakingTurns)
{
    // The readers take turns, a few rows each, as the merge reads the tiles
    // of a grid row. The 20000-pixel rows of 16 bits are read in batches
    // of two rows, so most turns take several batches.
    TTempDir dir;
    struct TFile {
        TImageShape Image;
        bool Rle;
        std::vector<std::uint8_t> Raw;
        std::unique_ptr<TPsdReader> Reader;
        std::vector<std::uint8_t> Read;
        std::uint32_t Done = 0;
    };
    std::vector<TFile> files;
    const TImageShape images[] = {{7, 5, 8}, {6, 4, 16}, {30001, 2, 8}, {3, 30001, 16}, {20000, 40, 16}};
    for (const TImageShape& image : images)
        for (const bool rle : {true, false}) {
            TFile& f = files.emplace_back();
            f.Image = image;
            f.Rle = rle;
            const std::size_t rowBytes = std::size_t(image.Width) * image.Bits / 8 * 3;
            f.Raw.resize(rowBytes * image.Height);
            std::mt19937 random(image.Width + image.Height);
            for (std::uint8_t& byte : f.Raw) byte = std::uint8_t(random());
            const std::string path =
                dir / ("w" + std::to_string(files.size()) + PsdExtension(image));
            {
                TOutputFile file(path);
                if (rle) {
                    TPsdRleWriter().Write(
                        file, image,
                        [&](std::uint32_t first, std::uint32_t rows, std::uint8_t* out) {
                            std::memcpy(out, f.Raw.data() + first * rowBytes, rows * rowBytes);
                        },
                        [] {});
                } else {
                    TPsdRowWriter writer(file, image);
                    writer.WriteRows(f.Raw.data(), image.Height);
                    writer.Finish();
                }
                file.Commit();
            }
            f.Reader = std::make_unique<TPsdReader>(path);
            f.Read.resize(f.Raw.size());
        }
    for (std::uint32_t turn = 1, left = std::uint32_t(files.size()); left > 0; ++turn)
        for (TFile& f : files) {
            const auto rows = std::uint32_t(std::min<std::uint64_t>(turn % 9 + 1, f.Image.Height - f.Done));
            if (rows == 0) continue;
            f.Reader->ReadRows(f.Read.data() + std::size_t(f.Done) * f.Reader->RowBytes(), rows);
            f.Done += rows;
            if (f.Done == f.Image.Height) --left;
        }
    for (const TFile& f : files) {
        SCOPED_TRACE(std::to_string(f.Image.Width) + "x" + std::to_string(f.Image.Height) + ", " +
                     std::to_string(f.Image.Bits) + " bits, " + (f.Rle ? "RLE" : "raw"));
        EXPECT_EQ(f.Reader->LargeDocument(), IsLargeDocument(f.Image));
        EXPECT_FALSE(f.Reader->ComposedFromLayers());
        EXPECT_EQ(FirstDifference(f.Read, f.Raw), "");
    }
}
