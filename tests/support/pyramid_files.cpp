/*
 * Decodes single tiles with the image libraries and compares whole pyramid trees built from them.
 * A tile file is read whole into memory, then decoded to interleaved 8-bit samples without padding
 * between rows. A decoder that refuses the bytes records a non-fatal test failure and returns an
 * empty tile, so callers carry on, while a file that cannot be opened throws from ReadAll.
 * CompareTileTrees takes the names from FilesUnder and the pixels from DecodeTile; VipsDzsave
 * makes a reference tree for it.
 */
#include "pyramid_files.hpp"

#include "run_program.hpp"
#include "test_files.hpp"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace fs = std::filesystem;

namespace {

TDecodedTile DecodePng(const std::string& path, bool withAlpha = false)
{
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    TDecodedTile tile;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        ADD_FAILURE() << path << ": " << image.message;
        return tile;
    }
    // The format must be set before PNG_IMAGE_SIZE, which computes the buffer from it: 3 x 2
    // pixels need 18 bytes as RGB and 24 as RGBA. libpng converts palette, grey or 16-bit files to
    // this format.
    image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    tile.Width = image.width;
    tile.Height = image.height;
    tile.Rgb.resize(PNG_IMAGE_SIZE(image));
    // Stride 0 means tightly packed rows. With no background given, a transparent PNG read as RGB
    // is composed onto the buffer, which resize has filled with zeros, so onto black.
    if (!png_image_finish_read(&image, nullptr, tile.Rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << image.message;
        return {};
    }
    return tile;
}

// Manager has to stay the first member: libjpeg hands back only a pointer to it, and JumpOut casts
// that to the whole struct to find Jump.
struct TJpegFailure {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

// Replaces libjpeg's default handler, which would end the whole test process. It must not return,
// since libjpeg does not expect to go on after an error.
void JumpOut(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<TJpegFailure*>(info->err)->Jump, 1);
}

TDecodedTile DecodeJpeg(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    jpeg_decompress_struct info{};
    TJpegFailure failure{};
    info.err = jpeg_std_error(&failure.Manager);
    // Comes after jpeg_std_error, which fills in every handler and would overwrite this one.
    failure.Manager.error_exit = JumpOut;
    TDecodedTile tile;
    // Set before the first libjpeg call that can fail, so each later error lands here with the
    // decoder released. The zeroed `info` lets the destroy call work even if creation itself
    // failed.
    if (setjmp(failure.Jump)) {
        jpeg_destroy_decompress(&info);
        ADD_FAILURE() << path << ": not a JPEG libjpeg reads";
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header picks default output settings, so the colour space is set after it and
    // before jpeg_start_decompress, which fixes the output size.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    tile.Width = info.output_width;
    tile.Height = info.output_height;
    tile.Rgb.resize(std::size_t(tile.Width) * tile.Height * 3);
    while (info.output_scanline < info.output_height) {
        // Each call advances output_scanline, which ends the loop. At width 256, scanline 2 starts
        // at byte 2 * 256 * 3 = 1536.
        JSAMPROW row = tile.Rgb.data() + std::size_t(info.output_scanline) * tile.Width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return tile;
}

TDecodedTile DecodeWebp(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    int width = 0, height = 0;
    std::uint8_t* rgb = WebPDecodeRGB(bytes.data(), bytes.size(), &width, &height);
    if (!rgb) {
        ADD_FAILURE() << path << ": not a WebP libwebp reads";
        return {};
    }
    // The pixels are copied into the tile because libwebp owns the buffer until WebPFree; 5 x 4
    // pixels make 60 bytes.
    TDecodedTile tile{std::uint32_t(width), std::uint32_t(height), {rgb, rgb + std::size_t(width) * height * 3}};
    WebPFree(rgb);
    return tile;
}

} // namespace

// Only ".png" is told apart; a file with another extension is handed to libwebp, so a JPEG ends as
// a test failure.
TDecodedTile DecodeTileRgba(const std::string& path)
{
    if (fs::path(path).extension() == ".png") return DecodePng(path, true);
    const std::vector<std::uint8_t> bytes = ReadAll(path);
    int width = 0, height = 0;
    std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
    if (!rgba) {
        ADD_FAILURE() << path << ": not a WebP libwebp reads";
        return {};
    }
    TDecodedTile tile{std::uint32_t(width), std::uint32_t(height), {rgba, rgba + std::size_t(width) * height * 4}};
    WebPFree(rgba);
    return tile;
}

// The extension is matched with its dot and in lower case only, so "0.PNG" has no decoder here.
TDecodedTile DecodeTile(const std::string& path)
{
    const std::string extension = fs::path(path).extension().string();
    if (extension == ".png") return DecodePng(path);
    if (extension == ".jpg" || extension == ".jpeg") return DecodeJpeg(path);
    if (extension == ".webp") return DecodeWebp(path);
    ADD_FAILURE() << path << ": no decoder for " << extension;
    return {};
}

// A missing folder gives an empty set instead of an exception. Folders themselves are not listed,
// so an empty one goes unnoticed.
std::set<std::string> FilesUnder(const std::string& folder)
{
    std::set<std::string> files;
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).generic_string());
    return files;
}

std::map<std::string, std::vector<std::uint8_t>> FilesWithBytesUnder(const std::string& folder)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const std::string& file : FilesUnder(folder)) files[file] = ReadAll(folder + "/" + file);
    return files;
}

// Works in two runs: rawload turns the headerless samples into a three-band vips image, then
// dzsave cuts it. The intermediate files lie beside `outBase`, so its parent folder must exist. A
// failed load is recorded but does not stop the second run, and only that run's status is
// returned.
int VipsDzsave(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
               const std::string& outBase, const std::vector<std::string>& options)
{
    const std::string raw = outBase + ".input.raw", image = outBase + ".input.v";
    WriteAll(raw, rgb);
    const TProgramRun load = RunProgram("/usr/bin/vips", {"rawload", raw, image, std::to_string(width),
                                                          std::to_string(height), "3"});
    EXPECT_EQ(load.ExitCode, 0) << load.Err;
    std::vector<std::string> args{"dzsave", image, outBase};
    args.insert(args.end(), options.begin(), options.end());
    const TProgramRun save = RunProgram("/usr/bin/vips", args);
    EXPECT_EQ(save.ExitCode, 0) << save.Err;
    fs::remove(raw);
    fs::remove(image);
    // The metadata file's place depends on the layout, so both are tried; removing a file that is
    // not there is no error.
    for (const std::string& folder : {outBase + "_files", outBase})
        fs::remove(folder + "/vips-properties.xml");
    return save.ExitCode;
}

// The bytes 34 12 hold the sample 0x1234 and give 12. An odd last byte is dropped.
std::vector<std::uint8_t> HighBytes(const std::vector<std::uint8_t>& raw16)
{
    std::vector<std::uint8_t> high(raw16.size() / 2);
    for (std::size_t i = 0; i < high.size(); ++i) high[i] = raw16[2 * i + 1];
    return high;
}

std::string CompareTileTrees(const std::string& actual, const std::string& expected, double meanTolerance)
{
    const std::set<std::string> ours = FilesUnder(actual), theirs = FilesUnder(expected);
    // Two empty trees would otherwise count as equal and let a test pass that wrote nothing.
    if (ours.empty()) return "no files under " + actual;
    // Missing names are reported before extra ones: {a, b} against {a, c} says that c is missing
    // and does not mention b.
    if (ours != theirs) {
        for (const std::string& name : theirs)
            if (!ours.contains(name)) return "missing " + name + " (" + std::to_string(ours.size()) + " files, not " +
                                              std::to_string(theirs.size()) + ")";
        for (const std::string& name : ours)
            if (!theirs.contains(name)) return "extra " + name;
    }
    for (const std::string& name : ours) {
        const std::string extension = fs::path(name).extension().string();
        // Files that are not tiles, such as descriptors, must match byte for byte whatever the
        // tolerance.
        if (extension != ".png" && extension != ".jpg" && extension != ".webp") {
            if (ReadAll(actual + "/" + name) != ReadAll(expected + "/" + name)) return name + " differs";
            continue;
        }
        const TDecodedTile a = DecodeTile(actual + "/" + name), b = DecodeTile(expected + "/" + name);
        // Equal sizes also keep the loop below within b.Rgb, which it indexes by the length of
        // a.Rgb.
        if (a.Width != b.Width || a.Height != b.Height)
            return name + " is " + std::to_string(a.Width) + " x " + std::to_string(a.Height) + ", not " +
                   std::to_string(b.Width) + " x " + std::to_string(b.Height);
        if (meanTolerance == 0) {
            if (const std::string at = FirstDifference(a.Rgb, b.Rgb); !at.empty()) return name + ": " + at;
            continue;
        }
        double sum = 0;
        for (std::size_t i = 0; i < a.Rgb.size(); ++i) sum += std::abs(int(a.Rgb[i]) - int(b.Rgb[i]));
        // The mean runs over all samples of one tile: 10 20 30 against 11 20 33 gives 4 / 3 =
        // 1.33, which fails a tolerance of 1. Empty tiles count as 0 to avoid dividing by zero.
        const double mean = a.Rgb.empty() ? 0 : sum / double(a.Rgb.size());
        if (mean > meanTolerance) return name + ": mean difference " + std::to_string(mean);
    }
    return "";
}
