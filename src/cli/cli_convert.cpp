#include "cli/cli_commands.hpp"

#include "core/block_buffer.hpp"
#include "core/front_end.hpp"
#include "cli/terminal_front_end.hpp"
#include "kro/kro_convert.hpp"
#include "kro/raw_layout.hpp"

#include <iostream>
#include <memory>

namespace {

struct TConvertOptions {
    std::string Path;
    TImageOutputOptions Output;
    bool Quiet = false;
};

int RunConvert(const TConvertOptions& options)
{
    const auto check = ReadAcceptedKro(options.Path);
    if (!check) return 1;

    // The run's two block buffers, allocated once; the conversion allocates
    // no pixel memory of its own.
    const TBlockBuffer inBuf = AllocateBlockBuffer(BlockBufferSize);
    const TBlockBuffer outBuf = AllocateBlockBuffer(BlockBufferSize);
    const std::string outputPath =
        WholeImageName(options.Path, {check->Header.Width, check->Header.Height, check->Header.Bits}, options.Output);

    TTerminalFrontEnd frontEnd(options.Quiet);
    ConvertKroImage(options.Path, outputPath, options.Output, check->Header, {inBuf.get(), BlockBufferSize},
                    {outBuf.get(), BlockBufferSize}, frontEnd);
    frontEnd.FinishProgress();
    std::cout << outputPath << '\n';
    return 0;
}

} // namespace

void AddConvertCommand(CLI::App& app, int& exitCode)
{
    auto* command = app.add_subcommand(
        "convert", "Convert a KRO image into one image file beside it (NAME_WxH.raw, .tif, .psd or .psb) "
                   "or a web pyramid (NAME_WxH.dzi, the folder NAME_WxH, or NAME_WxH.zip); prints its path");
    auto options = std::make_shared<TConvertOptions>();
    command->add_option("file", options->Path, "The KRO file")->required();
    AddImageOutputOptions(*command, options->Output);
    command->add_flag("-q,--quiet", options->Quiet, "Show no progress bar");
    command->callback([options, &exitCode] {
        if (!ImageOutputOptionsFit("convert", options->Output)) {
            exitCode = 2;
            return;
        }
        exitCode = RunCommand([&] { return RunConvert(*options); });
    });
}
