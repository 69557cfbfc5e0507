// The viewer window's picture: fitted colours, exact pixels from 1:1 on,
// magnified pixels as squares, the tile grid and the pointer's readout.
#include "gui_harness.hpp"

#include "test_files.hpp"

#include <cmath>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

namespace {

std::string Hex(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", r, g, b);
    return text;
}

// A colour that tells a pixel's position: red and green the low bits of x
// and y, blue the higher ones.
std::array<std::uint32_t, 3> PositionColour(std::uint32_t x, std::uint32_t y)
{
    return {x & 0xFF, y & 0xFF, ((x >> 8) + (y >> 8) * 16) & 0xFF};
}

// Drags the picture with the first mouse button from (x, y) by (dx, dy).
void Drag(TViewerWindow& viewer, double x, double y, double dx, double dy)
{
    auto send = [&](GdkEventType type, double atX, double atY) {
        GdkEvent* event = gdk_event_new(type);
        GdkWindow* window = GDK_WINDOW(g_object_ref(viewer.Canvas.get_window()->gobj()));
        if (type == GDK_MOTION_NOTIFY) {
            event->motion.window = window;
            event->motion.x = atX;
            event->motion.y = atY;
            event->motion.state = GDK_BUTTON1_MASK;
        } else {
            event->button.window = window;
            event->button.button = 1;
            event->button.x = atX;
            event->button.y = atY;
        }
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(viewer.get_display()->gobj())));
        gtk_main_do_event(event);
        gdk_event_free(event);
        Pump();
    };
    send(GDK_BUTTON_PRESS, x, y);
    send(GDK_MOTION_NOTIFY, x + dx / 2, y + dy / 2);
    send(GDK_MOTION_NOTIFY, x + dx, y + dy);
    send(GDK_BUTTON_RELEASE, x + dx, y + dy);
}

} // namespace

TEST(Viewer, FitsTheWholePictureWithItsColours)
{
    // Four blocks: red, green, blue and a mixed colour; at 16 bits each
    // sample's high byte is drawn, whatever its low byte holds.
    for (std::uint32_t bits : {8u, 16u}) {
        SCOPED_TRACE(bits);
        TTempDir dir;
        const std::string kro = dir / "blocks.kro";
        const std::array<std::uint32_t, 3> blocks[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 100, 50}};
        WriteKro(kro, 400, 300, bits, KroPixels(400, 300, bits, [&](std::uint32_t x, std::uint32_t y) {
                     auto colour = blocks[(x >= 200) + 2 * (y >= 150)];
                     if (bits == 16)
                         for (auto& sample : colour) sample = sample << 8 | 0x5A;
                     return colour;
                 }));
        TViewerFixture fixture;
        ASSERT_TRUE(fixture.OpenViewer(kro));
        TViewerWindow& viewer = fixture.Viewer();
        EXPECT_TRUE(viewer.Canvas.View().Fitted());
        EXPECT_EQ(viewer.get_title(), "blocks.kro (KRO) - Tessaran viewer");
        const TViewGeometry& view = viewer.Canvas.View();
        // The whole picture in view, as large as the view allows.
        EXPECT_GE(view.ScreenX(0), 0);
        EXPECT_LE(view.ScreenX(400), view.ViewWidth());
        EXPECT_TRUE(std::abs(view.ScreenX(400) - view.ScreenX(0) - view.ViewWidth()) < 2 ||
                    std::abs(view.ScreenY(300) - view.ScreenY(0) - view.ViewHeight()) < 2);
        EXPECT_EQ(fixture.PictureColour(100, 75), "FF0000");
        EXPECT_EQ(fixture.PictureColour(300, 75), "00FF00");
        EXPECT_EQ(fixture.PictureColour(100, 225), "0000FF");
        EXPECT_EQ(fixture.PictureColour(300, 225), "C86432");
        EXPECT_EQ(viewer.lblState.get_text(), "");
    }
}

TEST(Viewer, ShowsTheExactPixelsOfThePartInViewFromOneToOne)
{
    TTempDir dir;
    const std::string kro = dir / "position.kro";
    WriteKro(kro, 3000, 2000, 8, KroPixels(3000, 2000, 8, PositionColour));
    TViewerFixture fixture;
    ASSERT_TRUE(fixture.OpenViewer(kro));
    TViewerWindow& viewer = fixture.Viewer();
    const TViewGeometry& view = viewer.Canvas.View();

    const std::uint64_t before = viewer.BytesRead();
    viewer.BtnOneToOne.clicked();
    EXPECT_EQ(viewer.lblZoom.get_text(), "1:1");
    ASSERT_TRUE(fixture.WaitUntilRead());
    // Only what is on the screen was read: one KRO pixel per screen pixel.
    EXPECT_LE(viewer.BytesRead() - before, std::uint64_t(view.ViewWidth() + 2) * (view.ViewHeight() + 2) * 4);

    auto expectExactPixels = [&] {
        for (int i = 1; i < 6; ++i)
            for (int j = 1; j < 6; ++j) {
                const double x = view.ViewWidth() * i / 6.0, y = view.ViewHeight() * j / 6.0;
                const auto imageX = std::uint32_t(view.ImageX(x)), imageY = std::uint32_t(view.ImageY(y));
                const auto [r, g, b] = PositionColour(imageX, imageY);
                EXPECT_EQ(fixture.CanvasColour(x, y), Hex(r, g, b)) << imageX << ", " << imageY;
            }
    };
    // Around the middle of the picture, (1500, 1000).
    EXPECT_NEAR(view.ImageX(view.ViewWidth() / 2.0), 1500, 1);
    expectExactPixels();
    // The right arrow moves the view to the right; the pixels there are read.
    const double middle = view.ImageX(view.ViewWidth() / 2.0);
    for (int n = 0; n < 4; ++n) SendKey(viewer, GDK_KEY_Right);
    EXPECT_NEAR(view.ImageX(view.ViewWidth() / 2.0), middle + 4 * 64, 1);
    ASSERT_TRUE(fixture.WaitUntilRead());
    expectExactPixels();
    // Dragging moves the picture with the pointer.
    const double dragged = view.ImageX(100);
    Drag(viewer, 300, 200, -150, 40);
    EXPECT_NEAR(view.ImageX(100), dragged + 150, 1);
    ASSERT_TRUE(fixture.WaitUntilRead());
    expectExactPixels();
    // Fit shows the whole picture again.
    viewer.BtnFit.clicked();
    EXPECT_TRUE(view.Fitted());
}

TEST(Viewer, DrawsMagnifiedPixelsAsSquares)
{
    TTempDir dir;
    const std::string kro = dir / "checks.kro";
    // Single pixels in a checkerboard, so any smoothing would show.
    WriteKro(kro, 64, 64, 8, KroPixels(64, 64, 8, [](std::uint32_t x, std::uint32_t y) {
                 return (x + y) % 2 ? std::array<std::uint32_t, 3>{10, 200, 30} : std::array<std::uint32_t, 3>{240, 240, 240};
             }));
    TViewerFixture fixture;
    ASSERT_TRUE(fixture.OpenViewer(kro));
    TViewerWindow& viewer = fixture.Viewer();
    viewer.cbGrid.set_active(false);
    const TViewGeometry& view = viewer.Canvas.View();
    // Zoom in until 8:1 with the wheel, which keeps the point under the pointer.
    const double x = view.ViewWidth() / 2.0 + 33, y = view.ViewHeight() / 2.0 - 20;
    const double imageX = view.ImageX(x), imageY = view.ImageY(y);
    for (int turns = 0; turns < 4 && viewer.lblZoom.get_text() != "8:1"; ++turns) fixture.TurnWheel(x, y, GDK_SCROLL_UP);
    ASSERT_EQ(viewer.lblZoom.get_text(), "8:1");
    EXPECT_NEAR(view.ImageX(x), imageX, 0.5);
    EXPECT_NEAR(view.ImageY(y), imageY, 0.5);
    ASSERT_TRUE(fixture.WaitUntilRead());

    // Every screen pixel of a square has its pixel's colour, the next
    // square the other one.
    const auto px = std::uint32_t(imageX), py = std::uint32_t(imageY);
    const std::string mine = (px + py) % 2 ? "0AC81E" : "F0F0F0";
    const std::string other = (px + py) % 2 ? "F0F0F0" : "0AC81E";
    const double left = view.ScreenX(px), top = view.ScreenY(py);
    for (int dx = 0; dx < 8; ++dx)
        for (int dy = 0; dy < 8; ++dy) EXPECT_EQ(fixture.CanvasColour(left + dx, top + dy), mine) << dx << ", " << dy;
    EXPECT_EQ(fixture.CanvasColour(left + 8, top), other);
    EXPECT_EQ(fixture.CanvasColour(left - 1, top), other);
    EXPECT_EQ(fixture.CanvasColour(left, top + 8), other);

    // The keys: + and - step the zoom, 1 is 1:1, F the whole picture.
    const std::pair<guint, const char*> keys[] = {
        {GDK_KEY_plus, "16:1"}, {GDK_KEY_KP_Add, "32:1"}, {GDK_KEY_minus, "16:1"}, {GDK_KEY_1, "1:1"}};
    for (auto [key, zoom] : keys) {
        SendKey(viewer, key);
        EXPECT_EQ(viewer.lblZoom.get_text(), zoom);
    }
    SendKey(viewer, GDK_KEY_f);
    EXPECT_TRUE(view.Fitted());
}

TEST(Viewer, GridFollowsTheTileSizeFields)
{
    TTempDir dir;
    const std::string kro = dir / "grey.kro";
    WriteKro(kro, 250, 120, 8, KroPixels(250, 120, 8, [](std::uint32_t, std::uint32_t) {
                 return std::array<std::uint32_t, 3>{128, 128, 128};
             }));
    TViewerFixture fixture;
    TForm1& form = fixture.Form();
    form.Button3.clicked();  // the full layout, with the Split image fields
    ASSERT_TRUE(fixture.OpenViewer(kro));
    TViewerWindow& viewer = fixture.Viewer();
    const TViewGeometry& view = viewer.Canvas.View();
    const double middleY = view.ScreenY(60.5);
    auto lineAt = [&](double imageX) { return fixture.CanvasColour(std::round(view.ScreenX(imageX)), middleY); };
    const std::string grid = "FFD700", grey = "808080";

    // The starting 10000 x 10000: one tile, the picture's border.
    EXPECT_EQ(viewer.lblTiles.get_text(), "1 tile (1 x 1)");
    EXPECT_EQ(lineAt(0), grid);
    EXPECT_EQ(lineAt(100), grey);

    // As the user types, as "Tile" would cut: 100 x 50 gives 3 x 3 tiles.
    form.edtTX.set_text("100");
    form.edtTY.set_text("50");
    Pump(50);
    EXPECT_EQ(viewer.lblTiles.get_text(), "9 tiles (3 x 3)");
    EXPECT_EQ(lineAt(100), grid);
    EXPECT_EQ(lineAt(200), grid);
    EXPECT_EQ(lineAt(125), grey);
    EXPECT_EQ(fixture.CanvasColour(view.ScreenX(30), std::round(view.ScreenY(50))), grid);
    EXPECT_EQ(fixture.CanvasColour(view.ScreenX(30), std::round(view.ScreenY(100))), grid);
    form.edtTX.set_text("125");
    Pump(50);
    EXPECT_EQ(viewer.lblTiles.get_text(), "6 tiles (2 x 3)");
    EXPECT_EQ(lineAt(125), grid);
    EXPECT_EQ(lineAt(100), grey);

    // "Grid" hides the lines; the count stays.
    viewer.cbGrid.set_active(false);
    Pump(50);
    EXPECT_EQ(lineAt(125), grey);
    EXPECT_EQ(viewer.lblTiles.get_text(), "6 tiles (2 x 3)");
    viewer.cbGrid.set_active(true);

    // A size the tiler refuses: no grid, and why.
    form.edtTX.set_text("0");
    Pump(50);
    EXPECT_EQ(viewer.lblTiles.get_text(), "No tiles: Tile width must be a number from 1 to 65535!");
    EXPECT_EQ(lineAt(125), grey);
}

// With the Overlap field, each tile's file is outlined on its outermost
// pixels in dashes of gold and black; the tile lines stay whole.
TEST(Viewer, GridOutlinesTheOverlappingFilesOfTheOverlapField)
{
    TTempDir dir;
    const std::string kro = dir / "grey.kro";
    WriteKro(kro, 250, 120, 8, KroPixels(250, 120, 8, [](std::uint32_t, std::uint32_t) {
                 return std::array<std::uint32_t, 3>{128, 128, 128};
             }));
    TViewerFixture fixture;
    TForm1& form = fixture.Form();
    form.Button3.clicked();
    form.edtTX.set_text("100");
    form.edtTY.set_text("50");
    form.edtOverlap.set_text("20");
    ASSERT_TRUE(fixture.OpenViewer(kro));
    TViewerWindow& viewer = fixture.Viewer();
    const TViewGeometry& view = viewer.Canvas.View();
    ASSERT_GE(20 * view.Scale(), 4.0) << "the margins must show at this size";
    EXPECT_EQ(viewer.lblTiles.get_text(), "9 tiles (3 x 3), overlap 20");
    const std::string gold = "FFD700", black = "000000", grey = "808080";
    // The screen pixel of a file's side: the first its start covers, the last before its end.
    auto startX = [&](double x) { return std::round(view.ScreenX(x)); };
    auto endX = [&](double x) { return std::round(view.ScreenX(x)) - 1; };
    // The colours down screen column `x` over the image rows 2 to 28, where no row side or line is.
    auto down = [&](double x) {
        std::vector<std::string> colours;
        for (double y = std::ceil(view.ScreenY(2)); y < view.ScreenY(28); ++y) colours.push_back(fixture.CanvasColour(x, y));
        return colours;
    };
    auto dashed = [&](const std::vector<std::string>& colours) {
        // Runs of 4 of gold and black in turn (the first and last may be cut).
        if (colours.size() < 12) return ::testing::AssertionFailure() << "too short";
        std::size_t run = 1;
        for (std::size_t i = 1; i < colours.size(); ++i) {
            if (colours[i] != gold && colours[i] != black) return ::testing::AssertionFailure() << colours[i] << " at " << i;
            if (colours[i] == colours[i - 1]) {
                if (++run > 4) return ::testing::AssertionFailure() << "a run of " << run << " at " << i;
            } else {
                if (run != 4 && i - run != 0) return ::testing::AssertionFailure() << "a run of " << run << " before " << i;
                run = 1;
            }
        }
        return ::testing::AssertionSuccess();
    };
    // Files [0, 120), [80, 220), [180, 250) across.
    for (const double side : {startX(80), endX(120), startX(180), endX(220)}) EXPECT_TRUE(dashed(down(side))) << side;
    // The tile lines at 100 and 200 stay whole; the middle of a tile's own part is the picture.
    for (const double line : {startX(100), startX(200)})
        for (const std::string& colour : down(line)) EXPECT_EQ(colour, gold) << line;
    for (const std::string& colour : down(std::round(view.ScreenX(150)))) EXPECT_EQ(colour, grey);
    // Files [0, 70), [30, 120), [80, 120) down: row sides on the first pixel of 30 and the last before 70.
    for (const double rowSide : {std::round(view.ScreenY(30)), std::round(view.ScreenY(70)) - 1}) {
        std::vector<std::string> across;
        for (double x = std::ceil(view.ScreenX(2)); x < view.ScreenX(78); ++x)
            across.push_back(fixture.CanvasColour(x, rowSide));
        EXPECT_TRUE(dashed(across)) << rowSide;
    }

    // Without overlap the sides go, the tile lines stay.
    form.edtOverlap.set_text("0");
    Pump(50);
    EXPECT_EQ(viewer.lblTiles.get_text(), "9 tiles (3 x 3)");
    for (const double side : {startX(80), endX(120)})
        for (const std::string& colour : down(side)) EXPECT_EQ(colour, grey) << side;
    EXPECT_EQ(fixture.CanvasColour(startX(100), view.ScreenY(10)), gold);

    // An overlap the tiler refuses: no grid, and why.
    form.edtOverlap.set_text("50");
    Pump(50);
    EXPECT_EQ(viewer.lblTiles.get_text(),
              "No tiles: The overlap (50 pixels) must be less than the tile's width and height (100 x 50)!");
    EXPECT_EQ(fixture.CanvasColour(startX(100), view.ScreenY(10)), grey);
}

TEST(Viewer, StatusLineShowsThePixelUnderThePointer)
{
    struct Case {
        std::uint32_t bits;
        std::string expected;
    };
    // Pixel (17, 9) of a picture whose samples tell the position.
    const Case cases[] = {
        {8, "x 17  y 9   R 85  G 63  B 200"},
        {16, "x 17  y 9   R 17009  G 65518  B 4660"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        TTempDir dir;
        const std::string kro = dir / "values.kro";
        WriteKro(kro, 40, 30, c.bits, KroPixels(40, 30, c.bits, [&](std::uint32_t x, std::uint32_t y) {
                     return c.bits == 8 ? std::array<std::uint32_t, 3>{x * 5, y * 7, 200}
                                        : std::array<std::uint32_t, 3>{1000 * x + y, 65535 - x, 0x1234};
                 }));
        TViewerFixture fixture;
        ASSERT_TRUE(fixture.OpenViewer(kro));
        TViewerWindow& viewer = fixture.Viewer();
        const TViewGeometry& view = viewer.Canvas.View();
        fixture.MovePointer(view.ScreenX(17.5), view.ScreenY(9.5));
        EXPECT_TRUE(PumpUntil([&] { return viewer.lblPointer.get_text() == c.expected; }))
            << viewer.lblPointer.get_text();
        // Off the picture: nothing.
        fixture.MovePointer(view.ScreenX(41), view.ScreenY(9.5));
        EXPECT_EQ(viewer.lblPointer.get_text(), "");
    }
}
