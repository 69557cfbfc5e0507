// The progress line of tessaran-cli, put together from made-up states and
// a clock of the test's: what it shows and when it is redrawn.
#include "cli/progress_printer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the progress line from the text up to the terminal. ComposeProgressLine and its helper
// functions are called with fixed numbers and compared with exact strings, so spacing and rounding
// count. TProgressPrinter is then driven through a TProgressDisplay whose output, clock and width
// come from TWatchedDisplay; time passes there only when a test moves Now, and what the printer
// sends ends up in Writes. A printer test calls BeginFile, then SetStatus and ReportProgress, then
// Finish, which closes the line.
constexpr double MiB = 1048576.0;

// The table fills this by position, so the order of the fields is part of it. Columns is both the
// width passed in and the limit the result is measured against.
struct TLineCase {
    const char* What;
    TFileInHand File;
    TProgressScale Scale;
    TProgressState State;
    std::size_t Columns;
    std::string Expected;
};

} // namespace

TEST(ProgressLine, ShowsTheFileInHandTheRateAndTheTimeLeft)
{
    const TProgressScale bytes{TProgressUnit::Bytes, 1.0};
    // One step of progress counts as 1000 pixels: 3000 steps in 2.0 s are 3,000,000 pixels, shown
    // as 1.50 Mpx/s. The 7000 steps left take 4.67 s at that pace, rounded up to 0:05.
    const TProgressScale rowsOf1000{TProgressUnit::Pixels, 1000.0};
    // Quotes, shell characters and a %s must come out unchanged, which they would not if the name
    // were used as a format string.
    const std::string odd = "/data/scan 'a' \"b\" $c `d` 50% %s [e] {f}.tif";
    // A state holds the steps done, the steps in all, the seconds gone and the status. The bar has
    // 20 cells, so 30% fills 6 of them. Without a known unit the time left can still be told: 1
    // step of 4 in 3.0 s leaves three steps, 0:09.
    const std::vector<TLineCase> cases{
        {"several files: the number, the name, the countdown replaced", {"/data/in/scan.tif", 2, 5}, bytes,
         {50 * std::int64_t(MiB), 100 * std::int64_t(MiB), 0.5, "Converting... (12)"}, 100,
         "2/5 scan.tif [##########..........]  50%  100 MiB/s  0:01 left  Converting..."},
        {"one file: no number", {"scan.kro", 1, 1}, rowsOf1000, {3000, 10000, 2.0, "Exporting 12 tiles... (7000)"}, 100,
         "scan.kro [######..............]  30%  1.50 Mpx/s  0:05 left  Exporting 12 tiles..."},
        {"too soon for a rate", {"scan.kro", 1, 1}, bytes, {10, 100, 0.1, "Converting... (9)"}, 100,
         "scan.kro [##..................]  10%  Converting..."},
        {"finished: the time taken", {"a.kro", 1, 2}, bytes, {300 * std::int64_t(MiB), 300 * std::int64_t(MiB), 2.0,
                                                            "Conversion completed"}, 100,
         "1/2 a.kro [####################] 100%  150 MiB/s  in 2.0 s  Conversion completed"},
        {"steps of no known size: the time left only", {"a.kro", 1, 1}, {}, {1, 4, 3.0, "Working"}, 100,
         "a.kro [#####...............]  25%  0:09 left  Working"},
        {"a merge, which has no one input", {}, {TProgressUnit::Rows, 1.0}, {50, 100, 1.0, "Merging... ( Y=1 - Line 50)"},
         100, "[##########..........]  50%  50 rows/s  0:01 left  Merging..."},
        {"a name as it is, with control characters as ?", {odd + "\n\x1b[2J", 3, 3}, bytes,
         {0, 100, 0.0, ""}, 200, "3/3 scan 'a' \"b\" $c `d` 50% %s [e] {f}.tif??[2J [....................]   0%"},
        {"a narrower terminal: the status goes, then the middle of the name", {"/x/a-very-long-name-of-a-scan-2027.tif", 4, 9},
         bytes, {1, 2, 1.0, "Converting..."}, 80,
         "4/9 a-very-long-…can-2027.tif [##########..........]  50%  0.00 MiB/s  0:01 left"},
        {"narrower still: the bar goes before the name is cut short", {"/x/a-very-long-name-of-a-scan-2027.tif", 4, 9},
         bytes, {1, 2, 1.0, "Converting..."}, 60, "4/9 a-very-long-n…scan-2027.tif   50%  0.00 MiB/s  0:01 left"},
        {"very narrow: what is left of the name", {"/x/a-very-long-name-of-a-scan-2027.tif", 1, 1}, bytes,
         {1, 2, 1.0, "Converting..."}, 40, "a-ver…7.tif   50%  0.00 MiB/s  0:01 left"},
        {"too narrow for a name", {"/x/a-very-long-name-of-a-scan-2027.tif", 1, 1}, bytes, {1, 2, 1.0, ""}, 30,
         "  50%  0.00 MiB/s  0:01 left"},
    };
    for (const TLineCase& test : cases) {
        const std::string line = ComposeProgressLine(test.File, test.Scale, test.State, test.Columns);
        EXPECT_EQ(line, test.Expected) << test.What;
        // Counted in columns, since the "…" of a shortened name takes one column but several
        // bytes. The cases for 80, 60 and 40 columns fill their width to the last one, so one
        // column more in any part would break them.
        EXPECT_LE(ColumnsOf(line), test.Columns) << test.What;
    }
}

TEST(ProgressLine, RatesDurationsAndShortenedNames)
{
    EXPECT_EQ(RateText(312.4 * MiB, TProgressUnit::Bytes), "312 MiB/s");
    EXPECT_EQ(RateText(4.25 * MiB, TProgressUnit::Bytes), "4.25 MiB/s");
    // Bytes have no unit above MiB, so a large rate simply gets more digits.
    EXPECT_EQ(RateText(2048 * MiB, TProgressUnit::Bytes), "2048 MiB/s");
    EXPECT_EQ(RateText(950, TProgressUnit::Pixels), "950 px/s");
    // The unit is chosen after rounding: 999.7 would round to 1000 px/s, so it moves up to 1.00
    // kpx/s.
    EXPECT_EQ(RateText(999.7, TProgressUnit::Pixels), "1.00 kpx/s");
    EXPECT_EQ(RateText(84.3e6, TProgressUnit::Pixels), "84.3 Mpx/s");
    EXPECT_EQ(RateText(1.2e9, TProgressUnit::Pixels), "1.20 Gpx/s");
    EXPECT_EQ(RateText(3.5, TProgressUnit::Rows), "3.50 rows/s");
    // Steps have no size worth showing, and the empty text leaves the rate out of the line.
    EXPECT_EQ(RateText(5, TProgressUnit::Steps), "");

    EXPECT_EQ(DurationText(0.2), "0:01");  // rounded up: "0:00" only once it is done
    // Rounding up comes before the split into minutes, so 59.5 carries over to 1:00 and never
    // shows as 0:60.
    EXPECT_EQ(DurationText(59.5), "1:00");
    EXPECT_EQ(DurationText(750), "12:30");
    EXPECT_EQ(DurationText(7500), "2:05:00");
    EXPECT_EQ(ElapsedText(0.04), "0.0 s");
    EXPECT_EQ(ElapsedText(12.46), "12.5 s");
    // From a minute on the form changes to minutes and seconds. Unlike the time left this is not
    // rounded up, which would give 1:02.
    EXPECT_EQ(ElapsedText(61.4), "1:01");

    EXPECT_EQ(StatusWithoutCountdown("Converting... (12)"), "Converting...");
    EXPECT_EQ(StatusWithoutCountdown("Preview of 10 x 5 pixels..."), "Preview of 10 x 5 pixels...");
    // Brackets are cut only where they follow the dots of a running status; here they belong to
    // the result and stay.
    EXPECT_EQ(StatusWithoutCountdown("Tiling completed (3 x 2 tiles)"), "Tiling completed (3 x 2 tiles)");

    // Characters, not bytes, are counted and kept whole.
    EXPECT_EQ(ColumnsOf("Ölbild-Ü.tif"), 12u);
    // The cut is made in the middle so that the extension survives: 4 characters, the "…" and 4
    // more make 9. CutToColumns below keeps the start instead, 8 characters and the "…".
    EXPECT_EQ(ShortenToColumns("Ölbild-Übersicht.tif", 9), "Ölbi….tif");
    EXPECT_EQ(CutToColumns("Ölbild-Übersicht.tif", 9), "Ölbild-Ü…");
    EXPECT_EQ(ShortenToColumns("short.tif", 9), "short.tif");
    EXPECT_EQ(ShownFileName("/a/b/scan 1.tif"), "scan 1.tif");
    EXPECT_EQ(ShownFileName("scan.tif"), "scan.tif");
}

namespace {

// A terminal, or a pipe, that the test watches, with a clock it sets.
struct TWatchedDisplay {
    std::vector<std::string> Writes;
    double Now = 100;
    std::size_t Columns = 100;

    // The callbacks hold a pointer to this struct, so it must outlive the printer and stay where
    // it is; the tests declare it first for that reason. Changes to Now and Columns are seen at
    // the printer's next call.
    TProgressDisplay Display(bool terminal)
    {
        return {terminal, [this](const std::string& text) { Writes.push_back(text); }, [this] { return Now; },
                [this] { return Columns; }};
    }
};

} // namespace

TEST(ProgressPrinter, RedrawsOneLineAtMostEightTimesASecondOnATerminal)
{
    TWatchedDisplay screen;
    TProgressPrinter printer(screen.Display(true));
    printer.BeginFile({"a.kro", 1, 2}, {TProgressUnit::Bytes, 1.0});
    printer.SetStatus("Converting... (100)");
    ASSERT_EQ(screen.Writes.size(), 1u);  // the first report is drawn at once
    EXPECT_EQ(screen.Writes[0], "\r1/2 a.kro [....................]   0%  Converting...");
    // A report every 10 ms for one second: eight redraws more, each
    // starting at the line's start.
    for (int step = 1; step <= 100; ++step) {
        screen.Now += 0.01;
        printer.ReportProgress(step, 200);
    }
    // A range, because reports 10 ms apart do not meet steps of 0.125 s exactly. Waiting for each
    // 13th report gives 7 redraws in 100 reports, 8 writes with the first one.
    EXPECT_GE(screen.Writes.size(), 8u);
    EXPECT_LE(screen.Writes.size(), 10u);
    // Searching backwards from position 0 can match only at the start, so this tests for a leading
    // return.
    for (const std::string& write : screen.Writes) EXPECT_EQ(write.rfind('\r', 0), 0u) << write;
    // The last one is drawn whatever the time.
    const std::size_t before = screen.Writes.size();
    printer.ReportProgress(200, 200);
    ASSERT_EQ(screen.Writes.size(), before + 1);
    EXPECT_NE(screen.Writes.back().find("100%"), std::string::npos) << screen.Writes.back();
    // A status given just after is drawn when the line ends, then the
    // line is closed; a shorter line blanks what the longer one left.
    printer.SetStatus("Done");
    EXPECT_EQ(screen.Writes.size(), before + 1);
    printer.Finish();
    ASSERT_EQ(screen.Writes.size(), before + 3);
    // A reference into Writes, good only until the next write is added; it must not be used after
    // the next BeginFile.
    const std::string& last = screen.Writes[before + 1];
    EXPECT_NE(last.find("Done"), std::string::npos) << last;
    const std::string longer = screen.Writes[before];
    // The earlier line may end in blanks of its own, so these are taken off before the widths are
    // compared.
    EXPECT_EQ(ColumnsOf(last), ColumnsOf(longer.substr(0, longer.find_last_not_of(' ') + 1)))
        << "blanks the longer line's end";
    EXPECT_EQ(last.back(), ' ');
    EXPECT_EQ(screen.Writes.back(), "\n");

    // The next file has its own line and its own clock: no rate carried over.
    printer.BeginFile({"b.kro", 2, 2}, {TProgressUnit::Bytes, 1.0});
    screen.Now += 0.1;
    printer.ReportProgress(1, 200);
    EXPECT_EQ(screen.Writes.back(), "\r2/2 b.kro [....................]   0%");
    printer.Finish();
    printer.Finish();  // once only
    EXPECT_EQ(screen.Writes.back(), "\n");
    // A second closing would leave two line ends in a row.
    EXPECT_NE(screen.Writes[screen.Writes.size() - 2], "\n");
}

TEST(ProgressPrinter, WritesNothingWhereStderrIsNoTerminal)
{
    TWatchedDisplay pipe;
    TProgressPrinter printer(pipe.Display(false));
    printer.BeginFile({"a.kro", 1, 1}, {TProgressUnit::Bytes, 1.0});
    for (int step = 0; step <= 10; ++step) {
        // A minute passes between reports, so the limit on redraws cannot be what keeps the pipe
        // empty.
        pipe.Now += 60;
        printer.SetStatus("Converting...");
        printer.ReportProgress(step, 10);
    }
    printer.Finish();
    EXPECT_TRUE(pipe.Writes.empty());
    EXPECT_EQ(printer.LastStatus(), "Converting...");
}

TEST(ProgressPrinter, FollowsTheTerminalsWidth)
{
    TWatchedDisplay screen;
    TProgressPrinter printer(screen.Display(true));
    printer.BeginFile({"/x/a-rather-long-file-name-for-a-narrow-window.tif", 1, 1}, {TProgressUnit::Bytes, 1.0});
    for (std::size_t columns : {200u, 60u, 30u}) {
        screen.Columns = columns;
        // Moves past the redraw interval, so that each width gets a line of its own instead of the
        // check seeing the one before.
        screen.Now += 1;
        printer.ReportProgress(1, 4);
        // One column stays free, so that the terminal does not wrap.
        EXPECT_LE(ColumnsOf(screen.Writes.back()), columns) << screen.Writes.back();
        EXPECT_NE(screen.Writes.back().find("25%"), std::string::npos) << screen.Writes.back();
    }
}
