#pragma once

#include <CLI/CLI.hpp>
#include "cli/progress_line.hpp"
#include "core/commit_stamp.hpp"
#include "kro/kro_header.hpp"
#include "output/image_output.hpp"
#include "tiles/tile_size.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Each command of tessaran-cli adds itself to the application. When the
// command runs, it stores its exit status in `exitCode`:
// 0 success, 1 the operation failed, 2 wrong usage.
void AddInfoCommand(CLI::App& app, int& exitCode);
void AddConvertCommand(CLI::App& app, int& exitCode);
void AddTileCommand(CLI::App& app, int& exitCode);
void AddMergeCommand(CLI::App& app, int& exitCode);
void AddPreviewCommand(CLI::App& app, int& exitCode);

// Checks the KRO file a command works on. When it is missing or refused,
// says so on stderr (the window's message text for a refused header and
// what was found in the file) and gives nothing.
std::optional<TKroHeaderCheck> ReadAcceptedKro(const std::string& path);

// Two numbers written "AxB" (or "AXB"), as --size and --grid take them: the
// decimal digits before and after the "x", or nothing when either side is
// empty or holds anything else.
std::optional<std::pair<std::string, std::string>> SplitPair(const std::string& text);

// The tile size `text` given to `option` ("--size", "--grid"): WIDTHxHEIGHT,
// each 1 to 65535. Anything else is said on stderr and gives nothing.
std::optional<TTileSizeCheck> ReadTileSizeOption(const std::string& option, const std::string& text);

// Runs a command body; an error that escapes it (a file that cannot be read,
// ...) is printed as "tessaran-cli: <text>" and gives exit status 1. An
// unexpected one (no memory) is told as of `operation`, which names the
// file when there is one.
int RunCommand(const std::function<int()>& body, const std::string& operation = "command");

// Runs `body` on each file in turn, each as RunCommand runs a command: a
// failure of one is reported and the next goes on. Gives the worst status
// (2 over 1 over 0); a stop (Ctrl-C, SIGTERM) ends the run at once with its
// own status. `body` is told which of the files it has ("2/5" on the
// progress line).
int RunForEachFile(const std::vector<std::string>& files, const std::function<int(const TFileInHand&)>& body);

// --output-dir DIR: where a command writes its files, under the names it
// gives them beside their input. DIR must be an existing folder (a usage
// error otherwise); "" when the option is not given.
void AddOutputFolderOption(CLI::App& command, std::string& folder);
// --background R,G,B, three numbers 0 to 255 (anything else is wrong usage).
CLI::Option* AddBackgroundOption(CLI::App& command, TBackground& background, const std::string& help);

// --overwrite: outputs changed since Tessaran wrote them are replaced too.
void AddOverwriteOption(CLI::App& command, bool& overwrite);

// The value of an option of named choices, in any letter case, turned into
// its choice; a value that is none of the names (a number included) is wrong
// usage naming the names alone: "--format: bmp not in {dzi,iiif,...}".
template <class TChoice>
void TakeNamedChoices(CLI::Option& option, const std::map<std::string, TChoice>& choices)
{
    std::vector<std::string> names;
    for (const auto& choice : choices) names.push_back(choice.first);
    // Each transform goes before the ones added earlier: the names are
    // checked first.
    option.transform(CLI::CheckedTransformer(choices, CLI::ignore_case));
    option.transform(CLI::IsMember(names, CLI::ignore_case));
}

// --format raw|tiff|psb|dzi|iiif|zoomify, --compress none|deflate|lzw and
// the pyramid options of the commands that write a whole image.
void AddImageOutputOptions(CLI::App& command, TImageOutputOptions& options);
// --tile-size, --overlap, --suffix, --quality, --container, --iiif-id.
void AddPyramidOptions(CLI::App& command, TPyramidOptions& options);

// --profile srgb|adobe-rgb|prophoto|none|FILE.icc: the colour profile the
// outputs embed; `outputs` says which outputs do, for the help.
void AddProfileOption(CLI::App& command, std::string& text, const std::string& outputs);
// The choice `text` makes ("" when the option is not given: the input's own
// profile). A profile that is missing or no ICC profile, or one given for a
// RAW output (`rawOutput`), is said on stderr as `command`: nothing then.
std::optional<TProfileChoice> ReadProfileOption(const std::string& command, const std::string& text, bool rawOutput);

// Says on stderr, as `command`, when the options do not go together (a
// compression or alpha for a format other than TIFF, a pyramid option for
// another format or one a layout refuses); false then.
bool ImageOutputOptionsFit(const std::string& command, const TImageOutputOptions& options);

// Runs `body`; a refusal to replace outputs changed since Tessaran wrote
// them is rethrown with `advice` (the options that help) after its text.
template <class TBody>
auto WithChangedOutputsAdvice(TBody&& body, const std::string& advice) -> decltype(body())
{
    try {
        return body();
    } catch (const TChangedOutputsError& refused) {
        throw TChangedOutputsError(std::string(refused.what()) + ". To replace " +
                                       (refused.Paths.size() == 1 ? "it" : "them") + " all the same, " + advice,
                                   refused.Paths);
    }
}
