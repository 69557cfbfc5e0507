#pragma once

#include "core/errors.hpp"
#include "core/front_end.hpp"
#include "output/image_output.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What an operation says when it ends early: each operation has its own
// words, and the loop says them for it.
struct TOperationTexts {
    std::string Stopped;        // the status after a stop: "Conversion stopped"
    std::string StoppedDetail;  // what a stop left: TOperationStopped's text
    std::string Failed;         // the status after a failure: "Conversion failed"
    std::string ReadFailed;     // the first line of a failed read's message: "Read file error!"
    std::string WriteFailed;    // the first line of a failed write's message: "Write to file error!"
};

// One block of a pipe's source: RAW bytes in the output's order.
struct TPipeBlock {
    const std::uint8_t* Data = nullptr;
    std::size_t Bytes = 0;
    // The last block of a step: the status and progress follow it, and the
    // front end has its turn before the next one.
    bool EndsStep = true;
    bool Last = false;  // the run ends after this block's step
};

// What a pipe's loop reads from: an image source read one way (in order,
// a rectangle, a grid of tiles), block by block.
class TPipeSource {
public:
    virtual ~TPipeSource() = default;
    // The next block. Throws TFileError when reading fails.
    virtual TPipeBlock ReadBlock() = 0;
    // After each step: the status line's text, and how far the run has come
    // (in the source's own units).
    virtual std::string StatusText() const = 0;
    virtual std::int64_t ProgressDone() const = 0;
    virtual std::int64_t ProgressTotal() const = 0;
};

// Runs one operation's output with its front end: the turns between
// blocks, the stop, the progress and the status, and the way out on a
// failure. It owns the output being written; a stop or a failure drops it,
// which removes what was written and leaves an earlier file of its name.
// An operation that writes many files of its own (the tiler) gives it no
// output: a stop or a failure then drops nothing, and BeforeStop says what
// the stop keeps.
class TOperationLoop {
public:
    TOperationLoop(TFrontEnd& frontEnd, TOperationTexts texts) : FFrontEnd(frontEnd), FTexts(std::move(texts)) {}

    // Run before the output is dropped on a stop or a failure: the
    // operation closes its inputs there.
    std::function<void()> BeforeCleanUp;
    // Run first on a stop: the operation decides what the stop keeps and
    // returns the TOperationStopped that says so (its text, the files
    // kept). Without it a stop says TOperationTexts::StoppedDetail and
    // keeps nothing. A failure it throws ends the run instead, without the
    // "stopped" status.
    std::function<TOperationStopped()> BeforeStop;

    void SetOutput(std::unique_ptr<TImageOutput> output) { FOutput = std::move(output); }
    bool HasOutput() const { return FOutput != nullptr; }
    // Throws std::logic_error when the loop has no output.
    TImageOutput& Output();
    TFrontEnd& FrontEnd() { return FFrontEnd; }

    // Runs `source` into the output, step by step: before each step the
    // front end's turn and a look for a stop; each block written in pieces
    // with a look for a stop between them (no more than the output
    // wants); after each step the status text and the progress. A failed
    // read or write ends the run (FailRead, FailWrite).
    void Run(TPipeSource& source);

    // The front end's turn, then a look for a stop.
    void TakeTurn();
    void StopIfRequested();
    // BeforeStop, the output dropped, the "stopped" status, then
    // TOperationStopped.
    [[noreturn]] void Stop();
    // Drops the output, sets the "failed" status, throws TOperationError
    // with `message`.
    [[noreturn]] void Fail(const std::string& message);
    // The same with the texts of a failed read or write and the reason.
    [[noreturn]] void FailRead(const TFileError& error);
    [[noreturn]] void FailWrite(const TFileError& error);

    // Writes `bytes` RAW bytes in pieces, with a look for a stop between
    // them: a block of a narrow image is a great many rows, and a pyramid
    // writes a tile for every few hundred of them. A failure is FailWrite.
    // Needs an output (Output()).
    void Write(const std::uint8_t* data, std::size_t bytes);
    void Report(const std::string& status, std::int64_t done, std::int64_t total);
    // The status line alone, the progress left as it is.
    void ReportStatus(const std::string& status);
    // Puts the output in place; a failure is FailWrite. Needs an output.
    void Commit();
    // What a stop or a failure does before its status: BeforeCleanUp, then
    // the output dropped, if there is one. For an operation's own refusals.
    void DropOutput();

private:

    TFrontEnd& FFrontEnd;
    TOperationTexts FTexts;
    std::unique_ptr<TImageOutput> FOutput;
};
