/*
 * Holds what the subcommands share: registering options, reading their texts and turning failures
 * into exit statuses. The functions that register options bind them to variables owned by the
 * caller, which must outlive the parse. The functions that read or check option values run after
 * the parse; ReadTileSizeOption, ReadAcceptedKro, ReadProfileOption and ImageOutputOptionsFit
 * print the reason for a refusal themselves, so a caller has only to set its status.
 * RunForEachFile then sends each file through RunCommand, where exceptions become statuses. Output
 * paths go to standard output and messages to standard error, so a script can read the paths
 * alone.
 */
#include "cli/cli_commands.hpp"

#include "core/file_io.hpp"
#include "core/front_end.hpp"
#include "cli/stop_signals.hpp"
#include "pyramid/pyramid_image_output.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>

// A status the body returns passes through unchanged; an exception becomes a message and a status.
// C++ takes the first handler that matches, so the general std::exception handler has to stay
// last, or it could take the stops and failures whose kept files must be listed.
int RunCommand(const std::function<int()>& body, const std::string& operation)
{
    try {
        return body();
    } catch (const TOperationStopped& stopped) {
        // Interrupted: the files kept are listed as a finished run lists
        // its own; the shell's convention is 128 + the signal's number.
        for (const std::string& file : stopped.Kept) std::cout << file << '\n';
        std::cerr << "tessaran-cli: interrupted; " << stopped.what() << '\n';
        // A stop can arrive here with no signal recorded; 2, the number of SIGINT, then stands in
        // and gives 130. A recorded SIGTERM (15) gives 143.
        return 128 + (StopSignal() != 0 ? StopSignal() : 2);
    } catch (const TOperationError& failure) {
        // The operation has told what went wrong; what it kept is listed as
        // a finished run lists its own. A failure that a stop caused (a
        // write to a pipe given up) is that stop.
        for (const std::string& file : failure.Kept) std::cout << file << '\n';
        if (StopSignal() != 0) {
            std::cerr << "tessaran-cli: interrupted; " << failure.what() << '\n';
            return 128 + StopSignal();
        }
        std::cerr << "tessaran-cli: " << failure.what() << '\n';
        // Status 1 means that the work failed; the commands return 2 for wrong usage.
        return 1;
    } catch (const std::exception& error) {
        // The operation's description is used in this branch alone, where the exception's own text
        // may not say what was being done.
        std::cerr << "tessaran-cli: " << UnexpectedErrorText(error, operation) << '\n';
        return 1;
    }
}

// Goes on to the next file after a status of 1 or 2 and returns the largest one seen: statuses 0,
// 2, 1 give 2. An empty list gives 0 without calling the body.
int RunForEachFile(const std::vector<std::string>& files, const std::function<int(const TFileInHand&)>& body)
{
    int worst = 0;
    for (std::size_t index = 0; index < files.size(); ++index) {
        // The position is counted from 1: the second of five files gets 2 and 5.
        const TFileInHand file{files[index], index + 1, files.size()};
        // RunCommand is inside the loop, so an exception from one file becomes that file's status
        // and the later files still run.
        const int status = RunCommand([&] { return body(file); }, "command on \"" + file.Path + "\"");
        // Statuses above 2 are those of a stop, 128 plus the signal. An interrupt during the
        // second of five files returns 130 at once and the other three are not begun.
        if (status > 2) return status;
        worst = std::max(worst, status);
    }
    return worst;
}

void AddOverwriteOption(CLI::App& command, bool& overwrite)
{
    command.add_flag("--overwrite", overwrite,
                     "Replace an earlier output of the name even when it was changed since Tessaran wrote it "
                     "(without it such an output makes the run refuse, writing nothing)");
}

// The option is returned so that the caller can ask count() whether it was given; the colour
// cannot tell, since the user may type the default one.
CLI::Option* AddBackgroundOption(CLI::App& command, TBackground& background, const std::string& help)
{
    return command
        .add_option_function<std::string>(
            "--background",
            [&background](const std::string& text) {
                const std::optional<TBackground> parsed = ParseBackground(text);
                // Throwing CLI11's ValidationError makes this a parse error like any other. The
                // caller's colour is assigned only after a successful parse, so a bad text leaves
                // it as it was.
                if (!parsed)
                    throw CLI::ValidationError("--background",
                                               "wants three numbers 0 to 255 like 255,255,255, not \"" + text + "\"");
                background = *parsed;
            },
            help)
        ->type_name("R,G,B");
}

// The folder has to exist already: the check refuses it during the parse, before a command's
// callback runs.
void AddOutputFolderOption(CLI::App& command, std::string& folder)
{
    command
        .add_option("--output-dir", folder, "Write into this folder, under the same names, instead of beside the input")
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory);
}

// Cuts at the first x or X and keeps both parts as text, because the callers have different limits
// for the numbers. "3x2" gives "3" and "2"; "3x2x1" leaves "2x1" as the second part, which fails
// the digit test.
std::optional<std::pair<std::string, std::string>> SplitPair(const std::string& text)
{
    const auto decimal = [](const std::string& part) {
        // The test for empty is needed: find_first_not_of returns npos for an empty string too, so
        // "x2" would otherwise pass.
        return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::size_t cross = text.find_first_of("xX");
    if (cross == std::string::npos) return std::nullopt;
    std::pair<std::string, std::string> parts{text.substr(0, cross), text.substr(cross + 1)};
    if (!decimal(parts.first) || !decimal(parts.second)) return std::nullopt;
    return parts;
}

// Tells two faults apart: a text that is not WIDTHxHEIGHT gets a message naming the option, while
// numbers that CheckTileSize refuses get that check's own message.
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
        // With the error_code overload, a path that cannot be examined yields false instead of
        // throwing and is reported as missing.
        std::error_code error;
        if (std::filesystem::is_directory(path, error))
            std::cerr << "tessaran-cli: \"" << path << "\" is a folder, not a picture\n";
        else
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

// Alpha, Background, Profile and ReplaceChanged of the same structure are not set here; the
// command that wants them adds or fills them itself.
void AddImageOutputOptions(CLI::App& command, TImageOutputOptions& options)
{
    const std::map<std::string, TImageFormat> formats{
        {"raw", TImageFormat::Raw},   {"tiff", TImageFormat::Tiff}, {"psb", TImageFormat::Psb},
        {"dzi", TImageFormat::Dzi},   {"iiif", TImageFormat::Iiif}, {"zoomify", TImageFormat::Zoomify}};
    const std::map<std::string, TTiffCompression> compressions{
        {"none", TTiffCompression::None}, {"deflate", TTiffCompression::Deflate}, {"lzw", TTiffCompression::Lzw}};
    CLI::Option* const format =
        command.add_option("--format", options.Format,
                           "raw: headerless RGB samples (.raw, the default); tiff: a TIFF (.tif), a BigTIFF when it "
                           "could pass 4 GiB; psb: a Photoshop file (.psd, or .psb when a side is above 30000 px or "
                           "the file could pass 2 GiB); "
                           "dzi, iiif, zoomify: a zoomable web pyramid (NAME_WxH.dzi with NAME_WxH_files/, or the "
                           "folder NAME_WxH_iiif/ or NAME_WxH_zoomify/) with a viewer page of the same name (.html)")
            ->option_text("raw|tiff|psb|dzi|iiif|zoomify");
    TakeNamedChoices(*format, formats);
    CLI::Option* const compression =
        command.add_option("--compress", options.Compression,
                           "TIFF only: none (the default, fastest), deflate or lzw (both with the horizontal "
                           "predictor; smaller, slower)")
            ->option_text("none|deflate|lzw");
    TakeNamedChoices(*compression, compressions);
    AddPyramidOptions(command, options.Pyramid);
}

void AddProfileOption(CLI::App& command, std::string& text, const std::string& outputs)
{
    command.add_option("--profile", text,
                       "The colour profile " + outputs + " embed: srgb, adobe-rgb or prophoto (from colord-data), "
                       "a FILE.icc, or none; by default the input's own, if it has one. The pixels are not "
                       "converted: the profile says what they are. RAW files carry no profile")
        ->option_text("srgb|adobe-rgb|prophoto|none|FILE.icc");
}

// An empty optional means refused, with the message already printed. That differs from a returned
// choice without a profile, which is a valid answer.
std::optional<TProfileChoice> ReadProfileOption(const std::string& command, const std::string& text, bool rawOutput)
{
    if (text.empty()) return TProfileChoice{};
    // Tested before the RAW check, so "none" is accepted with RAW output, while a named profile is
    // refused there.
    if (text == "none") return TProfileChoice{nullptr, false};
    if (rawOutput) {
        std::cerr << "tessaran-cli " << command << ": --profile applies to "
                  << (command == "tile" ? "Photoshop tiles (--psd)" : "TIFF, Photoshop and web pyramid outputs")
                  << "; RAW files carry no profile\n";
        return std::nullopt;
    }
    // The commands call this before they enter RunCommand, so a profile that cannot be read has to
    // be caught here to become a message.
    try {
        return TProfileChoice{ReadNamedOrFileIccProfile(text), false};
    } catch (const TOperationError& error) {
        std::cerr << "tessaran-cli " << command << ": " << error.what() << '\n';
        return std::nullopt;
    }
}

void AddPyramidOptions(CLI::App& command, TPyramidOptions& options)
{
    const std::map<std::string, TTileSuffix> suffixes{
        {"jpg", TTileSuffix::Jpg}, {"png", TTileSuffix::Png}, {"webp", TTileSuffix::Webp}};
    const std::map<std::string, TPyramidContainer> containers{
        {"folder", TPyramidContainer::Folder}, {"zip", TPyramidContainer::Zip}};
    command.add_option("--tile-size", options.TileSize,
                       "Pyramids: tile side in pixels (254 for dzi, 256 for iiif and zoomify)")
        ->check(CLI::Range(1u, MaxPyramidTileSize));
    // CLI::Range takes both bounds as one type, hence the cast. This is only the widest range;
    // what a format allows is left to PyramidOptionsFault.
    command.add_option("--overlap", options.Overlap,
                       "Pyramids: pixels each tile shares with its neighbours (1 for dzi; iiif and zoomify take 0 only)")
        ->check(CLI::Range(0, std::int32_t(MaxPyramidTileSize)));
    CLI::Option* const suffix =
        command.add_option("--suffix", options.Suffix, "Pyramids: the tiles' format, jpg (the default), png or webp")
            ->option_text("jpg|png|webp");
    TakeNamedChoices(*suffix, suffixes);
    command.add_option("--quality", options.Quality, "Pyramids: JPEG and WebP quality, 1 to 100 (75)")
        ->check(CLI::Range(1, 100));
    CLI::Option* const container =
        command.add_option("--container", options.Container,
                           "Pyramids: folder (the default) or zip (one NAME_WxH.zip, NAME_WxH_iiif.zip or "
                           "NAME_WxH_zoomify.zip holding the pyramid and its page)")
            ->option_text("folder|zip");
    TakeNamedChoices(*container, containers);
    command.add_option("--iiif-id", options.IiifId,
                       "IIIF: the address the pyramid's folder will be served from (info.json's id); by default "
                       "its location relative to the page");
}

// Checks combinations of options, which the parser's checks on single values cannot see. It stops
// at the first fault, so one message is printed at a time.
bool ImageOutputOptionsFit(const std::string& command, const TImageOutputOptions& options)
{
    // Compares values, not whether the option was typed: "--compress none" passes with every
    // format.
    if (options.Compression != TTiffCompression::None && options.Format != TImageFormat::Tiff) {
        std::cerr << "tessaran-cli " << command << ": --compress applies to --format tiff only\n";
        return false;
    }
    if (options.Alpha && options.Format == TImageFormat::Raw) {
        std::cerr << "tessaran-cli " << command
                  << ": --alpha does not apply to RAW files, which keep three samples a pixel: choose --format "
                     "tiff, psb or a web pyramid\n";
        return false;
    }
    // An empty text means no fault. Limits that depend on the picture's size cannot be judged
    // here, as no picture is open yet.
    if (const std::string fault = PyramidOptionsFault(options.Format, options.Pyramid); !fault.empty()) {
        std::cerr << "tessaran-cli " << command << ": " << fault << '\n';
        return false;
    }
    return true;
}
