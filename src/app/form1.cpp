#include "app/form1.hpp"

#include "app/gui_icon.hpp"
#include "app/viewer_window.hpp"
#include "output/image_output.hpp"

#include <algorithm>
#include <exception>

namespace {

constexpr int ClientWidth = 335;
constexpr int FullHeight = 440;
constexpr int CompactHeight = 224;
constexpr int LayoutSwitchHeight = 300;

void MakePanelTitle(TPanel& panel, Gtk::Label& title, int width)
{
    SetStyleName(title, "tessaran-panel-title");
    title.set_justify(Gtk::JUSTIFY_CENTER);
    // A label draws no background of its own; an event box around it does.
    auto* box = Gtk::manage(new Gtk::EventBox);
    SetStyleName(*box, "tessaran-panel-title");
    box->add(title);
    panel.Put(*box, 0, 0, width, 17);
}

void MakeCentredLabel(TPanel& panel, Gtk::Label& label, int x, int y, int width)
{
    label.set_justify(Gtk::JUSTIFY_CENTER);
    label.set_xalign(0.5);
    panel.Put(label, x, y, width, 16);
}

void MakeNumericField(TPanel& panel, Gtk::Entry& field, const char* text, int x, int y)
{
    field.set_text(text);
    field.set_alignment(Gtk::ALIGN_END);
    field.set_width_chars(1);
    field.set_has_frame(true);
    panel.Put(field, x, y, 49, 21);
}

} // namespace

TForm1::TForm1()
    : Label1("Input file"),
      SpeedButton1("..."),
      Label2("Info"),
      lbl5("File size :"),
      lbl3("Width :"),
      lbl6("Height :"),
      lbl13("Bits :"),
      lblSize(std::string(17, ' ')),
      lblWidth(std::string(17, ' ')),
      lblHeight(std::string(17, ' ')),
      lblBits(std::string(17, ' ')),
      BtnView("View"),
      Button1("Kro --> Raw"),
      Button2("About"),
      Button3("Advanced"),
      Label3("Split image"),
      Label5("Tile dimension (pixel)"),
      Label6("Width"),
      Label7("Height"),
      lblOverlap("Overlap"),
      DividerBevel1("Export as", 26, 4),
      rb1("Raw"),
      rb2("Psd"),
      BtnTile("Tile"),
      Label4("Merge tiles"),
      Label8("Num of images"),
      Label9("X"),
      Label10("Y"),
      DividerBevel2("Save as", 26, 4),
      BtnMerge("Merge"),
      BtnStop("Stop"),
      BtnOpenPage("Open page"),
      FInBuf(AllocateBlockBuffer(BlockBufferSize)),
      FOutBuf(AllocateBlockBuffer(BlockBufferSize))
{
    InstallTessaranStyle();
    set_title("Tessaran 1.0.0");
    set_icon(TessaranIcon(64));
    set_resizable(true);
    set_default_size(ClientWidth, FullHeight);
    get_style_context()->add_class("tessaran-form");

    OpenDialog1.Title = "Choose a picture";
    // Every picture Tessaran reads; a RAW file is known by its name's size.
    OpenDialog1.Filters = {{"Pictures (KRO, TIFF, PSD/PSB, RAW)",
                            {"*.[kK][rR][oO]", "*.[tT][iI][fF]", "*.[tT][iI][fF][fF]", "*.[pP][sS][dD]",
                             "*.[pP][sS][bB]", "*.[rR][aA][wW]"}}};
    OpenDialog2.Title = "Choose the tiles to merge";
    // Any letter case; Photoshop tiles are PSD or, when large, PSB files,
    // and tiles an editor saved as TIFF are .tif or .tiff. The last filter,
    // shown first, lets the tiles of any tiling be chosen together, mixed.
    OpenDialog2.Filters = {{"Raw Images", {"*.[rR][aA][wW]"}},
                           {"Photoshop Images", {"*.[pP][sS][dDbB]"}},
                           {"TIFF Images", {"*.[tT][iI][fF]", "*.[tT][iI][fF][fF]"}},
                           {"Tiles (RAW, PSD/PSB, TIFF)",
                            {"*.[rR][aA][wW]", "*.[pP][sS][dDbB]", "*.[tT][iI][fF]", "*.[tT][iI][fF][fF]"}}};
    OpenDialog2.ShownFilter = 3;
    OpenDialog2.MultiSelect = true;
    OpenDialog2.AddToRecent = false;

    BuildControls();
    SetTabOrder();

    signal_realize().connect([this] { ApplyBorderIcons(); });
    signal_delete_event().connect(sigc::mem_fun(*this, &TForm1::OnCloseRequest), false);
    // Before the focused control sees the key, so the shortcuts work in the
    // numeric fields too.
    signal_key_press_event().connect([this](GdkEventKey* key) { return FormKeyDown(*key); }, false);
    AcceptDroppedFiles();

    Form2 = std::make_unique<TForm2>(*this);
    FormCreate();
}

TForm1::~TForm1() = default;

// ---------------------------------------------------------- controls and layout

void TForm1::BuildControls()
{
    add(FRoot);
    FRoot.pack_start(FClient, Gtk::PACK_EXPAND_WIDGET);

    FClient.put(Label1, 20, 16);
    Edit1.set_editable(false);
    SetStyleName(Edit1, "tessaran-readonly");
    Edit1.set_size_request(280, 23);
    FClient.put(Edit1, 16, 32);
    SpeedButton1.set_size_request(23, 22);
    SpeedButton1.set_can_focus(false);
    FClient.put(SpeedButton1, 298, 31);

    BuildInfoPanel();
    for (auto [button, y] : {std::pair{&Button1, 64}, {&Button2, 111}, {&Button3, 159}}) {
        button->set_size_request(85, 25);
        FClient.put(*button, 236, y);
    }
    BuildSplitPanel();
    BuildMergePanel();
    BuildOutputChoices();
    BuildProfileChoice();

    BuildStatusLine();
    // A long path shows its end, the file name; the whole path is the tooltip.
    Edit1.signal_changed().connect([this] {
        Edit1.set_tooltip_text(Edit1.get_text());
        Edit1.set_position(-1);
    });

    SpeedButton1.signal_clicked().connect([this] { SpeedButton1Click(); });
    Button1.signal_clicked().connect([this] { Button1Click(); });
    Button2.signal_clicked().connect([this] { Button2Click(); });
    Button3.signal_clicked().connect([this] { Button3Click(); });
    BtnTile.signal_clicked().connect([this] { BtnTileClick(); });
    BtnMerge.signal_clicked().connect([this] { BtnMergeClick(); });
    BtnStop.signal_clicked().connect([this] { BtnStopClick(); });
    BtnOpenPage.signal_clicked().connect([this] { BtnOpenPageClick(); });
    BtnView.signal_clicked().connect([this] { BtnViewClick(); });
    for (Gtk::Entry* field : {&edtTX, &edtTY, &edtOverlap, &edtAX, &edtAY}) ConnectNumericField(*field);
    ConnectViewer();

    FRoot.show_all();
    ProgressBar1.hide();
    BtnStop.hide();
    BtnOpenPage.hide();
}

void TForm1::BuildStatusLine()
{
    // The status line follows the bottom edge, full width; while an
    // operation runs, a progress bar and the stop button share it.
    Panel4Caption.set_xalign(0.0);
    Panel4Caption.set_ellipsize(Pango::ELLIPSIZE_END);
    SetStyleName(Panel4Caption, "tessaran-status");
    // A text cut short can still be read whole.
    Panel4Caption.property_label().signal_changed().connect(
        [this] { Panel4Caption.set_tooltip_text(Panel4Caption.get_text()); });
    ProgressBar1.set_size_request(80, -1);
    // One colour all the way, not the low / high / full levels of a gauge.
    for (const char* level : {GTK_LEVEL_BAR_OFFSET_LOW, GTK_LEVEL_BAR_OFFSET_HIGH, GTK_LEVEL_BAR_OFFSET_FULL})
        ProgressBar1.remove_offset_value(level);
    ProgressBar1.set_valign(Gtk::ALIGN_CENTER);
    BtnStop.set_size_request(44, 16);
    BtnStop.set_valign(Gtk::ALIGN_CENTER);
    BtnStop.set_can_focus(false);
    BtnStop.set_tooltip_text("Stop the running operation (Esc)");
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    line->pack_start(Panel4Caption, Gtk::PACK_EXPAND_WIDGET);
    line->pack_start(ProgressBar1, Gtk::PACK_SHRINK);
    line->pack_start(BtnStop, Gtk::PACK_SHRINK);
    BtnOpenPage.set_size_request(-1, 16);
    BtnOpenPage.set_valign(Gtk::ALIGN_CENTER);
    BtnOpenPage.set_can_focus(false);
    BtnOpenPage.set_tooltip_text("Open the web pyramid's viewer page in the browser");
    line->pack_start(BtnOpenPage, Gtk::PACK_SHRINK);
    line->set_margin_end(2);
    Panel4.add(*line);
    Panel4.set_size_request(-1, 20);
    FRoot.pack_end(Panel4, Gtk::PACK_SHRINK);
}

void TForm1::BuildInfoPanel()
{
    SetStyleName(Panel1, "tessaran-panel");
    Panel1.set_size_request(208, 120);
    FClient.put(Panel1, 16, 64);
    MakePanelTitle(Panel1, Label2, 208);
    const std::pair<Gtk::Label*, Gtk::Label*> rows[] = {
        {&lbl5, &lblSize}, {&lbl3, &lblWidth}, {&lbl6, &lblHeight}, {&lbl13, &lblBits}};
    int y = 24;
    for (auto [caption, value] : rows) {
        caption->set_xalign(1.0);
        Panel1.Put(*caption, 8, y, 70, 17);
        value->set_xalign(1.0);
        Panel1.Put(*value, 119, y, 69, 17);
        // Anchored at the right: a value wider than the label grows to the
        // left, as sizes of many gigabytes do.
        value->property_label().signal_changed().connect([this, value, y] {
            int minimum = 0, natural = 0;
            value->get_preferred_width(minimum, natural);
            const int width = std::max(69, natural);
            value->set_size_request(width, 17);
            Panel1.Inside().move(*value, 119 + 69 - width, y);
        });
        y += 24;
    }
    BtnView.set_tooltip_text("View the picture (F3)");
    BtnView.set_can_focus(false);
    SetStyleName(BtnView, "tessaran-title-button");
    Panel1.Put(BtnView, 208 - 2 - 44, 0, 44, 17);
}

void TForm1::BuildFieldPanel(TPanel& panel, int x, TFieldPanelCaptions captions, Gtk::Entry& left,
                             Gtk::Entry& right, const char* startText)
{
    SetStyleName(panel, "tessaran-panel");
    panel.set_size_request(145, 178);
    FClient.put(panel, x, 200);
    MakePanelTitle(panel, captions.Title, 145);
    MakeCentredLabel(panel, captions.Caption, 0, 26, 145);
    MakeCentredLabel(panel, captions.LeftTitle, 16, 46, 49);
    MakeCentredLabel(panel, captions.RightTitle, 80, 46, 49);
    MakeNumericField(panel, left, startText, 16, 64);
    MakeNumericField(panel, right, startText, 80, 64);
}

void TForm1::BuildSplitPanel()
{
    BuildFieldPanel(Panel2, 16, {Label3, Label5, Label6, Label7}, edtTX, edtTY, "10000");
    // The overlap sits under the size, its caption where the width's is.
    MakeCentredLabel(Panel2, lblOverlap, 10, 90, 61);
    MakeNumericField(Panel2, edtOverlap, "0", 80, 88);
    edtOverlap.set_tooltip_text("Pixels each tile takes of its neighbours on every side that has one");
    Panel2.Put(DividerBevel1, 4, 108, 137, 17);
    rb2.join_group(rb1);
    rb1.set_active(true);
    // A running tiling takes the choice for the tiles it finishes from now on.
    rb2.signal_toggled().connect([this] {
        if (FRunningTileJob) FRunningTileJob->Format = TileFormatChosen();
    });
    Panel2.Put(rb1, 24, 124, 50, 20);
    Panel2.Put(rb2, 80, 124, 50, 20);
    Panel2.Put(BtnTile, 30, 146, 85, 25);
}

void TForm1::BuildMergePanel()
{
    BuildFieldPanel(Panel3, 176, {Label4, Label8, Label9, Label10}, edtAX, edtAY, "1");
    Panel3.Put(DividerBevel2, 4, 94, 137, 17);
    for (const TImageFormatChoice& format : ImageFormatChoices()) cbSaveAs.append(format.Name);
    cbSaveAs.set_active(0);
    KeepChoiceTextShort(cbSaveAs, 5);
    Panel3.Put(cbSaveAs, 4, 113, 72, 25);
    cbSeams.append("Blend");
    cbSeams.append("Cut");
    cbSeams.set_active(0);
    cbSeams.set_tooltip_text("Where overlapping tiles (NAME_WxH_xCyR_oN) meet: blended across the pixels they "
                             "share, or cut in the middle");
    KeepChoiceTextShort(cbSeams, 5);
    Panel3.Put(cbSeams, 78, 113, 63, 25);
    Panel3.Put(BtnMerge, 30, 143, 85, 25);
}

void TForm1::SetTabOrder()
{
    // Edit1, Panel1 (nothing to focus), Panel2 (edtTX, edtTY, edtOverlap,
    // rb2, rb1, BtnTile), Panel3 (edtAX, edtAY, cbSaveAs, cbSeams, BtnMerge), Panel4 (nothing),
    // Button1, Button2, Button3. GTK's own order would follow positions.
    // The output choices follow the buttons they sit under.
    std::vector<Gtk::Widget*> top{&Edit1,   &Panel2,  &Panel3,        &Button1,
                                  &cbConvertAs, &Button2, &cbOutputFolder, &Button3, &cbProfile};
    FClient.set_focus_chain(top);
    Panel2.set_focus_chain({&Panel2.Inside()});
    Panel2.Inside().set_focus_chain({&edtTX, &edtTY, &edtOverlap, &rb2, &rb1, &BtnTile});
    Panel3.set_focus_chain({&Panel3.Inside()});
    Panel3.Inside().set_focus_chain({&edtAX, &edtAY, &cbSaveAs, &cbSeams, &BtnMerge});
}

void TForm1::ApplyBorderIcons()
{
    // System menu and minimise, no maximise; the border stays resizable.
    auto gdkWindow = get_window();
    gdkWindow->set_decorations(Gdk::DECOR_BORDER | Gdk::DECOR_RESIZEH | Gdk::DECOR_TITLE | Gdk::DECOR_MENU |
                               Gdk::DECOR_MINIMIZE);
    gdkWindow->set_functions(Gdk::FUNC_RESIZE | Gdk::FUNC_MOVE | Gdk::FUNC_MINIMIZE | Gdk::FUNC_CLOSE);
}

// ---------------------------------------------------------------- handlers

void TForm1::FormCreate()
{
    move(200, 200);
    Button3.clicked();
}

int TForm1::ClientHeight() const
{
    int width = 0, height = 0;
    get_size(width, height);
    return height;
}

void TForm1::Button3Click()
{
    // A maximised window keeps the height the window manager gives it, so
    // there the switch goes by what is shown.
    const bool showGroups = is_maximized() ? !Panel2.get_visible() : ClientHeight() < LayoutSwitchHeight;
    if (showGroups) {
        Button3.set_label("Normal");
        resize(ClientWidth, FullHeight);
        Panel2.show();
        Panel3.show();
        cbConvertAs.show();
        cbOutputFolder.show();
        lblProfile.show();
        cbProfile.show();
        chkKeepAlpha.show();
    } else {
        Button3.set_label("Advanced");
        resize(ClientWidth, CompactHeight);
        Panel2.hide();
        Panel3.hide();
        cbConvertAs.hide();
        cbOutputFolder.hide();
        lblProfile.hide();
        cbProfile.hide();
        chkKeepAlpha.hide();
    }
}

void TForm1::Button2Click()
{
    int left = 0, top = 0;
    get_position(left, top);
    Form2->move(left + 30, top + 30);
    Form2->Show();
}

// -------------------------------------------------------------- busy state

void TForm1::BeginBusy()
{
    SetBusy(true);
}

void TForm1::EndBusy()
{
    SetBusy(false);
}

void TForm1::SetBusy(bool busy)
{
    FBusy = busy;
    SetCursorEverywhere(busy ? Gdk::Cursor::create(get_display(), Gdk::WATCH) : Glib::RefPtr<Gdk::Cursor>());
    Button1.set_sensitive(!busy);
    BtnTile.set_sensitive(!busy);
    BtnMerge.set_sensitive(!busy);
    // A file choice during an operation would replace the state it runs on.
    SpeedButton1.set_sensitive(!busy);
    ProgressBar1.set_value(0.0);
    ProgressBar1.set_visible(busy);
    BtnStop.set_visible(busy);
    // The page offered belongs to the last operation only.
    if (busy) BtnOpenPage.hide();
}

void TForm1::SetCursorEverywhere(const Glib::RefPtr<Gdk::Cursor>& cursor)
{
    for (Gtk::Window* window : {static_cast<Gtk::Window*>(this), static_cast<Gtk::Window*>(Form2.get())}) {
        if (auto gdkWindow = window->get_window()) {
            if (cursor)
                gdkWindow->set_cursor(cursor);
            else
                gdkWindow->set_cursor();
        }
    }
}

void TForm1::RunBusy(const TOperation& operation, const std::function<void()>& work)
{
    FOperation = operation;
    FStopRequested = false;
    FQuitAfterStop = false;
    BeginBusy();
    RunGuarded(work);
    EndBusy();
    FStopRequested = false;
    if (FQuitAfterStop) {
        // The window was closed during the operation: it has stopped and
        // cleaned up, so the program can end now.
        FQuitAfterStop = false;
        hide();
    }
}

void TForm1::StopOperation()
{
    if (FBusy) FStopRequested = true;
}

void TForm1::BtnStopClick()
{
    StopOperation();
}

void TForm1::RunGuarded(const std::function<void()>& work)
{
    try {
        work();
    } catch (const TOperationStopped& stopped) {
        // It cleaned up; the text says what was left.
        SetStatus(std::string("Stopped: ") + stopped.what());
    } catch (const TFileError& error) {
        // A file that could not be read or written: the error report, which
        // also offers to quit.
        ReportUnhandledError(error.what());
    } catch (const TOperationError& failure) {
        ShowMessage(failure.what());
    } catch (const std::exception& error) {
        ReportUnhandledError(UnexpectedErrorText(error, FOperation.Name));
    } catch (...) {
        ReportUnhandledError("Unknown error");
    }
}

void TForm1::ReportUnhandledError(const std::string& text)
{
    const bool goOn = ErrorReport ? ErrorReport(text) : [&] {
        Gtk::MessageDialog dialog(*this, text, false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_NONE, true);
        dialog.set_title("Tessaran");
        dialog.add_button("_Continue", Gtk::RESPONSE_OK);
        dialog.add_button("_Quit", Gtk::RESPONSE_CLOSE);
        dialog.set_default_response(Gtk::RESPONSE_OK);
        return dialog.run() != Gtk::RESPONSE_CLOSE;
    }();
    if (!goOn) {
        FQuitAfterStop = true;
        hide();
    }
}

bool TForm1::OnCloseRequest(GdkEventAny*)
{
    if (!FBusy) return false;
    if (FQuitAfterStop) return true;  // already stopping to quit
    if (AskToStopAndQuit()) {
        // Stop the running operation at its next block; RunBusy closes the
        // window once it has cleaned up.
        FQuitAfterStop = true;
        StopOperation();
    }
    return true;
}

bool TForm1::AskToStopAndQuit()
{
    const std::string question = "Stop the running " + FOperation.Name + " and quit?";
    if (QuitQuestion) return QuitQuestion(question, FOperation.Leftovers);
    Gtk::MessageDialog dialog(*this, question, false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE, true);
    dialog.set_title("Tessaran");
    dialog.set_secondary_text(FOperation.Leftovers);
    dialog.add_button("_Continue", Gtk::RESPONSE_CANCEL);
    dialog.add_button("_Stop and Quit", Gtk::RESPONSE_OK);
    dialog.set_default_response(Gtk::RESPONSE_CANCEL);
    return dialog.run() == Gtk::RESPONSE_OK;
}

// --------------------------------------------------------------- front end

void TForm1::SetStatus(const std::string& text)
{
    Panel4Caption.set_text(text);
}

void TForm1::ShowMessage(const std::string& text)
{
    if (MessageBox) {
        MessageBox(text);
        return;
    }
    Gtk::MessageDialog dialog(*this, text, false, Gtk::MESSAGE_OTHER, Gtk::BUTTONS_OK, true);
    dialog.set_title("Tessaran");
    dialog.run();
}

void TForm1::ProcessPendingEvents()
{
    auto context = Glib::MainContext::get_default();
    while (context->pending()) context->iteration(false);
}

void TForm1::ReportProgress(std::int64_t done, std::int64_t total)
{
    if (total <= 0) return;
    ProgressBar1.set_value(std::clamp(double(done) / double(total), 0.0, 1.0));
}

TTileFormat TForm1::TileFormatChosen() const
{
    return rb2.get_active() ? TTileFormat::Psd : TTileFormat::Raw;
}
