// Commits through a queue: first writes in place at once, replacements on
// the worker pool, every one settled by Wait and a failed one named.
#include "core/commit_queue.hpp"
#include "core/file_io.hpp"

#include "test_files.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs `check` with the shared pool at 1, 2 and 7 workers.
template <class TCheck>
void ForThreadCounts(TCheck&& check)
{
    for (const unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        TWorkerPool::SetSharedThreadsForTests(threads);
        check();
    }
    TWorkerPool::SetSharedThreadsForTests(0);
}

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

void WriteThrough(TCommitQueue& queue, const std::string& path, const std::string& text)
{
    TOutputFile out(path, queue);
    out.Write(text.data(), text.size());
    out.Commit();
    EXPECT_FALSE(out.IsOpen());
}

} // namespace

// First writes go to the pool in batches, replacements one by one; with
// nothing allowed under way every commit is done at once.
TEST(CommitQueue, NewFilesAndReplacementsAreInPlaceOnceWaitedFor)
{
    ForThreadCounts([] {
        for (const std::size_t maxPending : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{32}}) {
            SCOPED_TRACE("at most " + std::to_string(maxPending) + " under way");
            TTempDir dir;
            for (int n = 0; n < 40; n += 2) WriteAll(dir / std::to_string(n), Bytes("old"));
            TCommitQueue queue(maxPending);
            for (int n = 0; n < 40; ++n) {
                WriteThrough(queue, dir / std::to_string(n), "new " + std::to_string(n));
                if (maxPending == 0) {
                    EXPECT_EQ(ReadAll(dir / std::to_string(n)), Bytes("new " + std::to_string(n)));
                }
                if (n == 20) queue.HandOver();  // the rest of a batch committed at once, as at a tile row's end
            }
            queue.Wait();
            EXPECT_TRUE(queue.FailedPaths().empty());
            std::set<std::string> names;
            for (int n = 0; n < 40; ++n) {
                names.insert(std::to_string(n));
                EXPECT_EQ(ReadAll(dir / std::to_string(n)), Bytes("new " + std::to_string(n))) << n;
            }
            EXPECT_EQ(FolderNames(dir.Path()), names);  // no hidden file left
        }
    });
}

// A replacement, or a first write (handed over in a batch), whose name
// became a folder meanwhile.
TEST(CommitQueue, ACommitThatFailsOnThePoolIsNamedAndTheOthersGoOn)
{
    for (const bool replacing : {true, false}) ForThreadCounts([replacing] {
        SCOPED_TRACE(replacing ? "replacements" : "first writes");
        TTempDir dir;
        const std::string taken = dir / "b \"taken\".raw";
        if (replacing)
            for (const char* name : {"a.raw", "b \"taken\".raw", "c.raw"}) WriteAll(dir / name, Bytes("old"));
        TCommitQueue queue(8);
        TOutputFile a(dir / "a.raw", queue), b(taken, queue), c(dir / "c.raw", queue);
        for (TOutputFile* out : {&a, &b, &c}) out->Write("new", 3);
        // The earlier file became a folder while its replacement was
        // written (or one came where there was none): refused on the pool,
        // and left as it is.
        fs::remove(taken);
        fs::create_directory(taken);
        WriteAll(taken + "/inside", Bytes("kept"));
        a.Commit();
        b.Commit();
        c.Commit();
        std::string text;
        try {
            queue.Wait();
        } catch (const TFileError& error) {
            text = error.what();
        }
        EXPECT_EQ(text, "Unable to save file \"" + taken + "\": Is a directory");
        EXPECT_EQ(queue.FailedPaths(), std::vector<std::string>{taken});
        EXPECT_THROW(queue.RethrowFailure(), TFileError);  // it stays failed
        EXPECT_EQ(ReadAll(dir / "a.raw"), Bytes("new"));
        EXPECT_EQ(ReadAll(dir / "c.raw"), Bytes("new"));
        EXPECT_EQ(ReadAll(taken + "/inside"), Bytes("kept"));
        EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"a.raw", "b \"taken\".raw", "c.raw"}));
    });
}

TEST(CommitQueue, FilesHandedOverAreCommittedEvenWithoutAWait)
{
    ForThreadCounts([] {
        TTempDir dir;
        for (int n = 0; n < 10; ++n) WriteAll(dir / std::to_string(n), Bytes("old"));
        {
            TCommitQueue queue(4);
            for (int n = 0; n < 10; ++n) WriteThrough(queue, dir / std::to_string(n), "new");
        }
        for (int n = 0; n < 10; ++n) EXPECT_EQ(ReadAll(dir / std::to_string(n)), Bytes("new")) << n;
        EXPECT_EQ(FolderNames(dir.Path()).size(), 10u);
    });
}
