/*
 * Asks a Python script for the pictures of several Photoshop files in one run, giving it a mode, a
 * source path and a scratch output path for each, then reads the outputs back.
 */
#include "psd_references.hpp"

#include "run_program.hpp"
#include "test_files.hpp"

#include <stdexcept>

std::vector<std::vector<std::uint8_t>> PsdReferencePictures(const std::vector<TPsdReferenceRequest>& requests)
{
    const TTempDir stage;
    std::vector<std::string> args = {TESSARAN_PSD_REFERENCE};
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        outputs.push_back(stage / (std::to_string(i) + ".raw"));
        args.insert(args.end(), {requests[i].Mode, requests[i].Path, outputs.back()});
    }
    const TProgramRun run = RunProgram("/usr/bin/python3", args);
    if (run.ExitCode != 0) throw std::runtime_error("psd_reference.py failed: " + run.Err);
    std::vector<std::vector<std::uint8_t>> pictures;
    // ReadAll throws on a missing output, so a returned list has one entry per request.
    for (const std::string& output : outputs) pictures.push_back(ReadAll(output));
    return pictures;
}
