// "View" (or F3): the accepted KRO file in the viewer window, which follows
// the file chosen later and the Split image fields (size and overlap) while it is open.
#include "app/form1.hpp"

#include "app/viewer_window.hpp"

void TForm1::BtnViewClick()
{
    if (!AcceptedKroIsThere()) return;
    if (!Viewer) {
        Viewer = std::make_unique<TViewerWindow>();
        // Beside the main window, where it does not cover it.
        int left = 0, top = 0, width = 0, height = 0;
        get_position(left, top);
        get_size(width, height);
        Viewer->move(left + width + 12, top);
    }
    Viewer->SetTileSize(edtTX.get_text(), edtTY.get_text(), edtOverlap.get_text());
    if (!Viewer->get_visible() || Viewer->Path() != FInFile || Viewer->KeepsAlpha() != chkKeepAlpha.get_active()) {
        Viewer->show();
        Viewer->Open(FInFile, FHeader, chkKeepAlpha.get_active());
    }
    Viewer->present();
}

void TForm1::ConnectViewer()
{
    for (Gtk::Entry* field : {&edtTX, &edtTY, &edtOverlap})
        field->signal_changed().connect([this] {
            if (Viewer) Viewer->SetTileSize(edtTX.get_text(), edtTY.get_text(), edtOverlap.get_text());
        });
    // The viewer goes with the main window.
    signal_hide().connect([this] {
        if (Viewer) Viewer->hide();
    });
}

void TForm1::ShowFileInViewer()
{
    if (!Viewer || !Viewer->get_visible()) return;
    if (FHeaderOk)
        Viewer->Open(FInFile, FHeader, chkKeepAlpha.get_active());
    else
        Viewer->ShowNothing("No picture: the header of \"" + Edit1.get_text() + "\" was refused");
}
