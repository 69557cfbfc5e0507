#pragma once

#include "kro/kro_image_source.hpp"
#include "preview/overview_rows.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// A thread that makes the odd rows of an overview while the thread that
// owns the overview makes the even ones: converting and summing the rows
// read is most of a preview's work, and the two halves need nothing from
// each other. It reads through a source of its own on the same file and
// runs at most a few rows ahead of the rows taken back, in order. A row
// that failed goes back as its failure, and no row after it is made.
class TOverviewWorker {
public:
    static bool Makes(std::uint32_t y) { return y % 2 == 1; }

    // Starts on the rows of a `width` x `height` overview of `source`'s
    // image. Throws TFileError when the file cannot be opened again
    // (TKroImageSource::OpenAgain) and std::system_error when no thread can
    // be started.
    TOverviewWorker(const TKroImageSource& source, std::uint32_t width, std::uint32_t height);
    // Stops after the row under way: a stop waits for one row at most.
    ~TOverviewWorker();
    TOverviewWorker(const TOverviewWorker&) = delete;
    TOverviewWorker& operator=(const TOverviewWorker&) = delete;

    // Copies output row `y`, the next odd row, to `out` once it is made, or
    // throws what making it threw (again on every call).
    void TakeRow(std::uint32_t y, std::uint8_t* out);

private:
    struct TMadeRow {
        std::uint32_t Y = 0;
        std::vector<std::uint8_t> Pixels;
        std::exception_ptr Failure;
    };
    void Work();

    TKroImageSource FSource;
    TOverviewRowMaker FMaker;
    std::uint32_t FHeight;
    std::size_t FRowBytes;
    std::mutex FGuard;
    std::condition_variable FRowMade;
    std::condition_variable FRowTaken;
    std::deque<TMadeRow> FMade;  // made, not yet taken, in order
    bool FQuit = false;
    std::thread FThread;  // last: starts once everything above exists
};
