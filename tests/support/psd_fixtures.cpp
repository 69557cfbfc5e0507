/*
 * Turns lists of fixtures into one run of a Python script, trading pictures with it through
 * numbered RAW files in a temporary folder. When writing fixtures, the script leaves the expected
 * pictures there and they are read back; when starting from RAW images, they are stored there
 * first and the script reads them. The index ties each fixture to its RAW file and its picture
 * throughout.
 */
#include "psd_fixtures.hpp"

#include "run_program.hpp"
#include "test_files.hpp"

#include <filesystem>
#include <stdexcept>

namespace {

// Runs the script for every fixture, the i-th with `rawFiles[i]` as its
// RAW file (the expected picture written, or the image read).
void RunFixtureScript(const std::vector<TPsdFixture>& fixtures, const std::vector<std::string>& rawFiles,
                      bool fromRaw)
{
    std::vector<std::string> args = {TESSARAN_PSD_FIXTURE};
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        const TPsdFixture& f = fixtures[i];
        // Seven arguments for each fixture. From RAW images, a kind that starts with "raw", such
        // as "raw-alpha", goes through as it is, and another becomes plain "raw".
        args.insert(args.end(), {fromRaw && f.Kind.rfind("raw", 0) != 0 ? "raw" : f.Kind, std::to_string(f.Bits), std::to_string(f.Version),
                                 std::to_string(f.Width), std::to_string(f.Height), f.Path, rawFiles[i]});
    }
    const TProgramRun run = RunProgram("/usr/bin/python3", args);
    // One failing fixture fails the whole batch, as they share the run.
    if (run.ExitCode != 0) throw std::runtime_error("psd_fixture.py failed: " + run.Err);
}

} // namespace

std::vector<std::vector<std::uint8_t>> WritePsdFixtures(const std::vector<TPsdFixture>& fixtures)
{
    const TTempDir stage;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < fixtures.size(); ++i) expected.push_back(stage / (std::to_string(i) + ".raw"));
    RunFixtureScript(fixtures, expected, false);
    std::vector<std::vector<std::uint8_t>> pictures;
    // A file the script did not write gives an empty picture instead of being skipped, so the
    // results stay in step with `fixtures`.
    for (const std::string& file : expected)
        pictures.push_back(std::filesystem::exists(file) ? ReadAll(file) : std::vector<std::uint8_t>{});
    return pictures;
}

std::vector<std::uint8_t> WritePsdFixture(const std::string& kind, std::uint32_t bits, std::uint32_t version,
                                          std::uint32_t width, std::uint32_t height, const std::string& psdPath)
{
    return WritePsdFixtures({{kind, bits, version, width, height, psdPath}}).front();
}

void WritePsdsFromRaw(const std::vector<TPsdFixture>& fixtures, const std::vector<std::vector<std::uint8_t>>& raws)
{
    // Lives until the function returns, as the script reads the inputs from it.
    const TTempDir stage;
    std::vector<std::string> inputs;
    // `raws` needs at least as many entries as `fixtures`.
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        inputs.push_back(stage / (std::to_string(i) + ".raw"));
        WriteAll(inputs.back(), raws[i]);
    }
    RunFixtureScript(fixtures, inputs, true);
}

void WritePsdFromRaw(const std::vector<std::uint8_t>& raw, std::uint32_t bits, std::uint32_t version,
                     std::uint32_t width, std::uint32_t height, const std::string& psdPath)
{
    WritePsdsFromRaw({{"raw", bits, version, width, height, psdPath}}, {raw});
}
