/*
 * Runs the real main window and viewer inside the test process and plays the user's part. Input is
 * built as GDK events and handed straight to GTK, after which the default main context is pumped
 * so that handlers and redraws run before the caller looks at the result. The form fixture
 * replaces the window's message, question and file dialogs with functions that record what was
 * asked and take the next answer from a queue. Answers must therefore be queued before the action
 * that needs them; an empty queue gives a fixed default. The viewer fixture builds on this to open
 * an image, wait for its pieces and read colours off the screen.
 */
#include "gui_harness.hpp"

#include <chrono>
#include <cmath>
#include <thread>

// Handles events until the time is up, with at least one pass, so 0 drains what is pending and
// returns without sleeping. The deadline is looked at only between passes: a long run started by a
// click finishes even if it takes longer than the time given.
void Pump(int milliseconds)
{
    auto context = Glib::MainContext::get_default();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    do {
        while (context->pending()) context->iteration(false);
        // The sleep lets timers and other threads make progress without spinning the processor.
        if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
}

// The condition is tested before any pumping, so one that already holds returns at once. It is
// also tested again after the last pump, before the timeout is reported.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Pump(10);
    }
    return true;
}

// Polls from a 1 ms timer, so it fires only while something handles events, such as a run that
// pumps between its blocks. Returning true keeps the timer and false removes it, so the action
// happens once. Whatever the two functions capture by reference must live until then.
void WhenTrue(std::function<bool()> condition, std::function<void()> action)
{
    Glib::signal_timeout().connect(
        [condition, action] {
            if (!condition()) return true;
            action();
            return false;
        },
        1);
}

void SendKey(Gtk::Window& window, guint keyval, guint state, guint baseKeyval)
{
    GdkKeymap* keymap = gdk_keymap_get_for_display(window.get_display()->gobj());
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    // The hardware key code comes from baseKeyval when one is given, while the event still carries
    // keyval. This suits a symbol that shares its key with another. If the keymap has no entry,
    // the code stays 0.
    if (gdk_keymap_get_entries_for_keyval(keymap, baseKeyval ? baseKeyval : keyval, &keys, &count) && count > 0)
        keycode = guint16(keys[0].keycode);
    g_free(keys);

    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = state;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        event->key.group = 0;
        // An event made by hand has no device, so the seat's keyboard is attached for handlers
        // that ask where the key came from.
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(window.get_display()->gobj())));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    Pump();
}

// No window manager runs on the virtual screen to give the window the focus, so a focus-in event
// is sent in its place. The window must have been shown, since its GDK window is used.
void ActivateWindow(Gtk::Window& window)
{
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = TRUE;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(window.get_display()->gobj())));
    gtk_main_do_event(event);
    gdk_event_free(event);
    Pump();
}

void SendFocusOut(Gtk::Widget& widget)
{
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(widget.get_toplevel()->get_window()->gobj()));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = FALSE;
    // Sent to the widget itself and not through the window, so the widget sees the focus leave
    // while the window's own record of its focus widget is not moved elsewhere.
    gtk_widget_send_focus_change(widget.gobj(), event);
    gdk_event_free(event);
    Pump();
}

Gdk::Rectangle PlaceIn(Gtk::Widget& widget, Gtk::Window& window)
{
    int x = 0, y = 0;
    widget.translate_coordinates(window, 0, 0, x, y);
    return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
}

std::string PixelColour(Gtk::Window& window, int x, int y)
{
    auto pixbuf = Gdk::Pixbuf::create(window.get_window(), x, y, 1, 1);
    const guint8* p = pixbuf->get_pixels();
    // Six hex digits and the closing zero need 7 bytes. Bytes 240, 240, 240 become "F0F0F0", in
    // capitals, so expected colours must be written that way.
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", p[0], p[1], p[2]);
    return text;
}

// All the hooks are in place before the form is shown, so no real dialog can open and block a
// test.
TFormFixture::TFormFixture() : FForm(std::make_unique<TForm1>())
{
    TForm1& form = *FForm;
    form.MessageBox = [this](const std::string& text) {
        // The status text is stored as it stood when the message appeared, before OnMessage can
        // change anything.
        Messages.push_back({text, FForm->StatusText()});
        if (OnMessage) OnMessage(text);
    };
    form.ErrorReport = [this](const std::string& text) {
        ErrorReports.push_back(text);
        return true;
    };
    form.QuitQuestion = [this](const std::string& question, const std::string& details) {
        QuitQuestions.push_back({question, details});
        // Without a queued answer the quit question is answered yes, so closing the window during
        // a run stops it.
        if (QuitAnswers.empty()) return true;
        const bool stop = QuitAnswers.front();
        QuitAnswers.pop_front();
        return stop;
    };
    form.EditedQuestion = [this](const std::string& question, const std::string& names, bool offerKeep) {
        EditedQuestions.push_back({question, names, offerKeep, FForm->IsBusy()});
        // The default is to cancel; a test that wants files replaced has to queue that choice
        // first.
        if (EditedAnswers.empty()) return TForm1::TEditedChoice::Cancel;
        const TForm1::TEditedChoice answer = EditedAnswers.front();
        EditedAnswers.pop_front();
        return answer;
    };
    form.ShowUri = [this](const std::string& uri, std::string&) {
        OpenedUris.push_back(uri);
        return true;
    };
    auto answer = [](std::deque<std::optional<std::vector<std::string>>>& queue) {
        // The queue is captured by reference, so answers added after this constructor are still
        // found. It is a member of the fixture, which also owns the form. An empty queue acts like
        // a cancelled dialog.
        return [&queue](const TOpenDialog&) -> std::optional<std::vector<std::string>> {
            if (queue.empty()) return std::nullopt;
            auto next = queue.front();
            queue.pop_front();
            return next;
        };
    };
    form.OpenDialog1.Chooser = answer(KroChoices);
    form.OpenDialog2.Chooser = answer(TileChoices);
    form.ProfileDialog.Chooser = answer(ProfileChoices);
    form.FolderDialog.Chooser = [this, folders = answer(FolderChoices)](const TOpenDialog& dialog) {
        FolderTitles.push_back(dialog.Title);
        return folders(dialog);
    };
    form.show();
    // ActivateWindow needs the GDK window, so the form has to be mapped before the focus event is
    // sent.
    PumpUntil([&] { return form.get_mapped() && form.ClientHeight() == 224; });
    Pump(50);
    ActivateWindow(form);
}

TFormFixture::~TFormFixture()
{
    // Events still queued are handled while the form exists, not after it is destroyed.
    FForm->hide();
    Pump();
}

void TFormFixture::ChooseKro(const std::string& path)
{
    // Queued before the click, because the chooser takes its answer from here when the button
    // opens the dialog.
    KroChoices.push_back(std::vector<std::string>{path});
    FForm->SpeedButton1.clicked();
    Pump();
}

std::vector<std::string> TFormFixture::MessageTexts() const
{
    std::vector<std::string> texts;
    for (const auto& message : Messages) texts.push_back(message.Text);
    return texts;
}

bool TViewerFixture::OpenViewer(const std::string& path)
{
    ChooseKro(path);
    Form().BtnView.clicked();
    // Viewer() may be used only once the window exists, so a viewer that was not opened is
    // reported before the waits.
    if (!Form().Viewer) return false;
    if (!PumpUntil([&] { return Viewer().get_mapped(); })) return false;
    return WaitUntilRead();
}

bool TViewerFixture::WaitUntilRead(int timeoutMs)
{
    // The view is asked for a moment after it moved; then its pieces come.
    Pump(60);
    const bool read = PumpUntil([&] { return !Viewer().Reading(); }, timeoutMs);
    Pump(60);
    return read;
}

std::string TViewerFixture::CanvasColour(double x, double y)
{
    const Gdk::Rectangle canvas = PlaceIn(Viewer().Canvas, Viewer());
    // floor keeps a fraction just left of or above the canvas outside it: -0.5 becomes -1, where a
    // plain cast would give 0.
    return PixelColour(Viewer(), canvas.get_x() + int(std::floor(x)), canvas.get_y() + int(std::floor(y)));
}

std::string TViewerFixture::PictureColour(double imageX, double imageY)
{
    const TViewGeometry& view = Viewer().Canvas.View();
    // Half a pixel is added to aim at the centre: image pixel 3 spans 3 to 4, so 3.5 is looked up,
    // away from edges shared with its neighbours.
    return CanvasColour(view.ScreenX(imageX + 0.5), view.ScreenY(imageY + 0.5));
}

namespace {

// Takes over the event and frees it, so callers must not touch it afterwards.
void SendToCanvas(TViewerWindow& viewer, GdkEvent* event)
{
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(viewer.get_display()->gobj())));
    gtk_main_do_event(event);
    gdk_event_free(event);
    Pump();
}

} // namespace

void TViewerFixture::MovePointer(double x, double y)
{
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(Viewer().Canvas.get_window()->gobj()));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = x;
    event->motion.y = y;
    SendToCanvas(Viewer(), event);
}

void TViewerFixture::TurnWheel(double x, double y, GdkScrollDirection direction)
{
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(Viewer().Canvas.get_window()->gobj()));
    event->scroll.send_event = TRUE;
    event->scroll.time = GDK_CURRENT_TIME;
    event->scroll.x = x;
    event->scroll.y = y;
    // Only the direction is filled in and the deltas stay 0, so this suits the stepwise
    // directions, not smooth scrolling.
    event->scroll.direction = direction;
    SendToCanvas(Viewer(), event);
}
