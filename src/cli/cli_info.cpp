#include "cli/cli_commands.hpp"

#include "core/shared_ops.hpp"
#include "input_factory/open_image_source.hpp"
#include "kro/kro_header.hpp"

#include <iostream>
#include <memory>

namespace {

// The Info panel's four lines of the file at `path`; of a picture other
// than a KRO file, its kind after them ("Kind : PSB").
int PrintInfo(const std::string& path)
{
    const std::unique_ptr<TImageSource> source = OpenImageSource(path);
    if (source->Kind() == "KRO") {
        source->Close();
        const TKroHeaderCheck check = CheckKroHeader(path);
        for (const std::string& line : KroInfoLines(check)) std::cout << line << '\n';
        // A file cut short is damaged: said, and not a success.
        const std::string cut = KroShortFileText(path, check.Header, check.FileSize);
        if (cut.empty()) return 0;
        std::cerr << "tessaran-cli: " << cut << '\n';
        return 1;
    }
    const TImageShape& shape = source->Shape();
    std::cout << "File size : " << FormatThousands(GetFileSizeOf(path)) << '\n'
              << "Width : " << FormatThousands(std::int64_t(shape.Width)) << '\n'
              << "Height : " << FormatThousands(std::int64_t(shape.Height)) << '\n'
              << "Bits : " << shape.Bits << '\n'
              << "Kind : " << source->Kind() << '\n';
    const std::string cut = source->ShortFileText();
    source->Close();
    if (cut.empty()) return 0;
    std::cerr << "tessaran-cli: " << cut << '\n';
    return 1;
}

} // namespace

void AddInfoCommand(CLI::App& app, int& exitCode)
{
    auto* command = app.add_subcommand(
        "info", "Check pictures (KRO, TIFF, PSD/PSB, RAW) and print the file size, width, height and bits of each, and "
                "the kind of any that is not a KRO file");
    auto paths = std::make_shared<std::vector<std::string>>();
    command->add_option("files", *paths, "The pictures, one after the other")->required();
    command->callback([paths, &exitCode] {
        exitCode = RunForEachFile(*paths, [&](const TFileInHand& file) {
            // Several files: each one's lines under its name.
            if (file.Count > 1) std::cout << file.Path << ":\n";
            return PrintInfo(file.Path);
        });
    });
}
