/*
 * Keeps two inputs of one run from writing the same output, by remembering each output's resolved
 * location with the input that claimed it first.
 */
#include "cli/run_output_names.hpp"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

bool TRunOutputNames::Take(const std::string& output, const std::string& input)
{
    // "./out/x" and "out/x", or a folder reached through a link, are one place.
    const fs::path path(output);
    std::error_code error;
    // The weak form accepts a folder that does not exist yet.
    fs::path folder = fs::weakly_canonical(fs::absolute(path.parent_path(), error), error);
    if (error) folder = path.parent_path();
    const std::string key = (folder / path.filename()).string();

    // An existing entry is left unchanged, so the message names the first input.
    const auto [taken, isNew] = FTaken.try_emplace(key, input);
    if (isNew) return true;
    std::cerr << "tessaran-cli: \"" << input << "\" is left out: its output \"" << output
              << "\" has the name of the output of \"" << taken->second
              << "\" in this run, which it would replace; give it another --output-dir\n";
    return false;
}
