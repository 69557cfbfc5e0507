// tessaran-cli tile FILE... [--size WxH] [--overlap N] [--psd [--alpha]] [--profile P] [--output-dir DIR]
//                  [--overwrite | --skip-existing] [--quiet]
// (--alpha without --psd is refused, naming why)
#include "cli/cli_commands.hpp"
#include "cli/run_output_names.hpp"
#include "cli/terminal_front_end.hpp"

#include "core/file_io.hpp"
#include "input_factory/open_image_source.hpp"
#include "output/output_names.hpp"
#include "tiles/tile_overlap.hpp"
#include "tiles/tile_size.hpp"
#include "tiles/tiler.hpp"

#include <iostream>
#include <memory>

namespace {

// The parser writes straight into these fields, so their initial values are the defaults. Size and
// ProfileText stay plain text until the command's callback reads them, and Profile is filled only
// there, before the first picture is tiled.
struct TTileOptions {
    std::vector<std::string> Paths;
    std::string OutputFolder;
    std::string Size = "10000x10000";
    std::uint32_t Overlap = 0;
    bool Psd = false;
    bool Alpha = false;  // Photoshop tiles only: RAW tiles keep three samples a pixel
    bool Quiet = false;
    std::string ProfileText;
    TProfileChoice Profile;
    bool Overwrite = false;
    bool SkipExisting = false;
};

// Tiles one picture and gives its exit status: 2 when --alpha finds no fourth sample, 1 when an
// earlier input of the run took the same tile names, 0 once the names are printed. The size and
// overlap come already checked by the callback, and `outputs` is shared by all the files of the
// run.
int RunTile(const TTileOptions& options, const TTileSizeCheck& size, std::uint16_t overlap,
            TRunOutputNames& outputs, const TFileInHand& file)
{
    const std::string& path = file.Path;
    std::unique_ptr<TImageSource> source = OpenImageSource(path, options.Alpha);
    const TImageShape shape = source->Shape();
    // This can't be checked with the other options: only the opened picture tells how many samples
    // it has, so with several inputs the answer may differ from file to file.
    if (options.Alpha && shape.Channels != RawChannels + 1) {
        std::cerr << "tessaran-cli tile: --alpha: \"" << path
                  << "\" has no fourth sample to keep as transparency\n";
        return 2;
    }
    // The job below names the picture by its path, so this source serves just to learn the shape
    // and kind. The kind goes into a string of its own because the source is destroyed before the
    // job is filled.
    const std::string kind = source->Kind();
    source->Close();
    source.reset();
    // The tiles of two inputs of one name share their names, whatever
    // their sizes.
    const std::string tiles = TileNamesPattern(path, options.Psd, options.OutputFolder, shape.Width, shape.Height);
    // The names are claimed before the block buffer is allocated and before the tiler runs, so a
    // refused input costs no work and leaves the earlier input's tiles alone. Take has already
    // said why on stderr.
    if (!outputs.Take(tiles, path)) return 1;

    // The job gets a bare pointer to this buffer, so the buffer must live until SplitIntoTiles has
    // returned.
    const TBlockBuffer block = AllocateBlockBuffer(BlockBufferSize);
    TTileJob job;
    job.KroPath = path;
    job.Kind = kind;
    job.OutputFolder = options.OutputFolder;
    job.Width = std::uint32_t(shape.Width);
    job.Height = std::uint32_t(shape.Height);
    job.Bits = shape.Bits;
    job.TileWidth = size.Width;
    job.TileHeight = size.Height;
    job.Overlap = overlap;
    job.Block = block.get();
    job.BlockSize = BlockBufferSize;
    job.Format = options.Psd ? TTileFormat::Psd : TTileFormat::Raw;
    job.Alpha = options.Alpha;
    job.Profile = options.Profile;
    // With neither flag, edited tiles make the run refuse. The two flags can't both be set here,
    // as the parser excludes one with the other.
    job.EarlierTiles = options.Overwrite      ? TEarlierTiles::ReplaceAll
                       : options.SkipExisting ? TEarlierTiles::KeepExisting
                                              : TEarlierTiles::RefuseEdited;

    TTerminalFrontEnd frontEnd(options.Quiet);
    // The tiler counts the picture's rows.
    frontEnd.BeginFile(file, {TProgressUnit::Pixels, double(shape.Width)});
    const TTileResult result = WithChangedOutputsAdvice(
        [&] { return SplitIntoTiles(job, frontEnd); },
        "give --overwrite; to write only the missing tiles, give --skip-existing");
    // The progress line has no newline of its own yet. Where stdout and stderr share a terminal,
    // the first tile name would otherwise be printed at its end.
    frontEnd.FinishProgress();
    // Names go to stdout, one a line, while progress and messages go to stderr, so a script can
    // read the list by itself.
    for (const std::string& file : result.Files) std::cout << file << '\n';
    return 0;
}

} // namespace

// Only describes the command to the parser; the work happens in the callback, while the command
// line is parsed. `exitCode` is kept by reference, so it must outlive that parse.
void AddTileCommand(CLI::App& app, int& exitCode)
{
    auto* command = app.add_subcommand(
        "tile", "Cut pictures (KRO, TIFF, PSD/PSB, RAW) into tiles NAME_WxH_xCyR.raw (or .psd/.psb, and "
                "NAME_WxH_xCyR_oN.raw with an overlap) beside them and print their names");
    // The parser keeps references to these fields and the callback runs long after this function
    // has returned. The callback's copy of the shared pointer keeps them alive; a local struct
    // would leave both dangling.
    auto options = std::make_shared<TTileOptions>();
    command->add_option("files", options->Paths, "The pictures, tiled one after the other")->required();
    command->add_option("--size", options->Size, "Tile width and height in pixels, 1 to 65535 each")
        ->type_name("WxH")
        ->capture_default_str();
    // The range is only the widest possible one: a tile side is at most 65535 and the overlap must
    // be less. With --size 512x512, an overlap of 600 passes here and is refused by
    // CheckTileOverlap in the callback.
    command->add_option("--overlap", options->Overlap,
                        "Pixels each tile takes of its neighbours on every side that has one, less than the tile's "
                        "width and height; the names then end in _oN and give each file's own size")
        ->type_name("N")
        ->check(CLI::Range(0u, 65534u))
        ->capture_default_str();
    command->add_flag("--psd", options->Psd,
                      "Turn every tile into a Photoshop file (.psb when a side is above 30000 pixels or the file "
                      "could pass 2 GiB)");
    AddProfileOption(*command, options->ProfileText, "Photoshop tiles (--psd)");
    command->add_flag("--alpha", options->Alpha,
                      "With --psd: keep the picture's fourth sample (KRO, RGBA TIFF, Photoshop transparency) as "
                      "each tile's transparency (a transparent layer, uncompressed); RAW tiles keep three samples "
                      "a pixel");
    AddOutputFolderOption(*command, options->OutputFolder);
    auto* overwrite = command->add_flag(
        "--overwrite", options->Overwrite,
        "Replace tiles of these names even when they were edited since Tessaran wrote them (without it such "
        "tiles make the run refuse, writing nothing)");
    command->add_flag("--skip-existing", options->SkipExisting,
                      "Write only the tiles that are missing (to resume a stopped tiling); the others stay as they are")
        ->excludes(overwrite);
    command->add_flag("-q,--quiet", options->Quiet, "Show no progress bar");
    // Every option is checked before the first file is opened, so wrong usage ends with status 2
    // and nothing written.
    command->callback([options, &exitCode] {
        if (options->Alpha && !options->Psd) {
            std::cerr << "tessaran-cli tile: --alpha does not apply to RAW tiles, which keep three samples a pixel: "
                         "give --psd for Photoshop tiles with transparency\n";
            exitCode = 2;
            return;
        }
        const auto size = ReadTileSizeOption("--size", options->Size);
        if (!size) {
            exitCode = 2;
            return;
        }
        // Comes after the size has been read, because the largest overlap allowed depends on it.
        const TTileOverlapCheck overlap = CheckTileOverlap(options->Overlap, *size);
        if (!overlap.Ok()) {
            std::cerr << "tessaran-cli: --overlap: " << overlap.Message << '\n';
            exitCode = 2;
            return;
        }
        const auto profile = ReadProfileOption("tile", options->ProfileText, !options->Psd);
        if (!profile) {
            exitCode = 2;
            return;
        }
        options->Profile = *profile;
        // Lives outside the per-file function so that it remembers the names taken by all the
        // inputs before.
        TRunOutputNames outputs;
        exitCode = RunForEachFile(options->Paths, [&](const TFileInHand& file) {
            return RunTile(*options, *size, overlap.Overlap, outputs, file);
        });
    });
}
