#include "cli/cli_commands.hpp"

#include "core/file_io.hpp"
#include "core/front_end.hpp"
#include "cli/stop_signals.hpp"

#include <exception>
#include <iostream>
#include <map>

int RunCommand(const std::function<int()>& body)
{
    try {
        return body();
    } catch (const TOperationStopped& stopped) {
        // Interrupted: the files kept are listed as a finished run lists
        // its own; the shell's convention is 128 + the signal's number.
        for (const std::string& file : stopped.Kept) std::cout << file << '\n';
        std::cerr << "tessaran-cli: interrupted; " << stopped.what() << '\n';
        return 128 + (StopSignal() != 0 ? StopSignal() : 2);
    } catch (const TOperationError& failure) {
        // The operation has told what went wrong; what it kept is listed as
        // a finished run lists its own.
        for (const std::string& file : failure.Kept) std::cout << file << '\n';
        std::cerr << "tessaran-cli: " << failure.what() << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "tessaran-cli: " << UnexpectedErrorText(error, "command") << '\n';
        return 1;
    }
}

std::optional<std::pair<std::string, std::string>> SplitPair(const std::string& text)
{
    const auto decimal = [](const std::string& part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::size_t cross = text.find_first_of("xX");
    if (cross == std::string::npos) return std::nullopt;
    std::pair<std::string, std::string> parts{text.substr(0, cross), text.substr(cross + 1)};
    if (!decimal(parts.first) || !decimal(parts.second)) return std::nullopt;
    return parts;
}

std::optional<TTileSizeCheck> ReadTileSizeOption(const std::string& option, const std::string& text)
{
    const auto texts = SplitPair(text);
    if (!texts) {
        std::cerr << "tessaran-cli: " << option << " must be WIDTHxHEIGHT in pixels, for example 1000x1000\n";
        return std::nullopt;
    }
    const TTileSizeCheck size = CheckTileSize(texts->first, texts->second);
    if (!size.Ok()) {
        std::cerr << "tessaran-cli: " << size.Message << '\n';
        return std::nullopt;
    }
    return size;
}

std::optional<TKroHeaderCheck> ReadAcceptedKro(const std::string& path)
{
    if (!FileExists(path)) {
        std::cerr << "tessaran-cli: No such file: \"" << path << "\"\n";
        return std::nullopt;
    }
    TKroHeaderCheck check = CheckKroHeader(path);
    if (!check.Accepted()) {
        std::cerr << "tessaran-cli: " << check.Message() << ' ' << check.Detail(path) << '\n';
        return std::nullopt;
    }
    return check;
}

void AddImageOutputOptions(CLI::App& command, TImageOutputOptions& options)
{
    const std::map<std::string, TImageFormat> formats{
        {"raw", TImageFormat::Raw}, {"tiff", TImageFormat::Tiff}, {"psb", TImageFormat::Psb}};
    const std::map<std::string, TTiffCompression> compressions{
        {"none", TTiffCompression::None}, {"deflate", TTiffCompression::Deflate}, {"lzw", TTiffCompression::Lzw}};
    command.add_option("--format", options.Format,
                       "raw: headerless RGB samples (.raw, the default); tiff: a TIFF (.tif), a BigTIFF when it "
                       "could pass 4 GiB; psb: a Photoshop file (.psd, or .psb when a side is above 30000 px)")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case))
        ->option_text("raw|tiff|psb");
    command.add_option("--compress", options.Compression,
                       "TIFF only: none (the default, fastest), deflate or lzw (both with the horizontal "
                       "predictor; smaller, slower)")
        ->transform(CLI::CheckedTransformer(compressions, CLI::ignore_case))
        ->option_text("none|deflate|lzw");
}

bool ImageOutputOptionsFit(const std::string& command, const TImageOutputOptions& options)
{
    if (options.Compression == TTiffCompression::None || options.Format == TImageFormat::Tiff) return true;
    std::cerr << "tessaran-cli " << command << ": --compress applies to --format tiff only\n";
    return false;
}
