/*
 * Moves blocks from a source to the output, with a turn for the front end before each step. A stop
 * or a failed read or write goes through Stop or Fail, which drop the output, set the status and
 * throw, so control does not come back to the loop. Run does not commit: its caller does that once
 * Run has returned.
 */
#include "pipe/operation_loop.hpp"

#include <algorithm>
#include <stdexcept>

namespace {

// The output bytes written between two looks for a stop within a block.
constexpr std::size_t StopCheckBytes = 256 * 1024;

} // namespace

void TOperationLoop::Run(TPipeSource& source)
{
    for (;;) {
        TakeTurn();
        TPipeBlock block;
        do {
            try {
                block = source.ReadBlock();
            } catch (const TFileError& error) {
                FailRead(error);
            }
            Write(block.Data, block.Bytes);
        } while (!block.EndsStep);
        Report(source.StatusText(), source.ProgressDone(), source.ProgressTotal());
        // Looked at only when a step has ended, so a source must set EndsStep on its last block
        // too.
        if (block.Last) break;
    }
}

void TOperationLoop::TakeTurn()
{
    // Events come first, so a stop they request is seen in this same turn.
    FFrontEnd.ProcessPendingEvents();
    StopIfRequested();
}

void TOperationLoop::StopIfRequested()
{
    if (FFrontEnd.StopRequested()) Stop();
}

TImageOutput& TOperationLoop::Output()
{
    if (!FOutput) throw std::logic_error("The operation's loop has no output");
    return *FOutput;
}

void TOperationLoop::DropOutput()
{
    if (BeforeCleanUp) BeforeCleanUp();
    FOutput.reset();  // without an output, nothing is dropped
}

void TOperationLoop::Stop()
{
    // Decided before anything goes: what the operation keeps is its own.
    TOperationStopped stopped = BeforeStop ? BeforeStop() : TOperationStopped(FTexts.StoppedDetail);
    DropOutput();
    FFrontEnd.SetStatus(FTexts.Stopped);
    throw stopped;
}

void TOperationLoop::Fail(const std::string& message)
{
    DropOutput();
    FFrontEnd.SetStatus(FTexts.Failed);
    throw TOperationError(message);
}

void TOperationLoop::FailRead(const TFileError& error)
{
    Fail(FTexts.ReadFailed + "\n" + error.what());
}

void TOperationLoop::FailWrite(const TFileError& error)
{
    Fail(FTexts.WriteFailed + "\n" + error.what());
}

void TOperationLoop::Write(const std::uint8_t* data, std::size_t bytes)
{
    TImageOutput& output = Output();
    // Bytes beyond what the output wants are dropped without an error: with 100 wanted, a block of
    // 300 writes 100.
    bytes = std::size_t(std::min<std::uint64_t>(bytes, output.BytesWanted()));
    std::size_t done = 0;
    do {
        // Skipped before the first piece: 600 KiB go out as 256, 256 and 88 KiB, with two looks
        // for a stop.
        if (done > 0) StopIfRequested();
        const std::size_t piece = std::min(StopCheckBytes, bytes - done);
        try {
            output.Write(data + done, piece);
        } catch (const TFileError& error) {
            FailWrite(error);
        }
        done += piece;
    } while (done < bytes);
}

void TOperationLoop::Report(const std::string& status, std::int64_t done, std::int64_t total)
{
    FFrontEnd.SetStatus(status);
    FFrontEnd.ReportProgress(done, total);
}

void TOperationLoop::ReportStatus(const std::string& status)
{
    FFrontEnd.SetStatus(status);
}

void TOperationLoop::Commit()
{
    TImageOutput& output = Output();
    try {
        output.Commit();
    } catch (const TFileError& error) {
        // Drops the output, so the reference taken above is dead from here on.
        FailWrite(error);
    }
}
