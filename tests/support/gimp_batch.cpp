/*
 * Drives GIMP in batch mode with Script-Fu programs built as strings around the caller's paths.
 * One script loads a file and prints facts on its first layer, handed back as text to search; the
 * other loads a file, saves it again and leaves only an exit status. Both end with gimp-quit, so
 * that GIMP does not stay open after the work.
 */
#include "gimp_batch.hpp"

#include "run_program.hpp"

std::string GimpFirstLayerFacts(const std::string& psd, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& points)
{
    std::string says;
    // The point (3, 4) becomes " (say 3 4)", one more argument of the string-append below; without
    // points nothing is added and `say` is not called.
    for (const auto& [x, y] : points) says += " (say " + std::to_string(x) + " " + std::to_string(y) + ")";
    // `let*` binds in order, so `layer` can use `layers`, and that `image`. `say` reads four
    // components, so points need a layer with alpha.
    const std::string script =
        "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"" + psd + "\" \"" + psd + "\")))"
        "       (layers (gimp-image-get-layers image))"
        "       (layer (aref (cadr layers) 0))"
        "       (say (lambda (x y) (let* ((p (gimp-drawable-get-pixel layer x y)) (v (cadr p)))"
        "          (string-append \" \" (number->string (aref v 0)) \",\" (number->string (aref v 1)) \",\""
        "                         (number->string (aref v 2)) \",\" (number->string (aref v 3)))))))"
        "  (gimp-message (string-append \"layers \" (number->string (car layers)) \" alpha \""
        "                 (number->string (car (gimp-drawable-has-alpha layer))) \" precision \""
        "                 (number->string (car (gimp-image-get-precision image)))" +
        says +
        "))"
        "  (gimp-quit 0))";
    const TProgramRun gimp =
        RunProgram("/usr/bin/gimp", {"-i", "-d", "-f", "--batch-interpreter", "plug-in-script-fu-eval", "-b", script});
    return gimp.Err + gimp.Out;
}

int GimpSaveAs(const std::string& from, const std::string& to)
{
    const std::string script =
        "(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"" + from + "\" \"" + from + "\")))"
        "       (layer (aref (cadr (gimp-image-get-layers image)) 0)))"
        "  (gimp-file-save RUN-NONINTERACTIVE image layer \"" + to + "\" \"" + to + "\")"
        "  (gimp-quit 0))";
    return RunProgram("/usr/bin/gimp", {"-i", "-d", "-f", "--batch-interpreter", "plug-in-script-fu-eval", "-b", script})
        .ExitCode;
}
