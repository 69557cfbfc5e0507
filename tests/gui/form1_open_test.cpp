// Opening a KRO file from anywhere (Ctrl+O, a drop on the window), where the
// choosers start, and what the real GTK choosers leave in the desktop's
// recent-files list.
#include "gui_harness.hpp"

#include "test_files.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string TextOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A drop of `uris` on the window, as GTK hands it over. GTK makes selection
// data only for a transfer: it comes from a clipboard this process owns.
void Drop(TForm1& form, const std::string& uris)
{
    static std::string offered;
    offered = uris;
    const GdkAtom uriList = gdk_atom_intern("text/uri-list", FALSE);
    GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern("TESSARAN_TEST_DROP", FALSE));
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_clipboard_set_with_data(
        clipboard, &target, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer text) {
            const auto& bytes = *static_cast<std::string*>(text);
            gtk_selection_data_set(data, gdk_atom_intern("text/uri-list", FALSE), 8,
                                   reinterpret_cast<const guchar*>(bytes.data()), gint(bytes.size()));
        },
        nullptr, &offered);
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, uriList);
    ASSERT_NE(data, nullptr);
    g_signal_emit_by_name(form.gobj(), "drag-data-received", nullptr, 10, 10, data, 0u, 0u);
    gtk_selection_data_free(data);
    Pump();
}

// The open file chooser on the screen, once it is mapped.
GtkFileChooser* OpenChooser()
{
    GtkFileChooser* found = nullptr;
    PumpUntil([&] {
        for (Gtk::Window* window : Gtk::Window::list_toplevels())
            if (GTK_IS_FILE_CHOOSER_DIALOG(window->gobj()) && window->get_mapped())
                found = GTK_FILE_CHOOSER(window->gobj());
        return found != nullptr;
    });
    return found;
}

// The first widget inside `top` for which `match` holds.
GtkWidget* FindWidget(GtkWidget* top, const std::function<bool(GtkWidget*)>& match)
{
    if (match(top)) return top;
    if (!GTK_IS_CONTAINER(top)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(top));
    GtkWidget* hit = nullptr;
    for (GList* child = children; child && !hit; child = child->next) hit = FindWidget(GTK_WIDGET(child->data), match);
    g_list_free(children);
    return hit;
}

// Clicks the chooser's button named `label` ("_Open", "_Cancel").
void ClickChooserButton(GtkFileChooser* chooser, const std::string& label)
{
    GtkWidget* button = FindWidget(GTK_WIDGET(chooser), [&](GtkWidget* widget) {
        return GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) &&
               gtk_button_get_label(GTK_BUTTON(widget)) == label;
    });
    ASSERT_NE(button, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(button));
}

std::size_t ChosenCount(GtkFileChooser* chooser)
{
    GSList* chosen = gtk_file_chooser_get_filenames(chooser);
    const std::size_t count = g_slist_length(chosen);
    g_slist_free_full(chosen, g_free);
    return count;
}

// Selects every file the chooser lists, as Ctrl+A in its file list does,
// and waits until it has `count` of them.
bool SelectAllInChooser(GtkFileChooser* chooser, std::size_t count)
{
    return PumpUntil([&] {
        GtkWidget* list = FindWidget(GTK_WIDGET(chooser), [](GtkWidget* widget) {
            return GTK_IS_TREE_VIEW(widget) && gtk_widget_get_mapped(widget);
        });
        if (list) gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)));
        return ChosenCount(chooser) == count;
    });
}

std::string Iso8601Now()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

// The recent-files list with one entry of another program.
std::string RecentListOfAnotherProgram(const std::string& uri)
{
    const std::string when = Iso8601Now();
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<xbel version=\"1.0\"\n"
           "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
           "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"\n>\n"
           "  <bookmark href=\"" + uri + "\" added=\"" + when + "\" modified=\"" + when + "\" visited=\"" + when +
           "\">\n"
           "    <info>\n"
           "      <metadata owner=\"http://freedesktop.org\">\n"
           "        <mime:mime-type type=\"text/plain\"/>\n"
           "        <bookmark:applications>\n"
           "          <bookmark:application name=\"Text Editor\" exec=\"&apos;editor %u&apos;\" modified=\"" + when +
           "\" count=\"1\"/>\n"
           "        </bookmark:applications>\n"
           "      </metadata>\n"
           "    </info>\n"
           "  </bookmark>\n"
           "</xbel>\n";
}

} // namespace

TEST(OpenKroFile, CtrlOOpensTheChooserFromAnyControlButNotDuringARun)
{
    TTempDir dir;
    WriteKro(dir / "a.kro", 3, 2, 8, PatternPixels(3, 2, 8));
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    form.Button3.clicked();
    PumpUntil([&] { return form.ClientHeight() == 440; });
    form.edtAX.grab_focus();  // a numeric field ignores Ctrl+letters itself
    fixture.KroChoices.push_back(std::vector<std::string>{dir / "a.kro"});
    SendKey(form, GDK_KEY_o, GDK_CONTROL_MASK);
    EXPECT_EQ(form.Edit1.get_text(), dir / "a.kro");
    EXPECT_TRUE(form.FHeaderOk);
    EXPECT_EQ(form.lblWidth.get_text(), "3");
    EXPECT_EQ(form.edtAX.get_text(), "1");
    // "..." itself stays out of the Tab order.
    EXPECT_FALSE(form.SpeedButton1.get_can_focus());

    form.BeginBusy();
    fixture.KroChoices.push_back(std::vector<std::string>{dir / "b.kro"});
    SendKey(form, GDK_KEY_o, GDK_CONTROL_MASK);
    EXPECT_EQ(fixture.KroChoices.size(), 1u) << "the chooser opened during a run";
    EXPECT_EQ(form.Edit1.get_text(), dir / "a.kro");
    form.EndBusy();
}

TEST(OpenKroFile, AFileDroppedOnTheWindowIsOpenedAsIfChosen)
{
    TTempDir dir;
    const std::string kro = dir / "dropped [1] 50% $x.kro";
    WriteKro(kro, 5, 4, 16, PatternPixels(5, 4, 16));
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    GtkTargetList* list = gtk_drag_dest_get_target_list(GTK_WIDGET(form.gobj()));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(gtk_target_list_find(list, gdk_atom_intern("text/uri-list", FALSE), nullptr));

    Drop(form, Glib::filename_to_uri(kro) + "\r\n" + Glib::filename_to_uri(dir / "other.kro") + "\r\n");
    EXPECT_EQ(form.Edit1.get_text(), kro);
    EXPECT_TRUE(form.FHeaderOk);
    EXPECT_EQ(form.lblWidth.get_text(), "5");
    EXPECT_EQ(form.lblBits.get_text(), "16");
    EXPECT_TRUE(fixture.Messages.empty());

    // A file that is not there, and one that is not on this computer.
    Drop(form, Glib::filename_to_uri(dir / "gone.kro") + "\r\n");
    Drop(form, "http://example.org/scan.kro\r\n");
    EXPECT_EQ(fixture.MessageTexts(), (std::vector<std::string>{"File not found:\n" + dir / "gone.kro",
                                                                "Only files on this computer can be opened:\n"
                                                                "http://example.org/scan.kro"}));
    EXPECT_EQ(form.Edit1.get_text(), kro);
}

TEST(OpenKroFile, ChoosersStartWhereTheUserWorks)
{
    TTempDir first, tiles, second;
    WriteKro(first / "a.kro", 2, 2, 8, PatternPixels(2, 2, 8));
    WriteKro(second / "b.kro", 2, 2, 8, PatternPixels(2, 2, 8));
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    std::vector<std::string> kroStarts, tileStarts;
    form.OpenDialog1.Chooser = [&, next = form.OpenDialog1.Chooser](const TOpenDialog& dialog) {
        kroStarts.push_back(dialog.InitialDir);
        return next(dialog);
    };
    form.OpenDialog2.Chooser = [&, next = form.OpenDialog2.Chooser](const TOpenDialog& dialog) {
        tileStarts.push_back(dialog.InitialDir);
        return next(dialog);
    };
    const std::string firstDir = first.Path().string() + "/";
    const std::string tilesDir = tiles.Path().string() + "/";
    const std::string secondDir = second.Path().string() + "/";

    form.BtnMerge.clicked();              // nothing chosen yet: GTK's choice
    fixture.ChooseKro(first / "a.kro");  // then a.kro's folder for both
    fixture.ChooseKro(first / "a.kro");
    form.BtnMerge.clicked();
    // Tiles chosen elsewhere: the next merge starts there (the grid is wrong,
    // so nothing is merged).
    fixture.TileChoices.push_back(std::vector<std::string>{tiles / "t_1X1_x1y1.raw", tiles / "t_1X1_x2y1.raw"});
    form.BtnMerge.clicked();
    form.BtnMerge.clicked();
    fixture.ChooseKro(second / "b.kro");  // a new KRO file: its folder again
    form.BtnMerge.clicked();

    EXPECT_EQ(kroStarts, (std::vector<std::string>{"", firstDir, firstDir}));
    EXPECT_EQ(tileStarts, (std::vector<std::string>{"", firstDir, firstDir, tilesDir, secondDir}));
}

// The real GTK choosers: the tile chooser neither adds to nor removes from
// the desktop's recent-files list, whether cancelled or accepted; the KRO
// chooser records its file as any program does. Both open in the folder of
// the current KRO file.
TEST(OpenKroFile, TheTileChooserLeavesTheRecentFilesListAlone)
{
    TTempDir dir;
    const std::string kro = dir / "scan.kro";
    WriteKro(kro, 2, 2, 8, PatternPixels(2, 2, 8));
    const std::vector<std::string> tileFiles{dir / "scan_1X2_x1y1.raw", dir / "scan_1X2_x2y1.raw"};
    for (const auto& tile : tileFiles) WriteAll(tile, std::vector<std::uint8_t>(6, 7));
    const std::string recent = std::string(g_get_user_data_dir()) + "/recently-used.xbel";
    fs::create_directories(g_get_user_data_dir());
    const std::string before = RecentListOfAnotherProgram("file:///home/someone/letter.txt");
    WriteAll(recent, std::vector<std::uint8_t>(before.begin(), before.end()));

    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    form.OpenDialog1.Chooser = nullptr;
    form.OpenDialog2.Chooser = nullptr;
    const std::string folder = dir.Path().string();

    // Cancelled, then accepted with two tiles (a grid of 1 x 1 refuses them).
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted" : "cancelled");
        std::string startFolder;
        Glib::signal_idle().connect_once([&] {
            GtkFileChooser* chooser = OpenChooser();
            ASSERT_NE(chooser, nullptr);
            PumpUntil([&] { return gtk_file_chooser_get_current_folder(chooser) != nullptr; });
            gchar* current = gtk_file_chooser_get_current_folder(chooser);
            startFolder = current ? current : "";
            g_free(current);
            // The tile filter lists the two tiles alone.
            if (accept) {
                ASSERT_TRUE(SelectAllInChooser(chooser, 2));
            }
            ClickChooserButton(chooser, accept ? "_Open" : "_Cancel");
        });
        fixture.Messages.clear();
        form.BtnMerge.clicked();
        EXPECT_EQ(startFolder, folder);
        EXPECT_EQ(fixture.Messages.size(), accept ? 1u : 0u) << "the chosen tiles did not come back";
        Pump(700);  // GTK writes the list shortly after a change
        EXPECT_EQ(TextOf(recent), before);
    }

    // The KRO chooser does record what it opens, beside the other entry.
    Glib::signal_idle().connect_once([&] {
        GtkFileChooser* chooser = OpenChooser();
        ASSERT_NE(chooser, nullptr);
        gtk_file_chooser_select_filename(chooser, kro.c_str());
        ASSERT_TRUE(PumpUntil([&] { return ChosenCount(chooser) == 1; }));
        ClickChooserButton(chooser, "_Open");
    });
    form.SpeedButton1.clicked();
    EXPECT_TRUE(PumpUntil([&] { return TextOf(recent).find("scan.kro") != std::string::npos; }));
    const std::string after = TextOf(recent);
    EXPECT_NE(after.find("file:///home/someone/letter.txt"), std::string::npos) << after;
    EXPECT_EQ(after.find("scan_1X2"), std::string::npos) << after;
}
