#pragma once

#include "viewer/viewer_geometry.hpp"
#include "viewer/viewer_reader.hpp"
#include "tiles/tile_grid.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <gtkmm.h>
#include <optional>
#include <utility>
#include <vector>

// Draws a picture from the pieces its reader hands over: the sampled
// overviews under everything, then the areas read for the view, newest on
// top, each as far as its rows have arrived; then the tile grid with the
// tiles' names. Zooms with the wheel (about the pointer) and pans by
// dragging; tells its owner when the view changed and which pixel is under
// the pointer.
class TViewerCanvas : public Gtk::DrawingArea {
public:
    // Areas read for the view that are kept to draw while the next one
    // arrives; each holds about a screenful.
    static constexpr std::size_t KeptAreas = 2;

    TViewerCanvas();

    // A new picture of width x height pixels, of which the file holds the
    // first `rowsInFile` rows; fitted, nothing read yet.
    // `transparent`: the pieces carry alpha (0xAARRGGBB, premultiplied),
    // drawn over a checkerboard.
    void SetPicture(std::uint64_t width, std::uint64_t height, std::uint64_t rowsInFile, bool transparent = false);
    // No picture: nothing drawn, all pieces dropped.
    void Clear();
    bool HasPicture() const { return FHasPicture; }
    // An area asked of the reader as request `request`: its pieces go there.
    void BeginArea(std::uint64_t request, const TSampleArea& area);
    // True when a complete area read at the same step covers `area`.
    bool Covers(const TSampleArea& area) const;
    void AddPiece(const TViewPiece& piece);
    // The tile grid to draw, or none.
    void SetGrid(std::optional<TTileGrid> grid);

    TViewGeometry& View() { return FView; }
    const TViewGeometry& View() const { return FView; }
    // After a change of the view made from outside (buttons, keys).
    void ViewMoved();

    // Called after every change of the view.
    std::function<void()> ViewChanged;
    // Called with the image pixel under the pointer, or nothing when the
    // pointer is off the picture.
    std::function<void(std::optional<std::pair<std::uint64_t, std::uint64_t>>)> PointerMoved;

    // The grid's colour, drawn one screen pixel wide on tile borders.
    static constexpr std::uint32_t GridColour = 0xFFD700;
    // With an overlap, each tile file's sides (margins included) inside the
    // picture: dashes of GridColour and of FileSideGapColour in turn,
    // FileSideDash screen pixels each, on the file's outermost pixels.
    static constexpr std::uint32_t FileSideGapColour = 0x000000;
    static constexpr double FileSideDash = 4.0;

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    bool on_scroll_event(GdkEventScroll* event) override;
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_leave_notify_event(GdkEventCrossing* event) override;

private:
    // The samples of one request, as far as they have arrived.
    struct TPatch {
        std::uint64_t Request = 0;
        TSampleArea Area;
        Cairo::RefPtr<Cairo::ImageSurface> Surface;
        std::uint64_t RowsDone = 0;  // rows from the top that have arrived
        double SampleWidth = 1, SampleHeight = 1;  // image pixels a sample stands for
        bool Complete() const { return RowsDone == Area.Rows; }
    };
    TPatch MakePatch(std::uint64_t request, const TSampleArea& area, double sampleWidth, double sampleHeight) const;
    TPatch* FindPatch(std::uint64_t request);
    void DrawPatch(const Cairo::RefPtr<Cairo::Context>& cr, const TPatch& patch) const;
    void DrawMissingRows(const Cairo::RefPtr<Cairo::Context>& cr) const;
    void DrawCheckerboard(const Cairo::RefPtr<Cairo::Context>& cr) const;
    void DrawGrid(const Cairo::RefPtr<Cairo::Context>& cr);
    void DrawFileSides(const Cairo::RefPtr<Cairo::Context>& cr);
    void TellPointer(double x, double y);

    TViewGeometry FView;
    bool FHasPicture = false;
    bool FTransparent = false;
    mutable Cairo::RefPtr<Cairo::ImageSurface> FChecker;  // one square of the checkerboard's pattern, made once
    std::uint64_t FRowsInFile = 0;
    std::vector<TPatch> FOverviews;  // coarse first
    std::deque<TPatch> FAreas;       // oldest first
    std::optional<TTileGrid> FGrid;
    bool FDragging = false;
    double FDragX = 0, FDragY = 0;
    double FScrollAmount = 0;  // smooth scrolling, until a whole step
};
