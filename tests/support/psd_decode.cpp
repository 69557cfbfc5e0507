/*
 * Has a Python script decode a Photoshop file, its findings coming back on stdout and its samples
 * through scratch files, and builds the description to compare them with.
 */
#include "psd_decode.hpp"

#include "core/file_io.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

TDecodedPsd DecodeWithPsdTools(const std::string& path)
{
    TTempDir scratch;
    const std::string samples = scratch / "samples.raw";
    const TProgramRun run = RunProgram("/usr/bin/python3", {TESSARAN_PSD_DECODE, path, samples});
    TDecodedPsd decoded;
    decoded.Description = run.Out;
    // A failure is told in the description, not thrown, so a comparison with the expected text
    // fails and shows the reason.
    if (run.ExitCode != 0) {
        decoded.Description += "psd-tools failed: " + run.Err;
        return decoded;
    }
    decoded.Samples = ReadAll(samples);
    if (FileExists(samples + ".layer1")) decoded.LayerSamples = ReadAll(samples + ".layer1");
    return decoded;
}

std::string ExpectedPsdDescription(std::uint32_t width, std::uint32_t height, std::uint32_t bits, bool rle)
{
    // Either side decides: 30000x10 is still "PSD", 30001x10 is "PSB".
    const bool large = width > 30000 || height > 30000;
    return std::string(large ? "PSB " : "PSD ") + std::to_string(width) + "x" + std::to_string(height) + " " +
           std::to_string(bits) + "-bit RGB 3 channels " + (rle ? "RLE" : "RAW") +
           " 72x72 ppi real-merged=1 layers=0\n";
}
