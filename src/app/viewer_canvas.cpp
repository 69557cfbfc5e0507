/*
 * Draws a picture that can be zoomed and dragged while its pixels are still arriving. FView
 * converts between image and screen coordinates; scrolling, dragging and resizing change it and
 * report through ViewChanged. Pixels come in through AddPiece and are kept in patches: coarse
 * overviews, and areas announced by BeginArea. A redraw paints these in layers, with the missing
 * rows and the tile grid on top. SetPicture must come first, since pieces are dropped without a
 * picture and the patches' pixel format depends on its transparency.
 */
#include "app/viewer_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Takes 0xRRGGBB and ignores the top byte, so a surface's 32-bit pixel can be passed as it is. For
// example, 0x2E2E2E gives 46 / 255, about 0.18, for red, green and blue.
void SetColour(const Cairo::RefPtr<Cairo::Context>& cr, std::uint32_t rgb, double alpha = 1.0)
{
    cr->set_source_rgba(double(rgb >> 16 & 0xFF) / 255, double(rgb >> 8 & 0xFF) / 255, double(rgb & 0xFF) / 255,
                        alpha);
}

constexpr std::uint32_t Background = 0x2E2E2E;
constexpr std::uint32_t NotReadYet = 0x4A4A4A;
constexpr std::uint32_t MissingRows = 0x7A2E2E;
constexpr std::uint32_t CheckerLight = 0xF4F4F4;
constexpr std::uint32_t CheckerDark = 0xC8C8C8;
// Above this many screen pixels per sample, the few samples in view are
// drawn as rectangles (a surface scaled that far is beyond what Cairo's
// fixed-point transforms hold).
constexpr double LargestPatternScale = 64.0;
// Grid lines closer than this are not drawn; the tile count still shows.
constexpr double DensestGrid = 3.0;

} // namespace

TViewerCanvas::TViewerCanvas()
{
    // A drawing area does not receive these events unless it asks for them.
    add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
               Gdk::POINTER_MOTION_MASK | Gdk::LEAVE_NOTIFY_MASK);
}

// The old patches go first, as they belong to the earlier picture and may have another pixel
// format. rowsInFile may be smaller than height; DrawMissingRows marks the difference.
void TViewerCanvas::SetPicture(std::uint64_t width, std::uint64_t height, std::uint64_t rowsInFile,
                               bool transparent)
{
    Clear();
    FHasPicture = true;
    FTransparent = transparent;
    FRowsInFile = rowsInFile;
    FView.SetImage(width, height);
    FView.SetViewSize(get_allocated_width(), get_allocated_height());
    ViewMoved();
}

// The grid and the view are kept, but on_draw stops before using them while there is no picture. A
// drag in progress ends here, even with the button still down.
void TViewerCanvas::Clear()
{
    FHasPicture = false;
    FOverviews.clear();
    FAreas.clear();
    FDragging = false;
    queue_draw();
}

// The surface has one pixel per sample, not per image pixel: 300 columns at step 4 take a surface
// 300 wide and stand for 1200 image pixels.
TViewerCanvas::TPatch TViewerCanvas::MakePatch(std::uint64_t request, const TSampleArea& area, double sampleWidth,
                                               double sampleHeight) const
{
    TPatch patch;
    patch.Request = request;
    patch.Area = area;
    patch.SampleWidth = sampleWidth;
    patch.SampleHeight = sampleHeight;
    patch.Surface = Cairo::ImageSurface::create(FTransparent ? Cairo::FORMAT_ARGB32 : Cairo::FORMAT_RGB24,
                                                int(area.Columns), int(area.Rows));
    return patch;
}

// Makes room for an area before its pixels arrive. When KeptAreas are held the oldest is dropped,
// and AddPiece then ignores pieces still on their way to it.
void TViewerCanvas::BeginArea(std::uint64_t request, const TSampleArea& area)
{
    if (area.Samples() == 0) return;
    if (FAreas.size() == KeptAreas) FAreas.pop_front();
    FAreas.push_back(MakePatch(request, area, area.Step, area.Step));
}

// One complete area of the same step must enclose the whole request; neighbouring areas are not
// combined. An area from 0 with 100 columns at step 4 ends at 400, so it covers 50 columns from
// 200 (also ending at 400), but not 51 (ending at 404).
bool TViewerCanvas::Covers(const TSampleArea& area) const
{
    return std::any_of(FAreas.begin(), FAreas.end(), [&](const TPatch& patch) {
        const TSampleArea& have = patch.Area;
        return patch.Complete() && have.Step == area.Step && have.Left <= area.Left && have.Top <= area.Top &&
               have.Left + have.Columns * have.Step >= area.Left + area.Columns * area.Step &&
               have.Top + have.Rows * have.Step >= area.Top + area.Rows * area.Step;
    });
}

// The pointer is for immediate use: adding or dropping patches may invalidate it.
TViewerCanvas::TPatch* TViewerCanvas::FindPatch(std::uint64_t request)
{
    for (TPatch& patch : FOverviews)
        if (patch.Request == request) return &patch;
    for (TPatch& patch : FAreas)
        if (patch.Request == request) return &patch;
    return nullptr;
}

// An overview's patch is made by its first piece, while an area's must already exist from
// BeginArea. The piece's Area has to be the one its patch was made for, because its column count
// sets the length of the copied rows.
void TViewerCanvas::AddPiece(const TViewPiece& piece)
{
    if (!FHasPicture || piece.Area.Samples() == 0) return;
    TPatch* patch = FindPatch(piece.Request);
    if (!patch && piece.Overview) {
        FOverviews.push_back(MakePatch(piece.Request, piece.Area, piece.SampleWidth, piece.SampleHeight));
        patch = &FOverviews.back();
    }
    if (!patch) return;  // an area no longer kept
    // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards;
    // otherwise it may draw from stale data.
    patch->Surface->flush();
    unsigned char* data = patch->Surface->get_data();
    const int stride = patch->Surface->get_stride();
    const std::size_t rowBytes = std::size_t(piece.Area.Columns) * sizeof(std::uint32_t);
    // The piece's rows are packed tightly, while the surface's rows are stride bytes apart. With
    // FirstRow 64, row 2 of the piece goes to surface row 66.
    for (std::uint64_t row = 0; row < piece.Rows; ++row)
        std::memcpy(data + (piece.FirstRow + row) * stride, piece.Pixels.data() + row * piece.Area.Columns, rowBytes);
    patch->Surface->mark_dirty();
    // DrawPatch treats the rows above RowsDone as present, so pieces must arrive from the top
    // down. The maximum keeps a repeated piece from hiding later rows.
    patch->RowsDone = std::max(patch->RowsDone, piece.FirstRow + piece.Rows);
    queue_draw();
}

void TViewerCanvas::SetGrid(std::optional<TTileGrid> grid)
{
    FGrid = grid;
    queue_draw();
}

// To be called after FView changes. Resizing gets here without a picture too, so the ViewChanged
// handler must cope with that.
void TViewerCanvas::ViewMoved()
{
    queue_draw();
    if (ViewChanged) ViewChanged();
}

// ------------------------------------------------------------------ drawing

bool TViewerCanvas::on_draw(const Cairo::RefPtr<Cairo::Context>& cr)
{
    SetColour(cr, Background);
    cr->paint();
    if (!FHasPicture) return true;
    // The rectangle is cut to the window, since a large picture's edges can lie beyond Cairo's
    // fixed-point range: 200000 pixels at scale 64 would end at 12.8 million, and the range ends
    // near 8.4 million.
    const double left = std::max(0.0, FView.ScreenX(0));
    const double top = std::max(0.0, FView.ScreenY(0));
    const double right = std::min<double>(FView.ViewWidth(), FView.ScreenX(double(FView.ImageWidth())));
    const double bottom = std::min<double>(FView.ViewHeight(), FView.ScreenY(double(FView.ImageHeight())));
    SetColour(cr, NotReadYet);
    cr->rectangle(left, top, right - left, bottom - top);
    cr->fill();
    // Later patches cover earlier ones, so areas lie over the overviews and the newest area is on
    // top.
    for (const TPatch& patch : FOverviews) DrawPatch(cr, patch);
    for (const TPatch& patch : FAreas) DrawPatch(cr, patch);
    DrawMissingRows(cr);
    DrawGrid(cr);
    return true;
}

// Draws only the samples that have arrived and are in view, which bounds the work and the
// coordinates however large the patch is.
void TViewerCanvas::DrawPatch(const Cairo::RefPtr<Cairo::Context>& cr, const TPatch& patch) const
{
    const TSampleArea& area = patch.Area;
    // Screen pixels of one sample across and down.
    const double across = patch.SampleWidth * FView.Scale();
    const double down = patch.SampleHeight * FView.Scale();
    const double x = FView.ScreenX(double(area.Left));
    const double y = FView.ScreenY(double(area.Top));
    // Gives the samples in view as a half-open range. With start -250, size 10, view 800 and count
    // 200 it gives 25 to 105, so 25 to 104 are drawn. A patch outside the window gets an empty
    // range, as both ends are clamped to the same value.
    auto range = [](double start, double size, int view, std::uint64_t count) {
        const double first = std::clamp(std::floor(-start / size), 0.0, double(count));
        const double last = std::clamp(std::ceil((view - start) / size), 0.0, double(count));
        return std::pair{std::uint64_t(first), std::uint64_t(last)};
    };
    const auto [c0, c1] = range(x, across, FView.ViewWidth(), area.Columns);
    // Counting RowsDone instead of the area's rows leaves the layers below visible where nothing
    // has arrived.
    const auto [r0, r1] = range(y, down, FView.ViewHeight(), patch.RowsDone);
    if (c0 >= c1 || r0 >= r1) return;

    // What these samples stand for, cut at the picture's edges.
    const double x0 = x + double(c0) * across;
    const double y0 = y + double(r0) * down;
    // The last samples may reach past the picture: 251 columns at step 4 end at 1004 in a picture
    // 1001 wide, and the extra 3 pixels are cut off.
    const double x1 = std::min(x + double(c1) * across, FView.ScreenX(double(FView.ImageWidth())));
    const double y1 = std::min(y + double(r1) * down, FView.ScreenY(double(FView.ImageHeight())));
    cr->save();
    // One pixel of slack around the window keeps the clip's coordinates small without a visible
    // edge.
    const double left = std::max(x0, -1.0), top = std::max(y0, -1.0);
    cr->rectangle(left, top, std::min<double>(x1, FView.ViewWidth() + 1) - left,
                  std::min<double>(y1, FView.ViewHeight() + 1) - top);
    cr->clip();
    // Each patch shows its whole rectangle: what lies under its transparent
    // pixels is the checkerboard, not an earlier patch.
    if (FTransparent) DrawCheckerboard(cr);
    if (std::max(across, down) > LargestPatternScale) {
        patch.Surface->flush();
        const unsigned char* data = patch.Surface->get_data();
        const int stride = patch.Surface->get_stride();
        for (std::uint64_t r = r0; r < r1; ++r) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + r * stride);
            for (std::uint64_t c = c0; c < c1; ++c) {
                if (FTransparent) {
                    // Premultiplied: the colour divided back, drawn with its alpha.
                    const std::uint32_t alpha = row[c] >> 24;
                    // Nothing to paint, and the division below needs an alpha above zero.
                    if (alpha == 0) continue;
                    // Half of alpha is added to round to nearest: a stored 64 with alpha 128 gives
                    // (16320 + 64) / 128 = 128. The limit keeps a channel larger than its alpha
                    // from spilling into the next one.
                    auto plain = [&](int shift) { return std::min(255u, ((row[c] >> shift & 0xFF) * 255 + alpha / 2) / alpha); };
                    SetColour(cr, plain(16) << 16 | plain(8) << 8 | plain(0), alpha / 255.0);
                } else {
                    SetColour(cr, row[c]);
                }
                // The extra pixel closes gaps where rectangles meet at fractional positions; the
                // clip cuts it off at the outer edges.
                cr->rectangle(x0 + double(c - c0) * across, y0 + double(r - r0) * down, across + 1, down + 1);
                cr->fill();
            }
        }
    } else {
        // Only the samples in view, so the edge is padded from what has
        // arrived and not from rows still to come.
        auto part = Cairo::Surface::create(patch.Surface, double(c0), double(r0), double(c1 - c0), double(r1 - r0));
        // Moved before scaling, because x0 and y0 are screen pixels. After both steps one unit is
        // one sample, and the origin is sample (c0, r0).
        cr->translate(x0, y0);
        cr->scale(across, down);
        cr->set_source(part, 0, 0);
        auto pattern = Cairo::RefPtr<Cairo::SurfacePattern>::cast_dynamic(cr->get_source());
        // From 1:1 on the exact pixels are drawn as squares; a sampled
        // picture is smoothed.
        if (area.Step == 1 && patch.SampleWidth == 1 && FView.Scale() >= 1.0)
            pattern->set_filter(Cairo::FILTER_NEAREST);
        else
            pattern->set_filter(std::max(across, down) > 1.0 ? Cairo::FILTER_BILINEAR : Cairo::FILTER_GOOD);
        // Without padding, smoothing would mix the border samples with the emptiness around them
        // and leave faint seams between patches.
        pattern->set_extend(Cairo::EXTEND_PAD);
        cr->paint();
    }
    cr->restore();
}

// Light and darker grey squares fixed to the window, as editors show
// transparency, over the clipped area.
void TViewerCanvas::DrawCheckerboard(const Cairo::RefPtr<Cairo::Context>& cr) const
{
    constexpr int Square = 8;
    // The tile of two by two squares is made at the first use and then kept.
    if (!FChecker) {
        FChecker = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 2 * Square, 2 * Square);
        auto paint = Cairo::Context::create(FChecker);
        SetColour(paint, CheckerLight);
        paint->paint();
        SetColour(paint, CheckerDark);
        paint->rectangle(0, 0, Square, Square);
        paint->rectangle(Square, Square, Square, Square);
        paint->fill();
    }
    // The pattern is anchored at the current origin. DrawPatch calls this before it translates,
    // which is what keeps the squares still while the picture moves.
    auto pattern = Cairo::SurfacePattern::create(FChecker);
    pattern->set_extend(Cairo::EXTEND_REPEAT);
    cr->set_source(pattern);
    cr->paint();
}

// With 800 rows in the file and a height of 1000, rows 800 to 999 are painted over. This must
// follow the patches, or they would cover the mark.
void TViewerCanvas::DrawMissingRows(const Cairo::RefPtr<Cairo::Context>& cr) const
{
    if (FRowsInFile >= FView.ImageHeight()) return;
    const double top = std::max(0.0, FView.ScreenY(double(FRowsInFile)));
    const double bottom = std::min<double>(FView.ViewHeight(), FView.ScreenY(double(FView.ImageHeight())));
    const double left = std::max(0.0, FView.ScreenX(0));
    const double right = std::min<double>(FView.ViewWidth(), FView.ScreenX(double(FView.ImageWidth())));
    if (bottom <= top || right <= left) return;
    SetColour(cr, MissingRows);
    cr->rectangle(left, top, right - left, bottom - top);
    cr->fill();
}

// Draws the tile borders, then the sides of the tiles' files, then the names, so that the names
// stay readable on top. The tile sizes must not be zero, as they are divisors and loop steps.
void TViewerCanvas::DrawGrid(const Cairo::RefPtr<Cairo::Context>& cr)
{
    if (!FGrid) return;
    const TTileGrid& grid = *FGrid;
    const double scale = FView.Scale();
    const double width = double(grid.ImageWidth), height = double(grid.ImageHeight);
    // The part of the picture in view, in image pixels.
    const double ix0 = std::max(0.0, FView.ImageX(0)), ix1 = std::min(width, FView.ImageX(FView.ViewWidth()));
    const double iy0 = std::max(0.0, FView.ImageY(0)), iy1 = std::min(height, FView.ImageY(FView.ViewHeight()));
    if (ix1 <= ix0 || iy1 <= iy0) return;
    const double sx0 = FView.ScreenX(ix0), sx1 = FView.ScreenX(ix1);
    const double sy0 = FView.ScreenY(iy0), sy1 = FView.ScreenY(iy1);

    // Borders between tiles and around the picture, each on one whole
    // screen pixel (the last one inside the picture's edge).
    auto column = [&](double border, double size, double screen) {
        // An edge at 800.3 rounds to 800 and, as the picture's last border, becomes 799. The
        // callers add 0.5 to reach the pixel's centre, so that a line of width 1 fills exactly one
        // pixel. Rows use this too.
        const double at = std::round(screen);
        return border >= size ? at - 1 : at;
    };
    cr->save();
    cr->set_antialias(Cairo::ANTIALIAS_NONE);
    cr->set_line_width(1.0);
    SetColour(cr, GridColour);
    if (grid.TileWidth * scale >= DensestGrid) {
        // Starts at the first border at or after the view's left edge: from 600 with tiles of 256,
        // ceil(2.34) * 256 = 768.
        for (double b = std::ceil(ix0 / grid.TileWidth) * grid.TileWidth; b <= ix1; b += grid.TileWidth) {
            const double at = column(b, width, FView.ScreenX(b)) + 0.5;
            cr->move_to(at, sy0);
            cr->line_to(at, sy1);
        }
        // A narrower last tile ends between two steps of the loop. A width of 1000 with tiles of
        // 256 has borders up to 768, so 1000 is added here; 1024 is reached by the loop itself.
        if (std::fmod(width, grid.TileWidth) != 0 && width <= ix1) {
            const double at = column(width, width, FView.ScreenX(width)) + 0.5;
            cr->move_to(at, sy0);
            cr->line_to(at, sy1);
        }
    }
    if (grid.TileHeight * scale >= DensestGrid) {
        for (double b = std::ceil(iy0 / grid.TileHeight) * grid.TileHeight; b <= iy1; b += grid.TileHeight) {
            const double at = column(b, height, FView.ScreenY(b)) + 0.5;
            cr->move_to(sx0, at);
            cr->line_to(sx1, at);
        }
        if (std::fmod(height, grid.TileHeight) != 0 && height <= iy1) {
            const double at = column(height, height, FView.ScreenY(height)) + 0.5;
            cr->move_to(sx0, at);
            cr->line_to(sx1, at);
        }
    }
    cr->stroke();
    cr->restore();
    DrawFileSides(cr);

    // The tiles' names, where a tile is large enough on the screen to hold one.
    auto layout = create_pango_layout("x0y0");
    int labelWidth = 0, labelHeight = 0;
    layout->get_pixel_size(labelWidth, labelHeight);
    if (grid.TileWidth * scale < labelWidth + 12 || grid.TileHeight * scale < labelHeight + 8) return;
    // Tiles are numbered from 1: a view starting at 600 with tiles of 256 begins in tile 3, which
    // holds 512 to 767.
    const std::uint64_t firstColumn = std::uint64_t(ix0 / grid.TileWidth) + 1;
    const std::uint64_t firstRow = std::uint64_t(iy0 / grid.TileHeight) + 1;
    for (std::uint64_t row = firstRow; row <= grid.Down && double(row - 1) * grid.TileHeight < iy1; ++row) {
        for (std::uint64_t col = firstColumn; col <= grid.Across && double(col - 1) * grid.TileWidth < ix1; ++col) {
            layout->set_text("x" + std::to_string(col) + "y" + std::to_string(row));
            int w = 0, h = 0;
            layout->get_pixel_size(w, h);
            // A tile that begins outside the window has its name moved to the window's edge, so it
            // can still be read.
            const double x = std::max(0.0, FView.ScreenX(double(col - 1) * grid.TileWidth)) + 4;
            const double y = std::max(0.0, FView.ScreenY(double(row - 1) * grid.TileHeight)) + 4;
            cr->set_source_rgba(0, 0, 0, 0.6);
            cr->rectangle(x - 2, y - 1, w + 4, h + 2);
            cr->fill();
            SetColour(cr, GridColour);
            cr->move_to(x, y);
            layout->show_in_cairo_context(cr);
        }
    }
}

// Marks with dashes where the tiles' files begin and end, which differs from the tile borders when
// they overlap. FGrid must be set; DrawGrid has checked it.
void TViewerCanvas::DrawFileSides(const Cairo::RefPtr<Cairo::Context>& cr)
{
    const TTileGrid& grid = *FGrid;
    const double scale = FView.Scale();
    // Margins thinner than this on the screen would only thicken the tile lines.
    if (grid.Overlap == 0 || grid.Overlap * scale < DensestGrid) return;
    const double width = double(grid.ImageWidth), height = double(grid.ImageHeight);
    const double ix0 = std::max(0.0, FView.ImageX(0)), ix1 = std::min(width, FView.ImageX(FView.ViewWidth()));
    const double iy0 = std::max(0.0, FView.ImageY(0)), iy1 = std::min(height, FView.ImageY(FView.ViewHeight()));
    const double sx0 = FView.ScreenX(ix0), sx1 = FView.ScreenX(ix1);
    const double sy0 = FView.ScreenY(iy0), sy1 = FView.ScreenY(iy1);
    // The screen pixel of a side: the first a file's start covers, the
    // last before its end.
    auto place = [](double screen, bool start) { return std::round(screen) - (start ? 0 : 1) + 0.5; };
    std::vector<double> columns, rows;
    // Only the tiles whose files reach into view.
    const auto firstColumn = std::uint64_t(std::max(0.0, (ix0 - grid.Overlap) / grid.TileWidth)) + 1;
    // The search starts an overlap further left, because a file reaches past its tile. With the
    // view at 520, tiles of 256 and an overlap of 16, 504 / 256 gives tile 2, which ends at 511
    // but whose file can still be in view.
    for (std::uint64_t col = firstColumn; col <= grid.Across && double(grid.FileLeftOf(col)) <= ix1; ++col) {
        const std::uint64_t left = grid.FileLeftOf(col), end = left + grid.FileWidthOf(col);
        // A side at screen position 100 is drawn at 100.5 when a file starts there and at 99.5
        // when one ends there. Sides on the picture's edge are left out, as the border is already
        // drawn.
        if (left > 0) columns.push_back(place(FView.ScreenX(double(left)), true));
        if (end < grid.ImageWidth) columns.push_back(place(FView.ScreenX(double(end)), false));
    }
    const auto firstRow = std::uint64_t(std::max(0.0, (iy0 - grid.Overlap) / grid.TileHeight)) + 1;
    for (std::uint64_t row = firstRow; row <= grid.Down && double(grid.FileTopOf(row)) <= iy1; ++row) {
        const std::uint64_t top = grid.FileTopOf(row), end = top + grid.FileHeightOf(row);
        if (top > 0) rows.push_back(place(FView.ScreenY(double(top)), true));
        if (end < grid.ImageHeight) rows.push_back(place(FView.ScreenY(double(end)), false));
    }
    cr->save();
    cr->set_antialias(Cairo::ANTIALIAS_NONE);
    cr->set_line_width(1.0);
    // Dashes from the picture's corner, so they stay in place as it moves.
    for (const bool gap : {true, false}) {
        // The two passes fill each other's gaps. Starting one dash into the pattern, the first
        // paints the second half of a period; the other paints the first half in the grid's
        // colour.
        if (gap) {
            cr->set_dash(std::vector<double>{FileSideDash, FileSideDash}, FileSideDash);
            SetColour(cr, FileSideGapColour);
        } else {
            cr->set_dash(std::vector<double>{FileSideDash, FileSideDash}, 0.0);
            SetColour(cr, GridColour);
        }
        for (const double at : columns) {
            if (at < sx0 || at > sx1) continue;
            const double from = FView.OriginY();
            // Starts on a whole period counted from the picture's corner, at or just before the
            // view. With a dash of 4, a corner at -100 and a view from 0, that is -100 + 12 * 8 =
            // -4. Starting at sy0 would make the dashes crawl during a drag.
            cr->move_to(at, from + std::floor((sy0 - from) / (2 * FileSideDash)) * 2 * FileSideDash);
            cr->line_to(at, sy1);
        }
        for (const double at : rows) {
            if (at < sy0 || at > sy1) continue;
            const double from = FView.OriginX();
            cr->move_to(from + std::floor((sx0 - from) / (2 * FileSideDash)) * 2 * FileSideDash, at);
            cr->line_to(sx1, at);
        }
        // Stroked within the loop, since the next pass changes the dash and the colour.
        cr->stroke();
    }
    cr->restore();
}

// ------------------------------------------------------------------- events

void TViewerCanvas::on_size_allocate(Gtk::Allocation& allocation)
{
    Gtk::DrawingArea::on_size_allocate(allocation);
    FView.SetViewSize(allocation.get_width(), allocation.get_height());
    ViewMoved();
}

bool TViewerCanvas::on_scroll_event(GdkEventScroll* event)
{
    if (!FHasPicture) return false;
    double steps = 0;
    if (event->direction == GDK_SCROLL_UP)
        steps = 1;
    else if (event->direction == GDK_SCROLL_DOWN)
        steps = -1;
    else if (event->direction == GDK_SCROLL_SMOOTH) {
        // Touchpads send fractions of a step, which are collected until they make a whole one.
        // Three deltas of -0.4 add up to 1.2: one step in, with 0.2 kept for the next event.
        FScrollAmount -= event->delta_y;
        steps = std::trunc(FScrollAmount);
        FScrollAmount -= steps;
    }
    if (steps == 0) return true;
    // The pointer's position is passed along as the point to zoom about. ViewMoved follows once
    // for the whole event rather than after single steps.
    for (; steps > 0; --steps) FView.ZoomIn(event->x, event->y);
    for (; steps < 0; ++steps) FView.ZoomOut(event->x, event->y);
    ViewMoved();
    TellPointer(event->x, event->y);
    return true;
}

bool TViewerCanvas::on_button_press_event(GdkEventButton* event)
{
    if (event->button != 1 || !FHasPicture) return false;
    grab_focus();
    FDragging = true;
    FDragX = event->x;
    FDragY = event->y;
    if (auto window = get_window()) window->set_cursor(Gdk::Cursor::create(get_display(), "grabbing"));
    return true;
}

bool TViewerCanvas::on_button_release_event(GdkEventButton* event)
{
    if (event->button != 1) return false;
    // No check for a picture here: it may have been cleared during the drag, and the cursor must
    // still be reset.
    FDragging = false;
    if (auto window = get_window()) window->set_cursor();
    return true;
}

bool TViewerCanvas::on_motion_notify_event(GdkEventMotion* event)
{
    if (FDragging) {
        FView.PanBy(event->x - FDragX, event->y - FDragY);
        // The next move is measured from here. Going from 100 to 110 and then 130 pans by 10 and
        // 20; with the start left at 100 it would pan by 10 and 30.
        FDragX = event->x;
        FDragY = event->y;
        ViewMoved();
    }
    TellPointer(event->x, event->y);
    return true;
}

bool TViewerCanvas::on_leave_notify_event(GdkEventCrossing*)
{
    if (PointerMoved) PointerMoved(std::nullopt);
    return false;
}

// Reports the image pixel under a window position, or nothing when the position is outside the
// picture.
void TViewerCanvas::TellPointer(double x, double y)
{
    if (!PointerMoved) return;
    // Rounded down before the test, so that -0.3 becomes -1 and is rejected; converting it
    // directly would give column 0.
    const double imageX = std::floor(FView.ImageX(x));
    const double imageY = std::floor(FView.ImageY(y));
    if (!FHasPicture || imageX < 0 || imageY < 0 || imageX >= double(FView.ImageWidth()) ||
        imageY >= double(FView.ImageHeight())) {
        PointerMoved(std::nullopt);
        return;
    }
    PointerMoved(std::pair{std::uint64_t(imageX), std::uint64_t(imageY)});
}
