// tessaran-cli: the window's operations from a terminal, on the same engine.
#include "core/open_file_limit.hpp"
#include "cli/cli_commands.hpp"
#include "cli/stop_signals.hpp"
#include "version.hpp"

#include <iostream>

int main(int argc, char** argv)
{
    RaiseOpenFileLimit();
    CLI::App app{"Tessaran: inspect, convert, tile, merge and preview pictures (KRO, TIFF, PSD/PSB, RAW).\n"
                 "Exit status: 0 success, 1 the operation failed, 2 wrong usage,\n"
                 "130/143 stopped by Ctrl-C/SIGTERM (incomplete output removed).",
                 "tessaran-cli"};
    app.set_version_flag("--version", std::string("tessaran-cli ") + TESSARAN_VERSION);
    app.require_subcommand(1);

    // The commands' callbacks write their status here through a reference, during app.parse.
    int exitCode = 0;
    AddInfoCommand(app, exitCode);
    AddConvertCommand(app, exitCode);
    AddTileCommand(app, exitCode);
    AddMergeCommand(app, exitCode);
    AddPreviewCommand(app, exitCode);

    // Answered before parsing, so a bare call shows the whole help rather than just the complaint
    // about a missing subcommand.
    if (argc <= 1) {
        std::cerr << app.help();
        return 2;
    }
    // Must precede the parse, since a command's work runs inside it.
    InstallStopSignals();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version also arrive as exceptions, with status 0; every other parser status
        // becomes 2.
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }
    return exitCode;
}
