// The operations' loop with a source and an output of its own: the steps,
// a stop between and within blocks, a failed read or write, the progress.
#include "pipe/operation_loop.hpp"

#include "recording_front_end.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <optional>

namespace {

const TOperationTexts Texts{"Testing stopped", "nothing kept, the test output was removed", "Testing failed",
                            "Could not read!", "Could not write!"};

// What became of the output, seen after the loop has dropped it.
struct TOutputLog {
    std::vector<std::uint8_t> Bytes;
    int Writes = 0;
    bool Committed = false;
    bool Dropped = false;
};

// Keeps what it is given; fails its `FailAt`-th write (from 1); takes no
// more than `Wants` bytes; `OnWrite` runs after each write.
class TLogOutput : public TImageOutput {
public:
    TLogOutput(TOutputLog& log, std::uint64_t wants = UINT64_MAX) : TImageOutput("/test/out.raw"), FLog(log), FWants(wants) {}
    ~TLogOutput() override { FLog.Dropped = !FLog.Committed; }

    int FailAt = 0;
    std::function<void()> OnWrite;

    void Begin(const TImageShape&) override {}
    void Write(const iovec* pieces, std::size_t count) override
    {
        if (++FLog.Writes == FailAt) throw TFileError("Unable to write file \"/test/out.raw\": No space left on device");
        for (std::size_t n = 0; n < count; ++n) {
            const auto* bytes = static_cast<const std::uint8_t*>(pieces[n].iov_base);
            FLog.Bytes.insert(FLog.Bytes.end(), bytes, bytes + pieces[n].iov_len);
            FWants -= std::min<std::uint64_t>(FWants, pieces[n].iov_len);
        }
        if (OnWrite) OnWrite();
    }
    std::uint64_t BytesWanted() const override { return FWants; }
    void Commit() override { FLog.Committed = true; }

private:
    TOutputLog& FLog;
    std::uint64_t FWants;
};

// `Steps` steps of `BlocksPerStep` blocks of `BlockBytes` bytes, counting
// up from 0; fails its `FailAt`-th read (from 1).
class TCountingSource : public TPipeSource {
public:
    TCountingSource(int steps, int blocksPerStep, std::size_t blockBytes)
        : FSteps(steps), FBlocksPerStep(blocksPerStep), FBlock(blockBytes)
    {
    }
    int FailAt = 0;

    TPipeBlock ReadBlock() override
    {
        if (++FReads == FailAt) throw TFileError("Unable to read file \"/test/in.img\": Input/output error");
        for (std::uint8_t& byte : FBlock) byte = std::uint8_t(FNext++);
        const bool endsStep = FReads % FBlocksPerStep == 0;
        if (endsStep) ++FStepsDone;
        return {FBlock.data(), FBlock.size(), endsStep, endsStep && FStepsDone == FSteps};
    }
    std::string StatusText() const override { return "Testing... (" + std::to_string(FSteps - FStepsDone) + ")"; }
    std::int64_t ProgressDone() const override { return FStepsDone; }
    std::int64_t ProgressTotal() const override { return FSteps; }

private:
    int FSteps, FBlocksPerStep;
    std::vector<std::uint8_t> FBlock;
    int FReads = 0;
    int FStepsDone = 0;
    std::size_t FNext = 0;
};

std::vector<std::uint8_t> Counting(std::size_t bytes)
{
    std::vector<std::uint8_t> expected(bytes);
    for (std::size_t n = 0; n < bytes; ++n) expected[n] = std::uint8_t(n);
    return expected;
}

} // namespace

// Every block in order, the status and progress after each step (not each
// block), the front end's turn before each step; the output is left to the
// operation to put in place.
TEST(OperationLoop, RunsEveryStepInOrderAndReportsTheProgressToTheEnd)
{
    TRecordingFrontEnd frontEnd;
    TOutputLog log;
    {
        TOperationLoop loop(frontEnd, Texts);
        loop.SetOutput(std::make_unique<TLogOutput>(log));
        TCountingSource source(3, 2, 1000);
        loop.Run(source);
        loop.Commit();
    }
    EXPECT_EQ(log.Bytes, Counting(6000));
    EXPECT_TRUE(log.Committed);
    EXPECT_EQ(frontEnd.Statuses, (std::vector<std::string>{"Testing... (2)", "Testing... (1)", "Testing... (0)"}));
    EXPECT_EQ(frontEnd.EventRounds, 3);
    EXPECT_EQ(frontEnd.LastProgressDone, 3);
    EXPECT_EQ(frontEnd.LastProgressTotal, 3);
}

// An output of a fixed size gets no more than it wants.
TEST(OperationLoop, WritesNoMoreThanTheOutputWants)
{
    TRecordingFrontEnd frontEnd;
    TOutputLog log;
    TOperationLoop loop(frontEnd, Texts);
    loop.SetOutput(std::make_unique<TLogOutput>(log, 2500));
    TCountingSource source(3, 1, 1000);
    loop.Run(source);
    EXPECT_EQ(log.Bytes, Counting(2500));
}

// A stop asked for before a step or while a large block is being written
// ends the run there: the output is dropped (not put in place), the status
// and the thrown text are the operation's.
TEST(OperationLoop, StopBetweenOrWithinBlocksDropsTheOutputWithTheOperationsTexts)
{
    struct TCase {
        const char* Name;
        int StopAtEvents;  // stop when the front end has had this many turns; 0: not there
        int StopAtWrite;   // stop after this many writes; 0: not there
        std::size_t BytesWritten;
    };
    constexpr std::size_t Block = 1024 * 1024;  // written in four pieces
    const TCase cases[] = {
        {"between blocks", 2, 0, Block},
        {"within a block", 0, 6, 6 * Block / 4},  // the second piece of the second block
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecordingFrontEnd frontEnd;
        frontEnd.OnEvents = [&] { frontEnd.Stop = frontEnd.EventRounds == c.StopAtEvents; };
        TOutputLog log;
        auto output = std::make_unique<TLogOutput>(log);
        output->OnWrite = [&] { frontEnd.Stop = frontEnd.Stop || log.Writes == c.StopAtWrite; };
        TOperationLoop loop(frontEnd, Texts);
        loop.SetOutput(std::move(output));
        bool cleanedUp = false;
        loop.BeforeCleanUp = [&] { cleanedUp = !log.Dropped; };
        TCountingSource source(4, 1, Block);
        try {
            loop.Run(source);
            ADD_FAILURE() << "no stop";
        } catch (const TOperationStopped& stopped) {
            EXPECT_STREQ(stopped.what(), "nothing kept, the test output was removed");
        }
        EXPECT_TRUE(log.Dropped);
        EXPECT_TRUE(cleanedUp);  // before the output went
        EXPECT_FALSE(log.Committed);
        EXPECT_EQ(log.Bytes.size(), c.BytesWritten);
        EXPECT_EQ(frontEnd.LastStatus(), "Testing stopped");
    }
}

// A failed read or write ends the run with the operation's words and the
// system's reason; the output is dropped, the status says it failed.
TEST(OperationLoop, AFailedReadOrWriteGivesTheOperationsMessage)
{
    struct TCase {
        int FailRead, FailWrite;
        std::string Message;
    };
    const TCase cases[] = {
        {2, 0, "Could not read!\nUnable to read file \"/test/in.img\": Input/output error"},
        {0, 2, "Could not write!\nUnable to write file \"/test/out.raw\": No space left on device"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        TRecordingFrontEnd frontEnd;
        TOutputLog log;
        auto output = std::make_unique<TLogOutput>(log);
        output->FailAt = c.FailWrite;
        TOperationLoop loop(frontEnd, Texts);
        loop.SetOutput(std::move(output));
        TCountingSource source(3, 1, 100);
        source.FailAt = c.FailRead;
        try {
            loop.Run(source);
            ADD_FAILURE() << "no failure";
        } catch (const TOperationStopped&) {
            ADD_FAILURE() << "a stop";
        } catch (const TOperationError& error) {
            EXPECT_EQ(error.what(), c.Message);
        }
        EXPECT_TRUE(log.Dropped);
        EXPECT_EQ(log.Bytes.size(), 100u);
        EXPECT_EQ(frontEnd.Statuses, (std::vector<std::string>{"Testing... (2)", "Testing failed"}));
    }
}

// An operation that writes its own files gives the loop no output: its
// BeforeStop decides what a stop keeps and says, before the "stopped"
// status; a failure it throws ends the run instead; a stop or a failure
// drops nothing, and writing without an output is refused.
TEST(OperationLoop, WithoutAnOutputTheOperationDecidesWhatAStopKeeps)
{
    struct TCase {
        const char* Name;
        bool StopFails;
        std::vector<std::string> Statuses;
    };
    const TCase cases[] = {
        {"the stop kept two files", false, {"Testing... (2)", "Testing stopped"}},
        {"the stop's clean-up failed", true, {"Testing... (2)"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecordingFrontEnd frontEnd;
        frontEnd.OnEvents = [&] { frontEnd.Stop = frontEnd.EventRounds == 2; };
        TOperationLoop loop(frontEnd, Texts);
        std::vector<std::string> order;
        loop.BeforeCleanUp = [&] { order.push_back("clean up"); };
        loop.BeforeStop = [&] {
            order.push_back("decide");
            if (c.StopFails) throw TOperationError("Could not keep /test/b.raw");
            return TOperationStopped("2 finished files kept", {"/test/a.raw", "/test/b.raw"});
        };
        EXPECT_FALSE(loop.HasOutput());
        try {
            for (int step = 0; step < 3; ++step) {
                loop.TakeTurn();
                loop.Report("Testing... (" + std::to_string(2 - step) + ")", step, 3);
            }
            ADD_FAILURE() << "no stop";
        } catch (const TOperationStopped& stopped) {
            EXPECT_FALSE(c.StopFails);
            EXPECT_STREQ(stopped.what(), "2 finished files kept");
            EXPECT_EQ(stopped.Kept, (std::vector<std::string>{"/test/a.raw", "/test/b.raw"}));
        } catch (const TOperationError& error) {
            EXPECT_TRUE(c.StopFails);
            EXPECT_STREQ(error.what(), "Could not keep /test/b.raw");
        }
        const std::vector<std::string> expected =
            c.StopFails ? std::vector<std::string>{"decide"} : std::vector<std::string>{"decide", "clean up"};
        EXPECT_EQ(order, expected);
        EXPECT_EQ(frontEnd.Statuses, c.Statuses);
    }

    TRecordingFrontEnd frontEnd;
    TOperationLoop loop(frontEnd, Texts);
    const std::uint8_t byte = 0;
    EXPECT_THROW(loop.Write(&byte, 1), std::logic_error);
    EXPECT_THROW(loop.Commit(), std::logic_error);
    EXPECT_THROW(loop.Output(), std::logic_error);
    loop.ReportStatus("Testing alone");
    EXPECT_EQ(frontEnd.Statuses, std::vector<std::string>{"Testing alone"});
    EXPECT_EQ(frontEnd.LastProgressDone, -1);  // the progress left as it was
    EXPECT_THROW(loop.Fail("Nothing written"), TOperationError);  // drops nothing
    EXPECT_EQ(frontEnd.LastStatus(), "Testing failed");
}
