// tessaran-cli tile FILE.kro... [--size WxH] [--psd] [--output-dir DIR] [--quiet]
#include "cli/cli_commands.hpp"
#include "cli/run_output_names.hpp"
#include "cli/terminal_front_end.hpp"

#include "core/file_io.hpp"
#include "kro/kro_header.hpp"
#include "output/output_names.hpp"
#include "tiles/tile_size.hpp"
#include "tiles/tiler.hpp"

#include <iostream>
#include <memory>

namespace {

struct TTileOptions {
    std::vector<std::string> Paths;
    std::string OutputFolder;
    std::string Size = "10000x10000";
    bool Psd = false;
    bool Quiet = false;
};

int RunTile(const TTileOptions& options, const TTileSizeCheck& size, TRunOutputNames& outputs,
            const std::string& path)
{
    const auto check = ReadAcceptedKro(path);
    if (!check) return 1;
    // The tiles of two inputs of one name share their names, whatever
    // their sizes.
    const std::string tiles = TileNamesPattern(path, options.Psd, options.OutputFolder);
    if (!outputs.Take(tiles, path)) return 1;

    const TBlockBuffer block = AllocateBlockBuffer(BlockBufferSize);
    TTileJob job;
    job.KroPath = path;
    job.OutputFolder = options.OutputFolder;
    job.Width = check->Header.Width;
    job.Height = check->Header.Height;
    job.Bits = check->Header.Bits;
    job.TileWidth = size.Width;
    job.TileHeight = size.Height;
    job.Block = block.get();
    job.BlockSize = BlockBufferSize;
    job.Format = options.Psd ? TTileFormat::Psd : TTileFormat::Raw;

    TTerminalFrontEnd frontEnd(options.Quiet);
    const TTileResult result = SplitIntoTiles(job, frontEnd);
    frontEnd.FinishProgress();
    for (const std::string& file : result.Files) std::cout << file << '\n';
    return 0;
}

} // namespace

void AddTileCommand(CLI::App& app, int& exitCode)
{
    auto* command = app.add_subcommand(
        "tile", "Cut KRO images into tiles NAME_WxH_xCyR.raw (or .psd/.psb) beside them and print their names");
    auto options = std::make_shared<TTileOptions>();
    command->add_option("files", options->Paths, "The KRO files, tiled one after the other")->required();
    command->add_option("--size", options->Size, "Tile width and height in pixels, 1 to 65535 each")
        ->type_name("WxH")
        ->capture_default_str();
    command->add_flag("--psd", options->Psd, "Turn every tile into a Photoshop file (.psb when a side is above 30000 pixels)");
    AddOutputFolderOption(*command, options->OutputFolder);
    command->add_flag("-q,--quiet", options->Quiet, "Show no progress bar");
    command->callback([options, &exitCode] {
        const auto size = ReadTileSizeOption("--size", options->Size);
        if (!size) {
            exitCode = 2;
            return;
        }
        TRunOutputNames outputs;
        exitCode = RunForEachFile(options->Paths, [&](const std::string& path) {
            return RunTile(*options, *size, outputs, path);
        });
    });
}
