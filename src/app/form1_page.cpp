// The viewer page of a web pyramid the window wrote: where it is, and a
// button in the status line that opens it in the desktop's browser.
#include "app/form1.hpp"

#include "output/output_names.hpp"

void TForm1::OfferPage(const std::string& pyramidPath, const TImageOutputOptions& options)
{
    FPagePath = PyramidPagePath(pyramidPath, options);
    if (FPagePath.empty()) return;
    SetStatus(StatusText() + "; page: " + FPagePath);
    BtnOpenPage.show();
}

void TForm1::BtnOpenPageClick()
{
    if (FPagePath.empty()) return;
    std::string failure;
    const std::string uri = Glib::filename_to_uri(FPagePath);
    bool opened = false;
    if (ShowUri) {
        opened = ShowUri(uri, failure);
    } else {
        GError* error = nullptr;
        opened = gtk_show_uri_on_window(gobj(), uri.c_str(), GDK_CURRENT_TIME, &error);
        if (error) {
            failure = error->message;
            g_error_free(error);
        }
    }
    if (!opened) SetStatus("Unable to open the page \"" + FPagePath + "\": " + failure);
}
