// tessaran-cli tile FILE.kro [--size WxH] [--psd] [--quiet]
#include "cli/cli_commands.hpp"
#include "cli/terminal_front_end.hpp"

#include "core/file_io.hpp"
#include "kro/kro_header.hpp"
#include "tiles/tile_size.hpp"
#include "tiles/tiler.hpp"

#include <iostream>
#include <memory>

namespace {

struct TTileOptions {
    std::string Path;
    std::string Size = "10000x10000";
    bool Psd = false;
    bool Quiet = false;
};

int RunTile(const TTileOptions& options)
{
    const auto size = ReadTileSizeOption("--size", options.Size);
    if (!size) return 2;

    const auto check = ReadAcceptedKro(options.Path);
    if (!check) return 1;

    const TBlockBuffer block = AllocateBlockBuffer(BlockBufferSize);
    TTileJob job;
    job.KroPath = options.Path;
    job.Width = check->Header.Width;
    job.Height = check->Header.Height;
    job.Bits = check->Header.Bits;
    job.TileWidth = size->Width;
    job.TileHeight = size->Height;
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
        "tile", "Cut a KRO image into tiles NAME_WxH_xCyR.raw (or .psd/.psb) beside it and print their names");
    auto options = std::make_shared<TTileOptions>();
    command->add_option("file", options->Path, "The KRO file")->required();
    command->add_option("--size", options->Size, "Tile width and height in pixels, 1 to 65535 each")
        ->type_name("WxH")
        ->capture_default_str();
    command->add_flag("--psd", options->Psd, "Turn every tile into a Photoshop file (.psb when a side is above 30000 pixels)");
    command->add_flag("-q,--quiet", options->Quiet, "Show no progress bar");
    command->callback([options, &exitCode] { exitCode = RunCommand([&] { return RunTile(*options); }); });
}
