#pragma once

#include "core/block_buffer.hpp"
#include "app/form2.hpp"
#include "core/front_end.hpp"
#include "app/gui_open_dialog.hpp"
#include "app/gui_panel.hpp"
#include "kro/kro_header.hpp"
#include "output/image_output.hpp"
#include "tiles/tiler.hpp"

#include <cstdint>
#include <functional>
#include <gtkmm.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>


class TViewerWindow;

// The main window. It owns all working state of a run of the program and is
// the window's front end for the operations of the engine.
class TForm1 : public Gtk::Window, public TFrontEnd {
public:
    TForm1();
    ~TForm1() override;

    // ---- Controls ----
    Gtk::Label Label1;
    Gtk::Entry Edit1;
    Gtk::Button SpeedButton1;
    TPanel Panel1;
    Gtk::Label Label2, lbl5, lbl3, lbl6, lbl13;
    Gtk::Label lblSize, lblWidth, lblHeight, lblBits;
    // "View": the picture of the accepted file in the viewer window, from
    // the free end of the Info panel's title bar.
    Gtk::Button BtnView;
    Gtk::Button Button1, Button2, Button3;
    TPanel Panel2;
    Gtk::Label Label3, Label5, Label6, Label7;
    Gtk::Entry edtTX, edtTY;
    // "Overlap": pixels each tile takes of its neighbours, 0 by default.
    Gtk::Label lblOverlap;
    Gtk::Entry edtOverlap;
    TDividerBevel DividerBevel1;
    Gtk::RadioButton rb1, rb2;
    Gtk::Button BtnTile;
    TPanel Panel3;
    Gtk::Label Label4, Label8, Label9, Label10;
    Gtk::Entry edtAX, edtAY;
    // "Save as": the merged image's format (RAW, TIFF, PSB), in the group's
    // free space above "Merge".
    TDividerBevel DividerBevel2;
    Gtk::ComboBoxText cbSaveAs;
    // Beside it: where overlapping tiles meet, "Blend" (the default) or
    // "Cut".
    Gtk::ComboBoxText cbSeams;
    Gtk::Button BtnMerge;
    // In the full layout only, in the gaps of the button column: the
    // conversion's "Save as" under "Kro --> Raw", and the folder the
    // outputs go to under "About" ("Beside input", a chosen folder, "Other
    // folder...").
    Gtk::ComboBoxText cbConvertAs;
    Gtk::ComboBoxText cbOutputFolder;
    // Full layout, under the groups: the colour profile the outputs embed
    // ("From the input", "None", the three known ones, a file, "File...").
    Gtk::Label lblProfile;
    Gtk::ComboBoxText cbProfile;
    TOpenDialog ProfileDialog;
    // Full layout, under the Info panel: the picture's fourth sample is its
    // transparency, kept by the conversion where the format holds it and
    // shown by the viewer over a checkerboard.
    Gtk::CheckButton chkKeepAlpha;
    Gtk::EventBox Panel4;
    Gtk::Label Panel4Caption;
    // Shown in the status line while an operation runs. (A level bar: GTK's
    // progress bar will not be narrower than 150 pixels.)
    Gtk::LevelBar ProgressBar1;
    Gtk::Button BtnStop;
    // Shown in the status line once a web pyramid is written: opens its
    // viewer page in the desktop's browser.
    Gtk::Button BtnOpenPage;
    TOpenDialog OpenDialog1, OpenDialog2;
    // Chooses the output folder: from cbOutputFolder, and when the input's
    // folder takes no new file.
    TOpenDialog FolderDialog;
    std::unique_ptr<TForm2> Form2;
    // Made by the first "View", then hidden and shown again.
    std::unique_ptr<TViewerWindow> Viewer;

    // ---- Event handlers ----
    void FormCreate();
    void SpeedButton1Click();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void BtnTileClick();
    void BtnMergeClick();
    void edtTXExit(Gtk::Entry& field);
    // True when the key must be ignored by the field.
    bool edtTXKeyDown(Gtk::Entry& field, const GdkEventKey& key);
    // Window shortcuts: Ctrl+O chooses the KRO file, F3 views it, Escape stops the
    // running operation. True when the key was used.
    bool FormKeyDown(const GdkEventKey& key);
    // Files dropped on the window (URIs): the first one is opened as KRO file.
    void FormDropFiles(const std::vector<std::string>& uris);
    void BtnStopClick();
    void cbOutputFolderChange();
    void cbProfileChange();
    // Opens the viewer window on the accepted KRO file (or brings it up).
    void BtnViewClick();
    void BtnOpenPageClick();

    // ---- Operations of the window ----
    void BeginBusy();
    void EndBusy();
    bool IsBusy() const { return FBusy; }
    void ReadKroHeader();
    // A picture of another kind than KRO at `path` (whose KRO check is
    // `check`): its sizes shown and taken, or its refusal said; false when
    // it is no picture Tessaran reads.
    bool ReadOtherPicture(const std::string& path, const TKroHeaderCheck& check);
    // Shows `path` in Edit1 and checks it, as a choice made with "..." does
    // (also for a file named on the command line or dropped on the window).
    void OpenKroFile(const std::string& path);
    // The same for a file named on the command line or dropped on the
    // window, telling when it is not there.
    void OpenGivenKroFile(const std::string& path);
    // Asks the running operation to stop at its next block.
    void StopOperation();
    // The conversion and the tiling need the accepted KRO file still on
    // disk; otherwise "File not found or bad file!" and false.
    bool AcceptedKroIsThere();
    // Whether the outputs of an operation on `input` have a folder to go
    // to: the chosen one, or the input's own when a file can be made there.
    // When it cannot, asks for another folder (which becomes the choice);
    // false when the user declines, the status line saying why.
    bool OutputFolderReady(const std::string& input);
    // Asks for the output folder with `title`; true when one was chosen.
    bool ChooseOutputFolder(const std::string& title);
    // The client area's current height.
    int ClientHeight() const;
    // The status line's text.
    std::string StatusText() const { return Panel4Caption.get_text(); }

    // ---- TFrontEnd ----
    void SetStatus(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    void ProcessPendingEvents() override;
    void ReportProgress(std::int64_t done, std::int64_t total) override;
    bool StopRequested() override { return FStopRequested; }

    // ---- Hooks that tests replace so nothing blocks ----
    // Shows a modal message box with an OK button.
    std::function<void(const std::string&)> MessageBox;
    // Reports an error no handler expected; returns true to go on, false to
    // end the program.
    std::function<bool(const std::string&)> ErrorReport;
    // Asks whether to stop the running operation and quit (the question and
    // what stopping removes and keeps); true to stop and quit.
    std::function<bool(const std::string&, const std::string&)> QuitQuestion;
    // Asks what to do with outputs edited since they were written: the
    // question ("3 tiles were edited since they were written"), their names,
    // and whether Keep (write only the others) is offered beside Replace and
    // Cancel.
    enum class TEditedChoice { Replace, Keep, Cancel };
    std::function<TEditedChoice(const std::string& question, const std::string& names, bool offerKeep)>
        EditedQuestion;
    // Opens a file:// address in the desktop's browser; false when it could
    // not, with the reason in the text.
    std::function<bool(const std::string& uri, std::string& failure)> ShowUri;

    // ---- Working state ----
    std::string FInFile;   // the KRO file named by Edit1 once the header check ran
    std::string FOutFile;  // the file of the last conversion
    std::string FOutputFolder;  // where the outputs go; "" beside the input
    TProfileChoice FProfile;    // what cbProfile chose, its profile read
    std::string FPagePath;      // the viewer page of the last web pyramid written
    bool FHeaderOk = false;
    // The kind of the chosen picture (TImageSource::Kind): "KRO", or another
    // whose sizes FHeader holds without the "KRO" magic.
    std::string FKind = "KRO";
    std::uint16_t FTileWidth = 0;
    std::uint16_t FTileHeight = 0;
    std::uint16_t FTileOverlap = 0;
    TKroHeader FHeader{};
    TBlockBuffer FInBuf;
    TBlockBuffer FOutBuf;

private:
    // What the running operation is called and what stopping it leaves.
    struct TOperation {
        std::string Name;       // "conversion", "tiling", "merge"
        std::string Leftovers;  // what a stop removes and keeps
    };
    // Runs an action handler's work in the busy state, which ends whatever
    // happens; an error no one expected is shown with its own text, a stop
    // in the status line with what was left.
    void RunBusy(const TOperation& operation, const std::function<void()>& work);
    // Runs a handler's work: a failure it reports is shown in a message box,
    // an error no one expected with what happened.
    void RunGuarded(const std::function<void()>& work);
    // Runs `run` (an operation that refuses to replace edited outputs,
    // writing nothing, unless the choice given says otherwise: none at
    // first); when it refuses, asks which of `one`/`many` ("tile"/"tiles")
    // to replace and runs it again as chosen, or ends with a status that
    // says `cancelled` ("Tiling cancelled") and what was kept.
    void RunAskingAboutEdited(const std::function<void(std::optional<TEditedChoice>)>& run, bool offerKeep,
                              const std::string& one, const std::string& many, const std::string& cancelled);
    TEditedChoice AskAboutEdited(const std::string& question, const std::string& names, bool offerKeep,
                                 std::size_t count);
    // The conversion of Button1Click, replacing an edited output or not.
    void Convert(TImageOutputOptions options, bool replaceChanged);
    // "Raw" or "Psd" as the radio buttons say now.
    TTileFormat TileFormatChosen() const;
    void ReportUnhandledError(const std::string& text);
    // The format a "Save as" choice names.
    const TImageFormatChoice& FormatChosenIn(const Gtk::ComboBoxText& choice) const;
    // Adds the name of the file an operation wrote to its completion text.
    void TellWritten(const std::string& path);
    // After a web pyramid with a page beside it: says where the page is and
    // offers to open it.
    void OfferPage(const std::string& pyramidPath, const TImageOutputOptions& options);

    void BuildControls();
    void BuildInfoPanel();
    struct TFieldPanelCaptions {
        Gtk::Label &Title, &Caption, &LeftTitle, &RightTitle;
    };
    // A group with a title, a caption and two titled numeric fields.
    void BuildFieldPanel(TPanel& panel, int x, TFieldPanelCaptions captions, Gtk::Entry& left, Gtk::Entry& right,
                         const char* startText);
    void BuildSplitPanel();
    void BuildMergePanel();
    void BuildOutputChoices();
    // Fills cbOutputFolder for FOutputFolder.
    void ShowOutputFolder();
    void BuildProfileChoice();
    // Fills cbProfile for FProfileId.
    void ShowProfileChoice();
    void ConnectNumericField(Gtk::Entry& field);
    void SetTabOrder();
    void ApplyBorderIcons();
    void SetBusy(bool busy);
    void SetCursorEverywhere(const Glib::RefPtr<Gdk::Cursor>& cursor);
    bool OnCloseRequest(GdkEventAny* event);
    bool AskToStopAndQuit();
    void BuildStatusLine();
    void AcceptDroppedFiles();
    // The viewer follows the chosen file and the Split image fields.
    void ConnectViewer();
    void ShowFileInViewer();

    Gtk::Box FRoot{Gtk::ORIENTATION_VERTICAL};
    Gtk::Fixed FClient;
    bool FBusy = false;
    bool FStopRequested = false;
    bool FQuitAfterStop = false;
    bool FShowingOutputFolder = false;  // cbOutputFolder being refilled
    bool FShowingProfile = false;       // cbProfile being refilled
    std::string FProfileId = "\n input";  // cbProfile's active entry
    std::string FProfileFile;           // the last profile file chosen
    TOperation FOperation;
    TTileJob* FRunningTileJob = nullptr;  // while a tiling runs
};
