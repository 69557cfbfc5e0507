#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// How every operation of the engine fails: an expected failure (a file that
// cannot be read or written, a refused input, a corrupt Photoshop file) is
// thrown as a TOperationError whose text is the whole message for the user,
// naming the file and saying what happened. The operation has set its status
// text and cleaned up first; the front end shows the text: the window in a
// message box (a file error in its error report, which offers to quit), the
// command line on stderr with the files the operation kept on stdout.
class TOperationError : public std::runtime_error {
public:
    explicit TOperationError(const std::string& text, std::vector<std::string> kept = {})
        : std::runtime_error(text), Kept(std::move(kept))
    {
    }

    // The complete output files the operation left all the same, in the
    // order they were finished (the tiles of a tiling that ended early).
    std::vector<std::string> Kept;
};

// A file operation that failed. The text names the file and the system's
// reason, for example: Unable to create file "/data/a.raw": Permission denied
class TFileError : public TOperationError {
public:
    using TOperationError::TOperationError;
};

// Thrown by every long operation that saw StopRequested(): it has removed its
// incomplete output and temporary files on the way out. The text says what
// was left, for example "3 finished tiles kept"; Kept names those files.
class TOperationStopped : public std::runtime_error {
public:
    explicit TOperationStopped(const std::string& text, std::vector<std::string> kept = {})
        : std::runtime_error(text), Kept(std::move(kept))
    {
    }

    std::vector<std::string> Kept;
};

// The text a front end shows for an error no operation expects, for the
// running `operation` ("conversion", "merge", ...): never a library's bare
// text such as "std::bad_alloc".
std::string UnexpectedErrorText(const std::exception& error, const std::string& operation);
