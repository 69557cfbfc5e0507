// The source chooser: a file is opened as the source of its format, by its
// content; anything else is refused with the message that names it.
#include "input_factory/open_image_source.hpp"

#include "kro/kro_image_source.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

// Writes small files to a temporary folder and opens them through OpenImageSource. A valid KRO
// file must come back as a TKroImageSource with the right path, shape and pixels, whatever its
// name. Inputs that hold no usable picture must throw TOperationError with the exact text a user
// would read.
TEST(OpenImageSource, AKroFileGivesItsKroSourceWhateverItsName)
{
    TTempDir dir;
    const auto pixels = PatternPixels(5, 3, 16);
    WriteKro(dir / "scan.dat", 5, 3, 16, pixels);  // the content decides, not the name
    for (const bool alpha : {false, true}) {
        const std::unique_ptr<TImageSource> source = OpenImageSource(dir / "scan.dat", alpha);
        ASSERT_NE(dynamic_cast<TKroImageSource*>(source.get()), nullptr);
        EXPECT_EQ(source->Path(), dir / "scan.dat");
        EXPECT_EQ(source->Shape().Width, 5u);
        EXPECT_EQ(source->Shape().Height, 3u);
        EXPECT_EQ(source->Shape().Bits, 16u);
        EXPECT_EQ(source->Shape().Channels, alpha ? 4u : 3u);
        // With alpha on, only the type, path and shape are checked; the pixels are compared for
        // the three-channel case.
        if (alpha) continue;
        // 15 pixels of three 2-byte samples, 90 bytes in all.
        std::vector<std::uint8_t> raw(5 * 3 * 6);
        source->ReadRect(0, 0, 5, 3, 1, raw.data());
        EXPECT_EQ(raw, ExpectedRaw(pixels, 16));
    }
}

TEST(OpenImageSource, WhatIsNoImageIsRefusedNamingIt)
{
    TTempDir dir;
    // These 25 bytes are longer than the 20-byte header, so the refusal comes from the wrong first
    // letters and not from the length.
    WriteAll(dir / "notes.kro", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ',', ' ', 't', 'h', 'i', 's',
                                 ' ', 'i', 's', ' ', 't', 'e', 'x', 't'});
    // The opening letters are right here, which leaves the length as the only reason to refuse.
    WriteAll(dir / "short.kro", {'K', 'R', 'O'});
    std::filesystem::create_directory(dir / "folder.kro");
    const auto bad = KroHeaderBytes(4, 4, 12);
    WriteAll(dir / "twelve.kro", bad);
    const std::pair<std::string, std::string> cases[] = {
        {dir / "notes.kro", "Header error! \"" + dir / "notes.kro" + "\" does not start with \"KRO\""},
        {dir / "short.kro",
         "Header error! \"" + dir / "short.kro" + "\" is 3 bytes long, shorter than the 20-byte KRO header"},
        {dir / "twelve.kro", "Image must be 8 or 16 bits! \"" + dir / "twelve.kro" + "\" has 12 bits per sample"},
        {dir / "folder.kro", "\"" + dir / "folder.kro" + "\" is a folder, not a picture"},
        {dir / "missing.kro", "No such file: \"" + dir / "missing.kro" + "\""},
    };
    for (const auto& [path, message] : cases) {
        try {
            OpenImageSource(path);
            // An open that returns normally throws nothing to compare, so it has to be reported as
            // a failure here.
            ADD_FAILURE() << path << " was opened";
        } catch (const TOperationError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}
