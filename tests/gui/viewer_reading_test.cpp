// The viewer reads without holding up either window, in bounded memory,
// also while a tiling runs.
#include "gui_harness.hpp"

#include "test_files.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The process's resident memory in bytes.
std::uint64_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// Records the longest wait of a 10 ms timer of the main loop.
class TLoopWatch {
public:
    TLoopWatch()
    {
        FLast = Now();
        FTimer = Glib::signal_timeout().connect(
            [this] {
                const auto now = Now();
                FLongest = std::max(FLongest, now - FLast);
                FLast = now;
                ++Ticks;
                return true;
            },
            10);
    }
    ~TLoopWatch() { FTimer.disconnect(); }
    long LongestMs() const { return long(std::chrono::duration_cast<std::chrono::milliseconds>(FLongest).count()); }
    int Ticks = 0;

private:
    static std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }
    std::chrono::steady_clock::time_point FLast;
    std::chrono::steady_clock::duration FLongest{};
    sigc::connection FTimer;
};

} // namespace

TEST(ViewerReading, MainWindowAnswersWhileAHugeFileIsRead)
{
    TTempDir dir;
    // 65000 x 60000 pixels of 16 bits: a sparse file of 31 GB.
    const std::string kro = dir / "huge.kro";
    WriteSparseKro(kro, 65000, 60000, 16, std::uint64_t(65000) * 60000 * 8);
    TViewerFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    const std::uint64_t memoryBefore = ResidentBytes();

    TLoopWatch watch;
    const auto start = std::chrono::steady_clock::now();
    form.BtnView.clicked();
    TViewerWindow& viewer = fixture.Viewer();
    // The coarse overview is there within a fraction of a second.
    EXPECT_TRUE(PumpUntil([&] { return viewer.lblZoom.get_text() != "" && viewer.BytesRead() > 0; }, 1000));
    // While the view is read (in a slow build the first view may already be
    // read here; the zoom below starts another read), the main window
    // switches its layout and the viewer zooms.
    form.Button3.clicked();
    EXPECT_TRUE(PumpUntil([&] { return form.ClientHeight() == 412; }, 1000));
    viewer.BtnZoomIn.clicked();
    ASSERT_TRUE(fixture.WaitUntilRead(120000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The loop never waited long for the reading: each 10 ms tick came.
    EXPECT_LT(watch.LongestMs(), 500) << "over " << seconds << " s";
    EXPECT_GT(watch.Ticks, int(seconds * 20));
    // Memory stayed bounded, whatever the file's size.
    EXPECT_LT(ResidentBytes(), memoryBefore + (std::uint64_t(64) << 20));
    EXPECT_EQ(viewer.lblState.get_text(), "");
    EXPECT_EQ(fixture.PictureColour(32500, 30000), "000000");  // a sparse file reads as zeros
}

TEST(ViewerReading, ATilingRunsWhileTheViewerIsOpen)
{
    TTempDir dir;
    const std::string kro = dir / "stripes.kro";
    // Three blocks of reading for the tiling, with events between them.
    WriteKro(kro, 3000, 2000, 8, KroPixels(3000, 2000, 8, [](std::uint32_t x, std::uint32_t) {
                 return x < 1500 ? std::array<std::uint32_t, 3>{255, 255, 0} : std::array<std::uint32_t, 3>{0, 0, 128};
             }));
    TViewerFixture fixture;
    TForm1& form = fixture.Form();
    form.Button3.clicked();
    ASSERT_TRUE(fixture.OpenViewer(kro));
    TViewerWindow& viewer = fixture.Viewer();
    viewer.cbGrid.set_active(false);

    // While the tiling runs, the viewer zooms to 1:1 and reads.
    bool zoomedWhileBusy = false;
    WhenTrue([&] { return form.IsBusy(); },
             [&] {
                 viewer.BtnOneToOne.clicked();
                 zoomedWhileBusy = true;
             });
    form.edtTX.set_text("1000");
    form.edtTY.set_text("1000");
    form.BtnTile.clicked();
    EXPECT_TRUE(zoomedWhileBusy);
    EXPECT_EQ(form.StatusText(), "Tiling completed (X = 3 / Y = 2)");
    EXPECT_TRUE(fs::exists(dir / "stripes_1000X1000_x3y2.raw"));
    EXPECT_EQ(viewer.lblTiles.get_text(), "6 tiles (3 x 2)");
    ASSERT_TRUE(fixture.WaitUntilRead());
    EXPECT_EQ(viewer.lblZoom.get_text(), "1:1");
    EXPECT_EQ(fixture.PictureColour(1499, 1000), "FFFF00");
    EXPECT_EQ(fixture.PictureColour(1500, 1000), "000080");
}
