// The viewer's geometry: fitting, the zoom steps, panning and the samples
// read for what is in view. No window needed.
#include "viewer/viewer_geometry.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace {

TViewGeometry View(std::uint64_t width, std::uint64_t height, int viewWidth, int viewHeight)
{
    TViewGeometry view;
    view.SetViewSize(viewWidth, viewHeight);
    view.SetImage(width, height);
    return view;
}

} // namespace

TEST(ViewerGeometry, FitsTheWholePictureCentred)
{
    TViewGeometry view = View(100000, 50000, 800, 600);
    EXPECT_DOUBLE_EQ(view.Scale(), 0.008);
    EXPECT_TRUE(view.Fitted());
    EXPECT_EQ(view.ZoomText(), "1:125");
    // The picture's middle in the view's middle, its edges on the view's.
    EXPECT_DOUBLE_EQ(view.ScreenX(50000), 400);
    EXPECT_DOUBLE_EQ(view.ScreenX(0), 0);
    EXPECT_DOUBLE_EQ(view.ScreenY(0), 100);
    // A fitted view stays fitted when the window changes size.
    view.SetViewSize(400, 600);
    EXPECT_DOUBLE_EQ(view.Scale(), 0.004);
    // A picture smaller than the view is magnified to fill it.
    EXPECT_DOUBLE_EQ(View(4, 3, 800, 600).Scale(), 200.0);
}

TEST(ViewerGeometry, ZoomsInPowersOfTwoBetweenTheFittedPictureAndThirtyTwo)
{
    TViewGeometry view = View(3000, 2000, 300, 300);  // fitted at 1:10
    const char* in[] = {"1:8", "1:4", "1:2", "1:1", "2:1", "4:1", "8:1", "16:1", "32:1", "32:1"};
    for (const char* expected : in) {
        view.ZoomIn(150, 150);
        EXPECT_EQ(view.ZoomText(), expected);
    }
    const char* out[] = {"16:1", "8:1", "4:1", "2:1", "1:1", "1:2", "1:4", "1:8", "1:10", "1:10"};
    for (const char* expected : out) {
        view.ZoomOut(150, 150);
        EXPECT_EQ(view.ZoomText(), expected);
    }
    EXPECT_TRUE(view.Fitted());
    // A small picture fitted beyond 1:1 can be zoomed out to 1:1 and in up
    // to its fitted size.
    TViewGeometry small = View(10, 10, 500, 500);
    small.ZoomOut(250, 250);
    EXPECT_EQ(small.ZoomText(), "32:1");
    small.ZoomAt(0.001, 250, 250);
    EXPECT_EQ(small.ZoomText(), "1:1");
    small.ZoomIn(250, 250);
    small.ZoomIn(250, 250);
    EXPECT_EQ(small.ZoomText(), "4:1");
    small.ZoomAt(1000, 250, 250);
    EXPECT_EQ(small.ZoomText(), "50:1");
}

TEST(ViewerGeometry, KeepsThePointUnderThePointerAndThePictureInView)
{
    TViewGeometry view = View(3000, 2000, 300, 200);
    view.ZoomAt(1.0, 100, 50);
    const double x = view.ImageX(100), y = view.ImageY(50);
    view.ZoomAt(8.0, 100, 50);
    EXPECT_NEAR(view.ImageX(100), x, 1.0 / 8);
    EXPECT_NEAR(view.ImageY(50), y, 1.0 / 8);
    // Whole screen pixels for image pixel borders: squares of exactly 8.
    EXPECT_DOUBLE_EQ(view.OriginX(), std::round(view.OriginX()));

    // Panning stops at the picture's edges.
    view.PanBy(1e9, 1e9);
    EXPECT_DOUBLE_EQ(view.ScreenX(0), 0);
    EXPECT_DOUBLE_EQ(view.ScreenY(0), 0);
    view.PanBy(-1e9, -1e9);
    EXPECT_DOUBLE_EQ(view.ScreenX(3000), 300);
    EXPECT_DOUBLE_EQ(view.ScreenY(2000), 200);
    EXPECT_FALSE(view.Fitted());
}

TEST(ViewerGeometry, ReadsOneSamplePerScreenPixelAndExactPixelsFromOneToOne)
{
    struct Case {
        double scale;
        double centreX, centreY;
        TSampleArea expected;
    };
    // Image 1000 x 800 in a view of 100 x 80.
    const Case cases[] = {
        // 1:4 around (500, 400): pixels 300..700 across, 240..560 down.
        {0.25, 500, 400, {300, 240, 100, 80, 4}},
        // 1:1 at the bottom right corner: the last 100 x 80 pixels.
        {1.0, 1e9, 1e9, {900, 720, 100, 80, 1}},
        // 2:1 at (10.25, 10.25): the picture held at its top-left corner.
        {2.0, 10.25, 10.25, {0, 0, 50, 40, 1}},
        // 1:3.3 (no power of two): every third pixel, the grid of samples
        // aligned to multiples of 3 (pixels 333.3..666.7, 266.7..533.3).
        {0.3, 500, 400, {333, 264, 112, 90, 3}},
        // The fitted picture, 1:10: every 10th pixel of all of it.
        {0.1, 500, 400, {0, 0, 100, 80, 10}},
    };
    for (const Case& c : cases) {
        TViewGeometry view = View(1000, 800, 100, 80);
        view.ZoomAt(c.scale, 50, 40);
        view.CentreOn(c.centreX, c.centreY);
        const TSampleArea area = view.VisibleSamples();
        EXPECT_EQ(area.Left, c.expected.Left) << c.scale;
        EXPECT_EQ(area.Top, c.expected.Top) << c.scale;
        EXPECT_EQ(area.Columns, c.expected.Columns) << c.scale;
        EXPECT_EQ(area.Rows, c.expected.Rows) << c.scale;
        EXPECT_EQ(area.Step, c.expected.Step) << c.scale;
        // Every sample taken lies in the picture.
        EXPECT_LE(area.Left + (area.Columns - 1) * area.Step, 999u) << c.scale;
        EXPECT_LE(area.Top + (area.Rows - 1) * area.Step, 799u) << c.scale;
    }
}
