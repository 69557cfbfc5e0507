// ICC profiles: the check of a profile file, the choice of the profile an
// output carries, and the profile a TIFF or Photoshop input gives (a
// broken one is not passed on).
#include "core/errors.hpp"
#include "core/icc_profile.hpp"
#include "input_factory/open_image_source.hpp"
#include "output_factory/create_image_output.hpp"

#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The tests read this installed system file rather than a copy of their own, so they need colord's
// profiles on the machine. The 20420 and 20421 byte figures expected below are tied to its exact
// size.
const std::string SRgbFile = "/usr/share/color/icc/colord/sRGB.icc";

std::vector<std::uint8_t> SRgbBytes()
{
    return ReadAll(SRgbFile);
}

// Wraps the bytes without checking them, which lets the tests build profiles that IccProfileFault
// would refuse.
TIccProfileRef ProfileOf(std::vector<std::uint8_t> bytes)
{
    auto profile = std::make_shared<TIccProfile>();
    profile->Bytes = std::move(bytes);
    return profile;
}

// A 6 x 4 8-bit image of `format` at `path`, embedding `profile`.
void WriteImage(const std::string& path, TImageFormat format, const TIccProfileRef& profile)
{
    TImageOutputOptions options;
    options.Format = format;
    // The choice is always spelled out: with a null profile and false it means no profile at all,
    // while a default choice would pass on the input's.
    options.Profile = {profile, false};
    const std::unique_ptr<TImageOutput> output = CreateImageOutput(path, options);
    output->Begin({6, 4, 8});
    // 6 x 4 pixels of three 8-bit samples make 72 bytes. The source test rebuilds the same pattern
    // to compare what it reads back.
    const std::vector<std::uint8_t> pixels = ExpectedRaw(PatternPixels(6, 4, 8), 8);
    output->Write(pixels.data(), pixels.size());
    output->Commit();
}

} // namespace

TEST(IccProfile, HeaderCheckNamesWhatIsWrong)
{
    const std::vector<std::uint8_t> good = SRgbBytes();
    // Stops the test here if the file is too short, since the cases below index into it and cut it
    // at 131 and 500 bytes without checking again.
    ASSERT_GT(good.size(), 1000u);
    // Works on a copy, so each case differs from the good profile in one byte only. In an ICC
    // header byte 8 is the major version and bytes 36 to 39 are the signature.
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // The header still gives 20420 bytes while the data now has 20421, so one stray byte at the
    // end is enough to be refused.
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    const struct {
        std::string Name;
        std::vector<std::uint8_t> Bytes;
        std::string Fault;  // part of it; "" for none
    } cases[] = {
        {"colord's sRGB", good, ""},
        {"version 2", changed(8, 2), ""},
        {"empty", {}, "0 bytes long, shorter than an ICC profile's header"},
        {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 131), "shorter than"},
        {"cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 500), "gives a size of 20420 bytes, but it is 500"},
        {"longer than it says", longer, "but it is 20421 bytes long"},
        {"no signature", changed(36, 'A'), "no ICC profile signature"},
        {"version 1", changed(8, 1), "unknown ICC version 1"},
        {"version 6", changed(8, 6), "unknown ICC version 6"},
        {"grey colours", [&] {
             // The colour space is a four-letter field at byte 16, more than the one byte that
             // `changed` can set.
             std::vector<std::uint8_t> bytes = good;
             std::copy_n("GRAY", 4, bytes.begin() + 16);
             return bytes;
         }(),
         "it describes GRAY colours, and Tessaran's outputs hold RGB"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        const std::string fault = IccProfileFault(test.Bytes);
        // A search for "" succeeds in any text, so a case without a fault has to compare the whole
        // message instead.
        if (test.Fault.empty())
            EXPECT_EQ(fault, "");
        else
            EXPECT_NE(fault.find(test.Fault), std::string::npos) << fault;
    }
}

TEST(IccProfile, FilesAndNamesAreReadWholeOrRefusedNamingThem)
{
    TTempDir dir;
    EXPECT_EQ(ReadIccProfileFile(SRgbFile)->Bytes, SRgbBytes());
    EXPECT_EQ(ReadNamedOrFileIccProfile("srgb")->Bytes, SRgbBytes());
    EXPECT_EQ(NamedIccProfilePath("adobe-rgb"), "/usr/share/color/icc/colord/AdobeRGB1998.icc");
    EXPECT_EQ(NamedIccProfilePath("prophoto"), "/usr/share/color/icc/colord/ProPhotoRGB.icc");
    // Only the short names are looked up; a file's own name is not one of them and gives "".
    EXPECT_EQ(NamedIccProfilePath("sRGB.icc"), "");
    for (const char* name : {"srgb", "adobe-rgb", "prophoto"})
        EXPECT_EQ(IccProfileFault(ReadNamedOrFileIccProfile(name)->Bytes), "") << name;

    // One byte over the limit: 4 x 1024 x 1024 + 1 = 4194305. The header still gives the old size,
    // so the expected message also shows that the limit is reported before the mismatch.
    std::vector<std::uint8_t> huge = SRgbBytes();
    huge.resize(MaxIccProfileBytes + 1);
    WriteAll(dir / "huge.icc", huge);
    WriteAll(dir / "text.icc", {'a', 'b'});
    const struct {
        std::string Path, Said;
    } refused[] = {
        {dir / "huge.icc", "is 4194305 bytes long; Tessaran embeds profiles of at most 4 MiB"},
        {dir / "text.icc", "is not an ICC colour profile: it is 2 bytes long"},
        {dir / "missing.icc", "No such colour profile"},
        {dir.Path().string(), "is a folder"},
    };
    for (const auto& test : refused) {
        SCOPED_TRACE(test.Path);
        // Only TOperationError is caught; an exception of another type leaves the loop and fails
        // the test.
        try {
            ReadNamedOrFileIccProfile(test.Path);
            ADD_FAILURE() << "accepted";
        } catch (const TOperationError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(test.Said), std::string::npos) << text;
            // The path must appear in quotes, exactly as it was given.
            EXPECT_NE(text.find("\"" + test.Path + "\""), std::string::npos) << text;
        }
    }
}

TEST(IccProfile, ChoiceGivesTheGivenTheInputsOrNone)
{
    const TIccProfileRef given = ProfileOf(SRgbBytes());
    // Not a valid profile, which does not matter here: the choice hands profiles on without
    // looking inside. The comparisons below are of pointers, so the very same object must come
    // back.
    const TIccProfileRef input = ProfileOf({1, 2, 3});
    EXPECT_EQ(TProfileChoice{}.For(input), input);
    EXPECT_EQ(TProfileChoice{}.For(nullptr), nullptr);
    EXPECT_EQ((TProfileChoice{given, false}.For(input)), given);
    EXPECT_EQ((TProfileChoice{given, true}.For(nullptr)), given);
    EXPECT_EQ((TProfileChoice{nullptr, false}.For(input)), nullptr);
    // Resolving stores the input's profile as the given one, so the choice still yields it later
    // when no input is at hand.
    const TProfileChoice resolved = TProfileChoice{}.Resolved(input);
    EXPECT_EQ(resolved.Given, input);
    EXPECT_EQ(resolved.For(nullptr), input);
}

// The profile of a TIFF (tag 34675) or a Photoshop file (resource 1039)
// comes out of its source whole; a damaged one (no signature) and a file
// without one give none, and the picture reads all the same.
TEST(IccProfile, TiffAndPhotoshopSourcesGiveTheirsAndDropABrokenOne)
{
    TTempDir dir;
    const TIccProfileRef good = ProfileOf(SRgbBytes());
    std::vector<std::uint8_t> damaged = SRgbBytes();
    // Byte 37 lies inside the signature at 36 to 39. The size stays right, so the signature alone
    // is at fault.
    damaged[37] = 'x';
    const TIccProfileRef broken = ProfileOf(damaged);
    for (const auto& [format, suffix] : {std::pair{TImageFormat::Tiff, ".tif"}, {TImageFormat::Psb, ".psd"}}) {
        SCOPED_TRACE(suffix);
        const struct {
            std::string Name;
            TIccProfileRef Written;
            bool Given;
        } cases[] = {{"good", good, true}, {"broken", broken, false}, {"none", nullptr, false}};
        for (const auto& test : cases) {
            SCOPED_TRACE(test.Name);
            const std::string path = dir / (test.Name + suffix);
            WriteImage(path, format, test.Written);
            const std::unique_ptr<TImageSource> source = OpenImageSource(path);
            const TIccProfileRef read = source->IccProfile();
            if (test.Given) {
                // An assertion rather than an expectation, because the next line dereferences the
                // pointer.
                ASSERT_NE(read, nullptr);
                EXPECT_EQ(read->Bytes, good->Bytes);
            } else {
                EXPECT_EQ(read, nullptr);
            }
            std::vector<std::uint8_t> raw(6 * 4 * 3);
            source->ReadRect(0, 0, 6, 4, 1, raw.data());
            EXPECT_EQ(FirstDifference(raw, ExpectedRaw(PatternPixels(6, 4, 8), 8)), "");
            // Another source on the file has it too.
            const TIccProfileRef again = source->OpenAnother()->IccProfile();
            // Compares presence only: both sources give a profile or neither does.
            EXPECT_EQ(again == nullptr, read == nullptr);
        }
    }
}
