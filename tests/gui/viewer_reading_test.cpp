// The viewer reads without holding up either window, in bounded memory,
// also while a tiling runs.
#include "gui_harness.hpp"

#include "test_files.hpp"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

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

// Holds the viewer's reading before its `holdAt`-th band (counted from 1)
// until Release(): the window's thread then runs while a read is under way,
// whatever the speed of the machine.
class TReadingGate {
public:
    explicit TReadingGate(int holdAt) : FState(std::make_shared<TState>())
    {
        FState->HoldAt = holdAt;
        TViewerReader::BeforeEachBand = [state = FState] {
            std::unique_lock lock(state->Mutex);
            if (++state->Bands != state->HoldAt) return;
            state->Held = true;
            state->Changed.wait(lock, [&] { return state->Released; });
        };
    }
    // Called once no reader runs any more.
    ~TReadingGate() { TViewerReader::BeforeEachBand = nullptr; }
    bool Held() const
    {
        std::lock_guard lock(FState->Mutex);
        return FState->Held && !FState->Released;
    }
    int Bands() const
    {
        std::lock_guard lock(FState->Mutex);
        return FState->Bands;
    }
    void Release()
    {
        std::lock_guard lock(FState->Mutex);
        FState->Released = true;
        FState->Changed.notify_all();
    }

private:
    struct TState {
        mutable std::mutex Mutex;
        std::condition_variable Changed;
        int HoldAt = 0;
        int Bands = 0;
        bool Held = false;
        bool Released = false;
    };
    std::shared_ptr<TState> FState;
};

} // namespace

TEST(ViewerReading, MainWindowAnswersWhileAHugeFileIsRead)
{
    TTempDir dir;
    // 65000 x 60000 pixels of 16 bits: a sparse file of 31 GB.
    const std::string kro = dir / "huge.kro";
    WriteSparseKro(kro, 65000, 60000, 16, std::uint64_t(65000) * 60000 * 8);
    // The first band is the coarse overview; the reading is held before the
    // first band of the area in view.
    TReadingGate gate(2);
    {
        TViewerFixture fixture;
        // Whatever ends the test, the reading goes on before the viewer
        // (and its reading thread) goes.
        const struct TReleaseOnExit {
            TReadingGate& Gate;
            ~TReleaseOnExit() { Gate.Release(); }
        } releaseOnExit{gate};
        TForm1& form = fixture.Form();
        fixture.ChooseKro(kro);
        const std::uint64_t memoryBefore = ResidentBytes();

        form.BtnView.clicked();
        TViewerWindow& viewer = fixture.Viewer();
        // The limits below only end a test that hangs.
        ASSERT_TRUE(PumpUntil([&] { return gate.Held(); }, 60000));
        // While the reading waits in the middle of the view, the coarse
        // overview is shown, the main window switches its layout and the
        // viewer zooms: neither window waits for the reading.
        EXPECT_TRUE(PumpUntil([&] { return viewer.lblZoom.get_text() != "" && viewer.BytesRead() > 0; }, 60000));
        form.Button3.clicked();
        EXPECT_TRUE(PumpUntil([&] { return form.ClientHeight() == 440; }, 60000));
        const std::string zoomBefore = viewer.lblZoom.get_text();
        viewer.BtnZoomIn.clicked();
        EXPECT_TRUE(PumpUntil([&] { return viewer.lblZoom.get_text() != zoomBefore; }, 60000));
        EXPECT_TRUE(viewer.Reading());
        EXPECT_TRUE(gate.Held());
        EXPECT_EQ(gate.Bands(), 2);

        gate.Release();
        ASSERT_TRUE(fixture.WaitUntilRead(600000));
        EXPECT_GT(gate.Bands(), 2);
        // Memory stayed bounded, whatever the file's size.
        EXPECT_LT(ResidentBytes(), memoryBefore + (std::uint64_t(64) << 20));
        EXPECT_EQ(viewer.lblState.get_text(), "");
        EXPECT_EQ(fixture.PictureColour(32500, 30000), "000000");  // a sparse file reads as zeros
    }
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
