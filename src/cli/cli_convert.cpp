// tessaran-cli convert FILE... [--format F] [--compress C] [--alpha]
//                     [--profile P] [--region X,Y,W,H] [--output-dir DIR] [--overwrite] [--quiet]
#include "cli/cli_commands.hpp"

#include "core/block_buffer.hpp"
#include "core/file_io.hpp"
#include "core/front_end.hpp"
#include "core/shared_ops.hpp"
#include "cli/run_output_names.hpp"
#include "cli/terminal_front_end.hpp"
#include "convert/convert_image.hpp"
#include "convert/region_fault.hpp"
#include "input_factory/open_image_source.hpp"
#include "output/output_names.hpp"
#include "pyramid/pyramid_image_output.hpp"

#include <iostream>
#include <memory>

namespace {

// Filled by the parser and completed by the callback, which sets Output.Profile; after that, the
// files of the run read it unchanged.
struct TConvertOptions {
    std::vector<std::string> Paths;
    TImageOutputOptions Output;
    std::string OutputFolder;
    std::string RegionText;  // "X,Y,W,H" when --region is given
    std::string ProfileText;
    bool Quiet = false;
};

// "X,Y,W,H": four decimal numbers.
std::optional<TImageRect> ParseRegion(const std::string& text)
{
    const std::optional<std::vector<std::uint64_t>> values = ParseDecimalList(text, 4, 18);
    if (!values) return std::nullopt;
    // "200,100,300,250" becomes a rectangle 300 wide and 250 high with its corner at column 200,
    // row 100. Whether it lies inside a picture is checked for each file in RunConvert.
    return TImageRect{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

// Returns 2 when the request does not suit this picture, 1 when its output name is refused and 0
// when done. Failures of the conversion leave as exceptions, which RunCommand turns into messages
// and statuses. The checks come before the conversion, so a picture refused by them is not
// converted.
int RunConvert(const TConvertOptions& options, const std::optional<TImageRect>& region, TRunOutputNames& outputs,
               const TFileInHand& file)
{
    const std::string& path = file.Path;
    const std::unique_ptr<TImageSource> source = OpenImageSource(path, options.Output.Alpha);
    const TImageShape& shape = source->Shape();
    // The fault depends on the picture's shape, so the same --region can suit one file of the run
    // and be refused for the next.
    if (const std::string fault = region ? RegionFault(*region, shape) : std::string(); !fault.empty()) {
        std::cerr << "tessaran-cli convert: --region " << options.RegionText << " of \"" << path << "\" " << fault
                  << '\n';
        return 2;
    }
    // The pyramid check needs the size of what is written: for a 300x250 region of a 20000x10000
    // picture it is given 300 and 250.
    const std::uint64_t width = region ? region->Width : shape.Width;
    const std::uint64_t height = region ? region->Height : shape.Height;
    if (const std::string fault = PyramidSizeFault(options.Output.Format, options.Output.Pyramid, width, height);
        !fault.empty()) {
        std::cerr << "tessaran-cli convert: \"" << path << "\": " << fault << '\n';
        return 2;
    }

    // The run's two block buffers, allocated once; the conversion allocates
    // no pixel memory of its own.
    const TBlockBuffer inBuf = AllocateBlockBuffer(BlockBufferSize);
    const TBlockBuffer outBuf = AllocateBlockBuffer(BlockBufferSize);
    // A region's name carries its size and corner, such as NAME_300x250_at_200_100.EXT, which
    // keeps it apart from the whole picture's output and from other regions of the same picture.
    const std::string outputPath =
        region ? RegionImageName(path, region->Left, region->Top, {region->Width, region->Height, shape.Bits, shape.Channels},
                                 options.Output, options.OutputFolder)
               : ConvertedImageName(path, shape, source->RowsInFile(), options.Output, options.OutputFolder);
    // Claimed before the conversion starts. A refusal ends this file with status 1, and
    // RunForEachFile goes on to the next.
    if (!outputs.Take(outputPath, path)) return 1;

    TTerminalFrontEnd frontEnd(options.Quiet);
    // The whole picture is counted in its stored bytes, a rectangle in its
    // rows.
    frontEnd.BeginFile(file, region ? TProgressScale{TProgressUnit::Pixels, double(region->Width)}
                                    : TProgressScale{TProgressUnit::Bytes, 1.0});
    WithChangedOutputsAdvice(
        [&] {
            // A rectangle is converted through the output buffer alone; the whole picture is
            // handed both buffers.
            if (region)
                ConvertRect(*source, outputPath, options.Output, *region, {outBuf.get(), BlockBufferSize}, frontEnd);
            else
                ConvertImage(*source, outputPath, options.Output, {inBuf.get(), BlockBufferSize},
                             {outBuf.get(), BlockBufferSize}, frontEnd);
        },
        "give --overwrite");
    frontEnd.FinishProgress();
    // Reached only when the conversion has returned without throwing, so a printed path stands for
    // a finished output.
    std::cout << outputPath << '\n';
    return 0;
}

} // namespace

// Only registers the command; the work waits in the callback. The callback keeps a reference to
// exitCode, which must therefore live until parsing is over.
void AddConvertCommand(CLI::App& app, int& exitCode)
{
    auto* command = app.add_subcommand(
        "convert", "Convert pictures (KRO, TIFF, PSD/PSB, RAW), each into one image file beside it (NAME_WxH.raw, .tif, .psd or .psb) "
                   "or a web pyramid (NAME_WxH.dzi, the folder NAME_WxH_iiif or NAME_WxH_zoomify, or a .zip); prints "
                   "their paths");
    // Shared ownership keeps the options alive after this function returns: the parser writes into
    // their fields later, and the callback holds a copy of the pointer.
    auto options = std::make_shared<TConvertOptions>();
    command->add_option("files", options->Paths, "The pictures, converted one after the other")->required();
    AddImageOutputOptions(*command, options->Output);
    AddProfileOption(*command, options->ProfileText, "TIFF, Photoshop and pyramid tile outputs");
    command->add_flag("--alpha", options->Output.Alpha,
                      "Keep the picture's fourth sample (KRO, RGBA TIFF, Photoshop transparency) as its "
                      "transparency (otherwise dropped): RGBA TIFF, Photoshop and PNG or WebP pyramid tiles; JPEG "
                      "tiles over --background. Not with --format raw");
    CLI::Option* backgroundOption = AddBackgroundOption(*command, options->Output.Background,
                        "With --alpha, JPEG pyramid tiles: the colour the transparency is put over (white: "
                        "255,255,255)");
    CLI::Option* regionOption = command->add_option("--region", options->RegionText,
                        "Only this rectangle: left, top, width and height in pixels; written as "
                        "NAME_WxH_at_X_Y.EXT")
        ->type_name("X,Y,W,H");
    AddOutputFolderOption(*command, options->OutputFolder);
    AddOverwriteOption(*command, options->Output.ReplaceChanged);
    command->add_flag("-q,--quiet", options->Quiet, "Show no progress bar");
    // What can be judged without a picture is checked first, so wrong usage ends with status 2
    // before the first file is opened.
    command->callback([options, regionOption, backgroundOption, &exitCode] {
        if (!ImageOutputOptionsFit("convert", options->Output)) {
            exitCode = 2;
            return;
        }
        // RAW is the default format, so --profile srgb without --format is refused too.
        const auto profile =
            ReadProfileOption("convert", options->ProfileText, options->Output.Format == TImageFormat::Raw);
        if (!profile) {
            exitCode = 2;
            return;
        }
        options->Output.Profile = *profile;
        // Only JPEG tiles put the transparency over a colour.
        const bool jpegTiles = IsPyramidFormat(options->Output.Format) &&
                               options->Output.Pyramid.Suffix == TTileSuffix::Jpg;
        // Asks whether the option was typed, so even the default white is refused where it would
        // have no effect: --alpha --format dzi accepts a background with jpg tiles but not with
        // --suffix png.
        if (backgroundOption->count() > 0 && !(options->Output.Alpha && jpegTiles)) {
            std::cerr << "tessaran-cli convert: --background applies with --alpha to JPEG pyramid tiles only (the "
                         "other outputs keep the transparency)\n";
            exitCode = 2;
            return;
        }
        std::optional<TImageRect> region;
        // Counting the option instead of testing its text means that an empty --region is reported
        // as wrong and not taken as the whole picture.
        if (regionOption->count() > 0) {
            region = ParseRegion(options->RegionText);
            if (!region) {
                std::cerr << "tessaran-cli convert: --region wants four numbers X,Y,W,H like 200,100,300,250, not \""
                          << options->RegionText << "\"\n";
                exitCode = 2;
                return;
            }
        }
        // Lives outside the loop so that all files of the run claim their names from the same
        // object.
        TRunOutputNames outputs;
        exitCode = RunForEachFile(options->Paths, [&](const TFileInHand& file) {
            return RunConvert(*options, region, outputs, file);
        });
    });
}
