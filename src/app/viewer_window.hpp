#pragma once

#include "app/viewer_canvas.hpp"
#include "viewer/viewer_reader.hpp"
#include "kro/kro_header.hpp"

#include <cstdint>
#include <gtkmm.h>
#include <memory>
#include <optional>
#include <string>

// The viewer window: the picture of a KRO file, fitted at first and then
// zoomed and panned at will, with the tile grid of the Split image fields
// over it and, in the status line, the pixel under the pointer with its
// samples, the state of reading, the tile count and the zoom. Reading runs
// on the reader's thread and reaches this window through a dispatcher, so
// neither this window nor the main window ever waits for the file, also
// while a conversion or tiling runs its own loop of events.
class TViewerWindow : public Gtk::Window {
public:
    TViewerWindow();
    ~TViewerWindow() override;

    // Shows the KRO file at `path`, whose header was accepted: the whole
    // picture fitted, a coarse overview at once, then finer. With
    // `keepAlpha` its fourth sample is its transparency, shown over a
    // checkerboard.
    void Open(const std::string& path, const TKroHeader& header, bool keepAlpha = false);
    // Shows no picture; the status line says `why`.
    void ShowNothing(const std::string& why);
    // The tile size and overlap as typed in the Split image fields; the
    // grid and the tile count follow them.
    void SetTileSize(const std::string& widthText, const std::string& heightText,
                     const std::string& overlapText = "0");

    // The file shown ("" when none).
    const std::string& Path() const { return FPath; }
    bool KeepsAlpha() const { return FKeepAlpha; }
    // True until everything asked of the reader has arrived.
    bool Reading() const { return FReading || FAskLater.connected(); }
    // Bytes of the file read for this picture so far.
    std::uint64_t BytesRead() const { return FReader ? FReader->BytesRead() : 0; }

    void FitClick();
    void OneToOneClick();
    void ZoomInClick();
    void ZoomOutClick();
    // The window's keys: + and -, F, 1, G, the arrows, Escape. True when used.
    bool ViewerKeyDown(const GdkEventKey& key);

    TViewerCanvas Canvas;
    Gtk::Button BtnFit, BtnOneToOne, BtnZoomOut, BtnZoomIn;
    Gtk::CheckButton cbGrid;
    // The status line: pixel under the pointer, state of reading, tiles, zoom.
    Gtk::Label lblPointer, lblState, lblTiles, lblZoom;

private:
    void BuildControls();
    // Takes what the reader finished (on this window's thread).
    void TakeResults();
    // Asks the reader for what the view shows, unless it is already there.
    void AskForView();
    void OnViewChanged();
    void OnPointer(std::optional<std::pair<std::uint64_t, std::uint64_t>> pixel);
    void ShowPixel(const TPixelValues& pixel);
    void ShowGrid();
    void ShowState();
    // Stops reading and drops the picture (the window closed or another file).
    void Release();

    std::string FPath;
    bool FKeepAlpha = false;
    TKroHeader FHeader{};
    std::string FTileWidthText = "10000", FTileHeightText = "10000", FOverlapText = "0";
    std::string FCutText;  // what a file cut short lacks
    std::string FError;    // why reading stopped
    bool FReading = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> FPointer;
    sigc::connection FAskLater;
    Glib::Dispatcher FDispatcher;
    // After the dispatcher: the reader's thread is stopped before it goes.
    std::unique_ptr<TViewerReader> FReader;
};
