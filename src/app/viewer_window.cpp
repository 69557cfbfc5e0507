/*
 * Ties the canvas, the buttons, the keys and the status line to a reader that works on its own
 * thread. A change of the view starts a short timer; when it ends, the visible area is asked of
 * the reader unless the canvas already covers it. Finished pieces come back through the
 * dispatcher, so the canvas and labels are touched on the window's thread alone. Opening, failing
 * and hiding go through the same release step, which stops the reader before the state of the old
 * picture is cleared. The grid and tile count are worked out anew from the typed texts and the
 * picture's header.
 */
#include "app/viewer_window.hpp"

#include "core/shared_ops.hpp"
#include "input_factory/open_image_source.hpp"
#include "tiles/tile_overlap.hpp"
#include "tiles/tile_size.hpp"

#include <cstring>
#include <gdk/gdkkeysyms.h>

namespace {

// Screen pixels an arrow key moves the picture.
constexpr double ArrowStep = 64.0;
// Moves of the view closer together than this are read as one.
constexpr unsigned AskDelayMs = 40;

// Cuts after the last slash: "/scans/a.tif" gives "a.tif". A path without a slash comes back
// whole, and one that ends in a slash gives an empty name.
std::string FileNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

TViewerWindow::TViewerWindow()
    : BtnFit("Fit"), BtnOneToOne("1:1"), BtnZoomOut("-"), BtnZoomIn("+"), cbGrid("Grid")
{
    set_title("Tessaran viewer");
    set_default_size(720, 540);
    BuildControls();
    FDispatcher.connect([this] { TakeResults(); });
    Canvas.ViewChanged = [this] { OnViewChanged(); };
    Canvas.PointerMoved = [this](auto pixel) { OnPointer(pixel); };
    // With false the handler runs before the window's own key handling, so an arrow key pans the
    // picture and does not move the focus between widgets.
    signal_key_press_event().connect([this](GdkEventKey* key) { return ViewerKeyDown(*key); }, false);
    signal_hide().connect([this] { Release(); });
}

TViewerWindow::~TViewerWindow()
{
    // The timer's callback holds a pointer to this window, so it is cut off before the members it
    // uses are destroyed.
    FAskLater.disconnect();
    FReader.reset();
}

void TViewerWindow::BuildControls()
{
    auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    auto* tools = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    tools->set_border_width(4);
    const std::pair<Gtk::Button*, const char*> buttons[] = {
        {&BtnFit, "The whole picture (F)"},
        {&BtnOneToOne, "One screen pixel for each pixel of the picture (1)"},
        {&BtnZoomOut, "Zoom out (-, or the mouse wheel)"},
        {&BtnZoomIn, "Zoom in (+, or the mouse wheel)"},
    };
    for (auto [button, tip] : buttons) {
        button->set_tooltip_text(tip);
        // Without the focus a clicked button does not take later key presses, such as Space, for
        // itself.
        button->set_can_focus(false);
        tools->pack_start(*button, Gtk::PACK_SHRINK);
    }
    // Ticked before the toggled handler is connected below, so building the window does not run
    // ShowGrid.
    cbGrid.set_active(true);
    cbGrid.set_can_focus(false);
    cbGrid.set_tooltip_text("The tiles that \"Tile\" writes with the Split image size (G)");
    tools->pack_start(cbGrid, Gtk::PACK_SHRINK, 8);
    BtnFit.signal_clicked().connect([this] { FitClick(); });
    BtnOneToOne.signal_clicked().connect([this] { OneToOneClick(); });
    BtnZoomOut.signal_clicked().connect([this] { ZoomOutClick(); });
    BtnZoomIn.signal_clicked().connect([this] { ZoomInClick(); });
    cbGrid.signal_toggled().connect([this] { ShowGrid(); });
    root->pack_start(*tools, Gtk::PACK_SHRINK);

    Canvas.set_can_focus(true);
    Canvas.set_size_request(160, 120);
    root->pack_start(Canvas, Gtk::PACK_EXPAND_WIDGET);

    auto* status = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    status->set_border_width(3);
    for (Gtk::Label* label : {&lblPointer, &lblState}) {
        label->set_xalign(0.0);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        status->pack_start(*label, Gtk::PACK_EXPAND_WIDGET);
    }
    // A failure's text can be long: the tooltip shows it whole.
    lblState.property_label().signal_changed().connect([this] { lblState.set_tooltip_text(lblState.get_text()); });
    lblPointer.set_width_chars(34);
    status->pack_start(lblTiles, Gtk::PACK_SHRINK);
    lblZoom.set_width_chars(8);
    lblZoom.set_xalign(1.0);
    status->pack_start(lblZoom, Gtk::PACK_SHRINK);
    root->pack_end(*status, Gtk::PACK_SHRINK);
    add(*root);
    root->show_all();
}

// ------------------------------------------------------------ the picture

void TViewerWindow::Open(const std::string& path, const TKroHeader& header, bool keepAlpha)
{
    // Must come before the fields are filled, because Release empties FPath and the texts. It also
    // stops the reader of the previous picture, so its pieces cannot land in the new one.
    Release();
    FPath = path;
    FHeader = header;
    FKeepAlpha = keepAlpha;
    // A KRO file's rows are told by its size; any other kind's by its own
    // source, which knows how its rows are stored.
    std::uint64_t rowsInFile = header.Height;
    std::string kind = "KRO";
    // Only a picture with a fourth sample is drawn with alpha (a RAW file
    // has none to keep).
    bool transparent = keepAlpha;
    if (std::memcmp(header.Magic, "KRO", 3) == 0) {
        const std::int64_t size = GetFileSizeOf(path);
        FCutText = KroMissingRowsText(header, size);
        rowsInFile = KroRowsInFile(header, size);
    } else {
        try {
            // Opened just to ask these questions: the source is gone at the end of the try block,
            // and the reader is given the path and opens the picture by itself.
            const std::unique_ptr<TImageSource> source = OpenImageSource(path, keepAlpha);
            FCutText = source->ShortFileText();
            rowsInFile = source->RowsInFile();
            kind = source->Kind();
            transparent = source->Shape().Channels > RawChannels;
        } catch (const std::exception& error) {
            // Releases a second time, so after a failure Path() is empty again and the reason
            // stands in the status line.
            ShowNothing(error.what());
            return;
        }
    }
    // The kind beside the name: "scan.tif" may be a TIFF or a BigTIFF.
    set_title(FileNameOf(path) + " (" + kind + ") - Tessaran viewer");
    // The callback may run on the reader's thread, so it does no more than emit. TakeResults runs
    // from the event loop, after this function has returned, so SetPicture below comes before the
    // first piece is added.
    FReader = std::make_unique<TViewerReader>(path, header, [this] { FDispatcher.emit(); }, transparent);
    // Set before any area has been asked for; the first results with Idle set turn it off.
    FReading = true;
    Canvas.SetPicture(header.Width, header.Height, rowsInFile, transparent);
    // Needs both FHeader and the canvas's picture, so it follows SetPicture.
    ShowGrid();
    ShowState();
}

void TViewerWindow::ShowNothing(const std::string& why)
{
    Release();
    set_title("Tessaran viewer");
    // Set after Release, which would wipe it.
    FError = why;
    ShowState();
}

// Can be called when nothing is open, and again after itself. The tile texts, FHeader and
// FKeepAlpha keep their values, so code that uses FHeader must check first that there is a
// picture, as ShowGrid does.
void TViewerWindow::Release()
{
    FAskLater.disconnect();
    FReader.reset();
    Canvas.Clear();
    FPath.clear();
    FCutText.clear();
    FError.clear();
    FReading = false;
    FPointer.reset();
    for (Gtk::Label* label : {&lblPointer, &lblState, &lblTiles, &lblZoom}) label->set_text("");
}

void TViewerWindow::TakeResults()
{
    // A signal sent before Release may still be delivered after it, when there is no reader left
    // to ask.
    if (!FReader) return;
    TViewerReader::TResults results = FReader->Take();
    for (const TViewPiece& piece : results.Pieces) Canvas.AddPiece(piece);
    if (results.Pixel) ShowPixel(*results.Pixel);
    // An error stays until the next Release; later results without one do not erase it.
    if (!results.Error.empty()) FError = results.Error;
    FReading = !results.Idle;
    ShowState();
}

void TViewerWindow::OnViewChanged()
{
    if (!Canvas.HasPicture()) return;
    lblZoom.set_text(Canvas.View().ZoomText());
    // A running timer is left alone, not restarted, so a long drag still gets its areas. Moves at
    // 0, 15 and 30 ms lead to one request at about 40 ms, for the view as it is then; a move at 50
    // ms starts the next wait.
    if (!FAskLater.connected())
        FAskLater = Glib::signal_timeout().connect(
            [this] {
                AskForView();
                return false;
            },
            AskDelayMs);
    ShowState();
}

void TViewerWindow::AskForView()
{
    // While its callback runs the timer still counts as connected, and Reading() looks at that.
    // Without this line ShowState below would say "Reading..." even when nothing was asked.
    FAskLater.disconnect();
    const TSampleArea area = Canvas.View().VisibleSamples();
    // After an error nothing more is asked until a picture is opened anew. An empty area, or one
    // already covered, needs no request either.
    if (FReader && FError.empty() && area.Samples() > 0 && !Canvas.Covers(area)) {
        Canvas.BeginArea(FReader->RequestArea(area), area);
        FReading = true;
    }
    ShowState();
}

// An error hides everything else. Otherwise the text on a cut file comes first, joined to
// "Reading..." by "; " when both apply.
void TViewerWindow::ShowState()
{
    std::string text = FError;
    if (text.empty()) {
        text = FCutText;
        if (Reading()) text += std::string(text.empty() ? "" : "; ") + "Reading...";
    }
    lblState.set_text(text);
}

// ---------------------------------------------------------- pointer, grid

void TViewerWindow::OnPointer(std::optional<std::pair<std::uint64_t, std::uint64_t>> pixel)
{
    // Kept so that ShowPixel can tell whether samples that arrive later still belong to the pixel
    // under the pointer.
    FPointer = pixel;
    if (!pixel || !FReader) {
        lblPointer.set_text("");
        return;
    }
    // The position at once, the samples when they have been read.
    lblPointer.set_text("x " + std::to_string(pixel->first) + "  y " + std::to_string(pixel->second));
    FReader->RequestPixel(pixel->first, pixel->second);
}

void TViewerWindow::ShowPixel(const TPixelValues& pixel)
{
    if (!FPointer || FPointer->first != pixel.X || FPointer->second != pixel.Y) return;  // moved on since
    std::string text = "x " + std::to_string(pixel.X) + "  y " + std::to_string(pixel.Y) + "   ";
    if (pixel.InFile)
        text += "R " + std::to_string(pixel.Red) + "  G " + std::to_string(pixel.Green) + "  B " +
                std::to_string(pixel.Blue) + (pixel.HasAlpha ? "  A " + std::to_string(pixel.Alpha) : std::string());
    else
        text += "not in the file";
    lblPointer.set_text(text);
}

void TViewerWindow::SetTileSize(const std::string& widthText, const std::string& heightText,
                                const std::string& overlapText)
{
    FTileWidthText = widthText;
    FTileHeightText = heightText;
    FOverlapText = overlapText;
    ShowGrid();
}

// Each way out sets both the grid and the label, so neither keeps a value from earlier texts or an
// earlier picture. A grid of 3 across and 2 down with an overlap of 16 reads "6 tiles (3 x 2),
// overlap 16".
void TViewerWindow::ShowGrid()
{
    if (!Canvas.HasPicture()) {
        Canvas.SetGrid(std::nullopt);
        lblTiles.set_text("");
        return;
    }
    // The tiler's own check and grid, so the lines are where "Tile" cuts.
    const TTileSizeCheck size = CheckTileSize(FTileWidthText, FTileHeightText);
    if (!size.Ok()) {
        Canvas.SetGrid(std::nullopt);
        lblTiles.set_text("No tiles: " + size.Message);
        return;
    }
    const TTileOverlapCheck overlap = CheckTileOverlap(StrToIntSafe(FOverlapText), size);
    if (!overlap.Ok()) {
        Canvas.SetGrid(std::nullopt);
        lblTiles.set_text("No tiles: " + overlap.Message);
        return;
    }
    const TTileGrid grid = MakeTileGrid(FHeader.Width, FHeader.Height, size.Width, size.Height, overlap.Overlap);
    lblTiles.set_text(std::to_string(grid.Count()) + (grid.Count() == 1 ? " tile (" : " tiles (") +
                      std::to_string(grid.Across) + " x " + std::to_string(grid.Down) + ")" +
                      (grid.Overlap > 0 ? ", overlap " + std::to_string(grid.Overlap) : std::string()));
    // Unticking the box takes away the lines alone; the tile count above stays.
    Canvas.SetGrid(cbGrid.get_active() ? std::optional{grid} : std::nullopt);
}

// ------------------------------------------------------------ zoom and keys

void TViewerWindow::FitClick()
{
    if (!Canvas.HasPicture()) return;
    Canvas.View().Fit();
    Canvas.ViewMoved();
}

void TViewerWindow::OneToOneClick()
{
    if (!Canvas.HasPicture()) return;
    TViewGeometry& view = Canvas.View();
    // A button has no pointer position to zoom about, so the middle of the view is used: 400, 300
    // in a view of 800 x 600.
    view.ZoomAt(1.0, view.ViewWidth() / 2.0, view.ViewHeight() / 2.0);
    Canvas.ViewMoved();
}

void TViewerWindow::ZoomInClick()
{
    if (!Canvas.HasPicture()) return;
    TViewGeometry& view = Canvas.View();
    view.ZoomIn(view.ViewWidth() / 2.0, view.ViewHeight() / 2.0);
    Canvas.ViewMoved();
}

void TViewerWindow::ZoomOutClick()
{
    if (!Canvas.HasPicture()) return;
    TViewGeometry& view = Canvas.View();
    view.ZoomOut(view.ViewWidth() / 2.0, view.ViewHeight() / 2.0);
    Canvas.ViewMoved();
}

bool TViewerWindow::ViewerKeyDown(const GdkEventKey& key)
{
    // Combinations with Ctrl or Alt are passed on. Shift is not tested, since many keyboards need
    // it for "+"; "=" counts as "+" for the same key without Shift.
    if (key.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return false;
    auto pan = [this](double dx, double dy) {
        if (!Canvas.HasPicture()) return;
        Canvas.View().PanBy(dx, dy);
        Canvas.ViewMoved();
    };
    switch (key.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        ZoomInClick();
        return true;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
        ZoomOutClick();
        return true;
    case GDK_KEY_f:
    case GDK_KEY_F:
        FitClick();
        return true;
    case GDK_KEY_1:
    case GDK_KEY_KP_1:
        OneToOneClick();
        return true;
    case GDK_KEY_g:
    case GDK_KEY_G:
        // The toggled signal calls ShowGrid, so the key and a click on the box take the same path.
        cbGrid.set_active(!cbGrid.get_active());
        return true;
    // An arrow looks that way: the picture moves the other way.
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        pan(ArrowStep, 0);
        return true;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        pan(-ArrowStep, 0);
        return true;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        pan(0, ArrowStep);
        return true;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        pan(0, -ArrowStep);
        return true;
    case GDK_KEY_Escape:
        // Hiding also runs Release through signal_hide, so Escape stops the reading and drops the
        // picture.
        hide();
        return true;
    default:
        return false;
    }
}
