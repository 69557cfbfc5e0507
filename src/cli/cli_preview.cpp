// tessaran-cli preview FILE... [--size N] [--grid WxH [--overlap N]] [--alpha [--background R,G,B]]
//                     [--output OUT.png | --output-dir DIR] [--quiet]
#include "cli/cli_commands.hpp"
#include "cli/file_uri.hpp"
#include "cli/run_output_names.hpp"
#include "cli/terminal_front_end.hpp"

#include "core/file_io.hpp"
#include "input_factory/open_image_source.hpp"
#include "output/output_names.hpp"
#include "preview/kro_preview.hpp"
#include "preview/overview_size.hpp"
#include "tiles/tile_overlap.hpp"
#include "tiles/tile_size.hpp"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

namespace {

struct TPreviewOptions {
    std::vector<std::string> Paths;
    // Kept as text so that LongSideOf judges it and PreviewJobOf words the message; the default
    // also appears in the help.
    std::string Size = std::to_string(DefaultPreviewSide);
    std::string Grid;
    std::uint32_t Overlap = 0;
    // Tells a typed "--overlap 0" from no option at all, which the number cannot do. The callback
    // sets it.
    bool OverlapGiven = false;
    std::string Output;
    std::string OutputFolder;
    bool Alpha = false;
    TBackground Background;
    bool Quiet = false;
};

// The long side from --size: a plain decimal number from 1 to
// MaxPreviewSide, or 0 when it is anything else.
std::uint32_t LongSideOf(const std::string& text)
{
    // At most five digits reach std::stoul, so it cannot overflow or throw. The digit test also
    // stops "-5", which std::stoul would accept and wrap to a huge number. Leading zeros count
    // towards the length: "00512" is read as 512, "000512" is refused.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const unsigned long value = std::stoul(text);
    // 0 can mark a refusal because a valid side starts at 1.
    return value >= 1 && value <= MaxPreviewSide ? std::uint32_t(value) : 0;
}

// A desktop may hand over a "file://" URI where a path was meant; a file of
// that very name wins.
std::string LocalPath(const std::string& argument)
{
    if (FileExists(argument)) return argument;
    // An argument that yields no path comes back unchanged, so a later message shows it as the
    // user typed it.
    return PathOfFileUri(argument).value_or(argument);
}

// The job's size and grid from the options, the same for every file; an
// exit status of 2 after saying what is wrong when they make no sense.
std::optional<TPreviewJob> PreviewJobOf(const TPreviewOptions& options)
{
    // Fills only what all files share; KroPath, PngPath and Header are set for each file in
    // RunPreview. The function itself returns an empty optional on a fault, and the callback turns
    // that into status 2.
    TPreviewJob job;
    job.Alpha = options.Alpha;
    job.Background = options.Background;
    job.LongSide = LongSideOf(options.Size);
    if (job.LongSide == 0) {
        std::cerr << "tessaran-cli: --size must be the preview's longer side in pixels, 1 to " << MaxPreviewSide
                  << '\n';
        return std::nullopt;
    }
    if (!options.Grid.empty()) {
        const auto tile = ReadTileSizeOption("--grid", options.Grid);
        // ReadTileSizeOption has already printed the reason.
        if (!tile) return std::nullopt;
        job.GridTileWidth = tile->Width;
        job.GridTileHeight = tile->Height;
        // The tiler's own check, so the grid is one `tile` would cut.
        const TTileOverlapCheck overlap = CheckTileOverlap(options.Overlap, *tile);
        if (!overlap.Ok()) {
            std::cerr << "tessaran-cli: --overlap: " << overlap.Message << '\n';
            return std::nullopt;
        }
        job.GridOverlap = overlap.Overlap;
    } else if (options.OverlapGiven) {
        std::cerr << "tessaran-cli: --overlap applies with --grid only: it widens the tiles of the grid\n";
        return std::nullopt;
    }
    // One name cannot serve several pictures, as each PNG would replace the one before; and with
    // --output-dir there would be two answers to where the file goes.
    if (!options.Output.empty() && (options.Paths.size() > 1 || !options.OutputFolder.empty())) {
        std::cerr << "tessaran-cli: --output names the PNG of one picture; use --output-dir for several\n";
        return std::nullopt;
    }
    return job;
}

// The job is taken by value: each file completes its own copy, so no path or header carries over
// from the file before.
int RunPreview(const TPreviewOptions& options, TPreviewJob job, TRunOutputNames& outputs, const TFileInHand& file)
{
    job.KroPath = LocalPath(file.Path);
    job.PngPath = options.Output.empty() ? PreviewName(job.KroPath, options.OutputFolder)
                                         : LocalPath(options.Output);
    // Opened only to learn the kind and shape, and closed before the preview is written, which
    // works from the path in the job. Both are kept as copies because the source is destroyed by
    // the reset below.
    std::unique_ptr<TImageSource> source = OpenImageSource(job.KroPath);
    const std::string kind = source->Kind();
    const TImageShape shape = source->Shape();
    source->Close();
    source.reset();
    std::error_code error;
    // Compares the files themselves, not their names, so "a.tif" and "./a.tif" or a link to it
    // count as the same file. The usual case, a PNG that does not exist yet, gives false through
    // the error_code overload instead of an exception. It has to come before the writing, which
    // would destroy the input.
    if (std::filesystem::equivalent(job.KroPath, job.PngPath, error)) {
        std::cerr << "tessaran-cli: the preview would replace the " << kind << " file \"" << job.KroPath
                  << "\"; give another --output\n";
        return 2;
    }
    // Only a KRO file has a header to hand on; for other kinds job.Header stays as it was.
    if (kind == "KRO") {
        const auto check = ReadAcceptedKro(job.KroPath);
        if (!check) return 1;
        job.Header = check->Header;
    }
    if (!outputs.Take(job.PngPath, file.Path)) return 1;

    TTerminalFrontEnd frontEnd(options.Quiet);
    // The preview counts its own rows; each stands for a band of the
    // picture, so the rate is told in the picture's pixels.
    const TOverviewSize size = FitOverviewSize(shape.Width, shape.Height, job.LongSide);
    // A 40000x30000 picture shown as 1024x768 has 768 steps of 1,562,500 pixels each. Working in
    // double keeps the product from overflowing and the quotient from being cut to a whole number.
    frontEnd.BeginFile(file, {TProgressUnit::Pixels, double(shape.Width) * double(shape.Height) / double(size.Height)});
    // Despite its name it is called for every kind of picture that gets this far, not for KRO
    // files alone.
    WriteKroPreview(job, frontEnd);
    frontEnd.FinishProgress();
    std::cout << job.PngPath << '\n';
    return 0;
}

} // namespace

void AddPreviewCommand(CLI::App& app, int& exitCode)
{
    auto* command = app.add_subcommand(
        "preview", "Write a PNG picture of each whole image (KRO, TIFF, PSD/PSB, RAW), NAME_preview.png beside it unless --output or "
                   "--output-dir says otherwise; prints their paths");
    // Shared with the callback, because the parser fills these fields after this function has
    // returned.
    auto options = std::make_shared<TPreviewOptions>();
    command->add_option("files", options->Paths, "The pictures, one PNG each")->required();
    command->add_option("--size", options->Size,
                        "The PNG's longer side in pixels, 1 to " + std::to_string(MaxPreviewSide) +
                            "; the other in proportion. A smaller image keeps its own size")
        ->type_name("N")
        ->capture_default_str();
    command->add_option("--grid", options->Grid,
                        "Outline the tiles that `tile --size WxH` would cut, with thin lines where they meet")
        ->type_name("WxH");
    // The range is only the outer limit; whether the overlap suits the grid's tile size is decided
    // by CheckTileOverlap in PreviewJobOf.
    CLI::Option* overlapOption = command->add_option(
        "--overlap", options->Overlap,
        "With --grid: the overlap of `tile --overlap N`; each tile's file, margins included, is outlined in "
        "dashes beside the lines where the tiles meet")
        ->type_name("N")
        ->check(CLI::Range(0u, 65534u));
    command->add_option("-o,--output", options->Output, "Where to write the PNG (of one picture)")
        ->type_name("OUT.png");
    AddOutputFolderOption(*command, options->OutputFolder);
    command->add_flag("--alpha", options->Alpha,
                      "The picture's fourth sample (KRO, RGBA TIFF, Photoshop transparency) is its transparency: "
                      "show the picture over --background");
    CLI::Option* backgroundOption = AddBackgroundOption(*command, options->Background,
                        "With --alpha: the colour the picture is put over (white: 255,255,255)");
    command->add_flag("-q,--quiet", options->Quiet, "Show no progress bar");
    command->callback([options, backgroundOption, overlapOption, &exitCode] {
        // Must be set before PreviewJobOf runs, which uses it to refuse an overlap without a grid.
        options->OverlapGiven = overlapOption->count() > 0;
        if (backgroundOption->count() > 0 && !options->Alpha) {
            std::cerr << "tessaran-cli preview: --background applies with --alpha only\n";
            exitCode = 2;
            return;
        }
        // Built once, before the first file, so wrong options end the run with status 2 and no
        // picture opened.
        const std::optional<TPreviewJob> job = PreviewJobOf(*options);
        if (!job) {
            exitCode = 2;
            return;
        }
        // One object for the whole run, so that the names claimed for earlier files are known when
        // a later one asks.
        TRunOutputNames outputs;
        exitCode = RunForEachFile(options->Paths, [&](const TFileInHand& file) {
            return RunPreview(*options, *job, outputs, file);
        });
    });
}
