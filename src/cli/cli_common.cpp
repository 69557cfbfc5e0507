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
        // Interrupted: the shell's convention is 128 + the signal's number.
        std::cerr << "tessaran-cli: interrupted; " << stopped.what() << '\n';
        return 128 + (StopSignal() != 0 ? StopSignal() : 2);
    } catch (const std::exception& error) {
        std::cerr << "tessaran-cli: " << error.what() << '\n';
        return 1;
    }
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
