#include "cli/cli_commands.hpp"

#include <exception>
#include <iostream>

int RunCommand(const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::exception& error) {
        std::cerr << "tessaran-cli: " << error.what() << '\n';
        return 1;
    }
}
