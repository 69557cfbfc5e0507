#include "pipe/operation_loop.hpp"

#include <algorithm>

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
        if (block.Last) break;
    }
}

void TOperationLoop::TakeTurn()
{
    FFrontEnd.ProcessPendingEvents();
    StopIfRequested();
}

void TOperationLoop::StopIfRequested()
{
    if (FFrontEnd.StopRequested()) Stop();
}

void TOperationLoop::DropOutput()
{
    if (BeforeCleanUp) BeforeCleanUp();
    FOutput.reset();
}

void TOperationLoop::Stop()
{
    DropOutput();
    FFrontEnd.SetStatus(FTexts.Stopped);
    throw TOperationStopped(FTexts.StoppedDetail);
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
    bytes = std::size_t(std::min<std::uint64_t>(bytes, FOutput->BytesWanted()));
    std::size_t done = 0;
    do {
        if (done > 0) StopIfRequested();
        const std::size_t piece = std::min(StopCheckBytes, bytes - done);
        try {
            FOutput->Write(data + done, piece);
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

void TOperationLoop::Commit()
{
    try {
        FOutput->Commit();
    } catch (const TFileError& error) {
        FailWrite(error);
    }
}
