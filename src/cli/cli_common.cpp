#include "cli/cli_commands.hpp"

#include "core/file_io.hpp"
#include "core/front_end.hpp"
#include "cli/stop_signals.hpp"

#include <exception>
#include <iostream>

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
    } catch (const std::exception& error) {
        std::cerr << "tessaran-cli: " << error.what() << '\n';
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

std::optional<TKroHeaderCheck> ReadAcceptedKro(const std::string& path)
{
    if (!FileExists(path)) {
        std::cerr << "tessaran-cli: No such file: \"" << path << "\"\n";
        return std::nullopt;
    }
    TKroHeaderCheck check = CheckKroHeader(path);
    if (!check.Accepted()) {
        std::cerr << check.Message() << '\n';
        return std::nullopt;
    }
    return check;
}
