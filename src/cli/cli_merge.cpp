#include "cli/cli_commands.hpp"

#include "cli/terminal_front_end.hpp"
#include "merge/merge_tiles.hpp"
#include "merge/tile_names.hpp"
#include "pyramid/pyramid_image_output.hpp"

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>

namespace {

// One count of --grid, decimal digits. More than nine digits are kept as a
// number too large for the merge, which refuses it with its own message.
std::int32_t CountOf(const std::string& digits)
{
    // Nine digits give at most 999999999, which fits the 32-bit limit of 2147483647, so std::stoi
    // cannot overflow here.
    return digits.size() > 9 ? INT32_MAX : std::stoi(digits);
}

// "3x2" (or "3X2"): tiles across and down, each at least 1. A grid of no
// tiles is wrong usage, not a merge that fails.
bool ParseGrid(const std::string& text, std::int32_t& countX, std::int32_t& countY)
{
    const auto counts = SplitPair(text);
    if (!counts) return false;
    countX = CountOf(counts->first);
    countY = CountOf(counts->second);
    // The counts are already stored when this gives false, so a caller must not use them then.
    return countX > 0 && countY > 0;
}

// What one step of the merge's progress (a row of the merged image) stands
// for: the merged width, as the tiles of the first grid row name it; plain
// rows when a name does not say.
TProgressScale MergeProgressScale(const std::vector<std::string>& tiles, std::int32_t countX)
{
    const TTileSelection selection = MakeTileSelection(tiles);
    double width = 0;
    for (std::int32_t column = 1; column <= countX && column <= UINT16_MAX; ++column) {
        const TTileSize size = ParseTileSize(FindTileFile(selection, std::uint16_t(column), 1));
        if (size.Width <= 0) return {TProgressUnit::Rows, 1.0};
        width += size.Width;
    }
    return {TProgressUnit::Pixels, width};
}

} // namespace

void AddMergeCommand(CLI::App& app, int& exitCode)
{
    auto* command = app.add_subcommand(
        "merge", "Merge a grid of RAW, PSD, PSB or TIFF tiles into one image (RAW, TIFF, PSB or a web pyramid); prints the "
                 "merged file's path");
    struct TOptions {
        std::string Grid;
        std::vector<std::string> Tiles;
        TImageOutputOptions Output;
        std::string OutputFolder;
        TSeams Seams = TSeams::Blend;
        std::string ProfileText;
        bool Quiet = false;
    };
    auto options = std::make_shared<TOptions>();
    command->add_option("--grid", options->Grid,
                        "Tiles across and down, for example 3x2; without it, the largest column and row in the "
                        "tile names")
        ->type_name("XxY");
    command->add_option("tiles", options->Tiles, "The tile files; the first one names the merged file")
        ->required();
    const std::map<std::string, TSeams> seams{{"cut", TSeams::Cut}, {"blend", TSeams::Blend}};
    CLI::Option* const seamsOption =
        command->add_option("--seams", options->Seams,
                            "Where overlapping tiles (NAME_WxH_xCyR_oN) meet: cut (each tile gives its own part) or "
                            "blend (the default: mixed linearly across the 2N pixels they share)")
            ->option_text("cut|blend");
    TakeNamedChoices(*seamsOption, seams);
    AddImageOutputOptions(*command, options->Output);
    AddProfileOption(*command, options->ProfileText, "TIFF, Photoshop and pyramid tile outputs");
    command->add_flag("--alpha", options->Output.Alpha,
                      "Keep the tiles' transparency (Photoshop tiles' transparency, RGBA TIFF tiles' alpha; RAW "
                      "tiles are opaque): an RGBA TIFF, Photoshop file or PNG or WebP pyramid tiles. Not with "
                      "--format raw");
    AddOutputFolderOption(*command, options->OutputFolder);
    AddOverwriteOption(*command, options->Output.ReplaceChanged);
    command->add_flag("--quiet,-q", options->Quiet, "Show no progress bar");
    command->callback([options, &exitCode] {
        TMergeRequest request;
        if (options->Grid.empty()) {
            const TGridFromNames grid = GridFromNames(options->Tiles);
            if (!grid.Fault.empty()) {
                // Each fault says what to do: a grid given would not help.
                std::cerr << "tessaran-cli merge: the tile names make no complete grid: " << grid.Fault << '\n';
                exitCode = 1;
                return;
            }
            request.CountX = grid.CountX;
            request.CountY = grid.CountY;
        } else if (!ParseGrid(options->Grid, request.CountX, request.CountY)) {
            std::cerr << "tessaran-cli merge: --grid wants two numbers of at least 1 like 3x2, not \"" << options->Grid
                      << "\"\n";
            exitCode = 2;
            return;
        }
        if (!ImageOutputOptionsFit("merge", options->Output)) {
            exitCode = 2;
            return;
        }
        const auto profile =
            ReadProfileOption("merge", options->ProfileText, options->Output.Format == TImageFormat::Raw);
        if (!profile) {
            exitCode = 2;
            return;
        }
        options->Output.Profile = *profile;
        request.Files = options->Tiles;
        request.Output = options->Output;
        request.OutputFolder = options->OutputFolder;
        request.Seams = options->Seams;
        exitCode = RunCommand([&] {
            TTerminalFrontEnd frontEnd(options->Quiet);
            frontEnd.BeginFile({}, MergeProgressScale(request.Files, request.CountX));
            std::string merged;
            try {
                merged =
                    WithChangedOutputsAdvice([&] { return MergeTiles(request, frontEnd); }, "give --overwrite");
            } catch (const TPyramidOptionsError& refused) {
                // Options that cannot be bounded for the tiles' width: wrong
                // usage, as convert tells it.
                std::cerr << "tessaran-cli merge: " << refused.what() << '\n';
                return 2;
            }
            frontEnd.FinishProgress();
            // A merge that completed with something to tell says it.
            if (frontEnd.LastStatus() != "Merge completed") std::cerr << "tessaran-cli: " << frontEnd.LastStatus() << '\n';
            std::cout << merged << '\n';
            return 0;
        }, "merge of the tiles from \"" + request.Files.front() + "\"");
    });
}
