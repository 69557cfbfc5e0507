/*
 * Registers the command that prints what one KRO file's header says and sets the exit status. The
 * header lines are printed before the length is judged, so a file cut short still shows them.
 */
#include "cli/cli_commands.hpp"

#include "kro/kro_header.hpp"

#include <iostream>
#include <memory>

void AddInfoCommand(CLI::App& app, int& exitCode)
{
    auto* command = app.add_subcommand("info", "Check a KRO file's header and print its size, width, height and bits");
    auto path = std::make_shared<std::string>();
    command->add_option("file", *path, "The KRO file")->required();
    // The callback runs after this function has returned, so it shares ownership of the path.
    command->callback([path, &exitCode] {
        exitCode = RunCommand([&] {
            const auto check = ReadAcceptedKro(*path);
            if (!check) return 1;
            for (const std::string& line : KroInfoLines(*check)) std::cout << line << '\n';
            // A file cut short is damaged: said, and not a success.
            const std::string cut = KroShortFileText(*path, check->Header, check->FileSize);
            if (cut.empty()) return 0;
            std::cerr << "tessaran-cli: " << cut << '\n';
            return 1;
        }, "command on \"" + *path + "\"");
    });
}
