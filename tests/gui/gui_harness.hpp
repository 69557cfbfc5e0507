#pragma once

#include "app/form1.hpp"
#include "app/viewer_window.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <gtkmm.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Lets GTK handle what is pending, then keeps doing so for `milliseconds`.
void Pump(int milliseconds = 0);
// Pumps events until `condition` holds or `timeoutMs` passed; returns it.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 3000);

// Runs `action` once, at the first moment the window handles its events
// while `condition` holds (so inside a running operation, between blocks).
void WhenTrue(std::function<bool()> condition, std::function<void()> action);

// Sends a key press and release to whatever has the focus in `window`, as
// the X server would: `keyval` is what the layout made of the key with the
// modifiers in `state`, `baseKeyval` names the key itself (0: the same).
void SendKey(Gtk::Window& window, guint keyval, guint state = 0, guint baseKeyval = 0);
// Gives `window` the keyboard focus of the display, as a window manager
// would when the user clicks it (there is none on the virtual screen).
void ActivateWindow(Gtk::Window& window);
// Tells `widget` it lost the keyboard focus (runs its focus-out handlers).
void SendFocusOut(Gtk::Widget& widget);

// Where `widget` sits in `window`'s client area, and its size.
Gdk::Rectangle PlaceIn(Gtk::Widget& widget, Gtk::Window& window);
// The colour of one pixel of the window as drawn, "RRGGBB".
std::string PixelColour(Gtk::Window& window, int x, int y);

// A main window shown on the virtual screen, with its message boxes, error
// reports and file dialogs injected: nothing blocks, everything is recorded.
class TFormFixture {
public:
    TFormFixture();
    ~TFormFixture();

    TForm1& Form() { return *FForm; }

    // What the message boxes said, with the status text at that moment.
    struct TShownMessage {
        std::string Text;
        std::string StatusAtThatTime;
    };
    std::vector<TShownMessage> Messages;
    std::vector<std::string> ErrorReports;
    // The questions asked before quitting mid-run (question, then what stays
    // and goes), and the answers to give: true stops and quits. Without an
    // answer left, the operation is stopped.
    std::vector<std::pair<std::string, std::string>> QuitQuestions;
    std::deque<bool> QuitAnswers;
    // The questions about outputs edited since they were written, and the
    // answers to give; without an answer left, Cancel.
    struct TEditedQuestion {
        std::string Question;
        std::string Names;
        bool OfferKeep = false;
        bool Busy = false;  // the window's state while it asked
    };
    std::vector<TEditedQuestion> EditedQuestions;
    std::deque<TForm1::TEditedChoice> EditedAnswers;
    // Runs while a message box would be open (e.g. to look at the busy state).
    std::function<void(const std::string&)> OnMessage;

    // The answers the KRO and tile dialogs give next (nothing = cancel).
    std::deque<std::optional<std::vector<std::string>>> KroChoices;
    std::deque<std::optional<std::vector<std::string>>> TileChoices;
    // The answers the output folder dialog gives next, with the titles it
    // was shown with.
    std::deque<std::optional<std::vector<std::string>>> FolderChoices;
    std::vector<std::string> FolderTitles;
    // The answers "Colour profile"'s "File..." dialog gives next.
    std::deque<std::optional<std::vector<std::string>>> ProfileChoices;
    // The addresses the window asked the desktop to open in a browser.
    std::vector<std::string> OpenedUris;

    // Chooses `path` with "..." (the dialog answers with it).
    void ChooseKro(const std::string& path);
    std::vector<std::string> MessageTexts() const;

private:
    std::unique_ptr<TForm1> FForm;
};

// A main window whose viewer the tests open and look at.
class TViewerFixture : public TFormFixture {
public:
    // Chooses `path` with "..." and presses "View"; returns once the viewer
    // has read everything in view (false when it did not in time).
    bool OpenViewer(const std::string& path);
    TViewerWindow& Viewer() { return *Form().Viewer; }
    // Pumps events until the viewer has read everything in view.
    bool WaitUntilRead(int timeoutMs = 20000);
    // The colour drawn at point (x, y) of the viewer's picture area, and at
    // the middle of image pixel (x, y) as it is shown now.
    std::string CanvasColour(double x, double y);
    std::string PictureColour(double imageX, double imageY);
    // The pointer moved to, or the wheel turned at, point (x, y) of the
    // picture area.
    void MovePointer(double x, double y);
    void TurnWheel(double x, double y, GdkScrollDirection direction);
};

