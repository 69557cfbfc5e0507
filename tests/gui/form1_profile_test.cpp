// The full layout's "Colour profile" choice: where it sits, what it offers,
// and the profile the conversion, the Photoshop tiles and the merge embed.
#include "gui_harness.hpp"
#include "run_program.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string Colord = "/usr/share/color/icc/colord/";

// The SHA-256 and description of the profile each file embeds (through
// tifffile, psd-tools, PIL), or "none".
std::map<std::string, std::string> EmbeddedProfiles(const std::vector<std::string>& files)
{
    std::vector<std::string> args{TESSARAN_ICC_PROFILES, "read"};
    args.insert(args.end(), files.begin(), files.end());
    const TProgramRun run = RunProgram("/usr/bin/python3", args);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    std::map<std::string, std::string> found;
    std::istringstream lines(run.Out);
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t tab = line.find('\t'); tab != std::string::npos)
            found[line.substr(0, tab)] = line.substr(tab + 1);
    EXPECT_EQ(found.size(), files.size()) << run.Out;
    return found;
}

std::string EmbeddedIn(const std::string& file)
{
    return EmbeddedProfiles({file})[file];
}

// The entries' texts, from the box's model: choosing "File..." would ask.
std::vector<std::string> Items(Gtk::ComboBoxText& box)
{
    std::vector<std::string> items;
    for (const auto& row : box.get_model()->children()) {
        Glib::ustring text;
        row.get_value(0, text);
        items.push_back(text);
    }
    return items;
}

bool Overlap(const Gdk::Rectangle& a, const Gdk::Rectangle& b)
{
    return a.get_x() < b.get_x() + b.get_width() && b.get_x() < a.get_x() + a.get_width() &&
           a.get_y() < b.get_y() + b.get_height() && b.get_y() < a.get_y() + a.get_height();
}

} // namespace

TEST(ProfileChoice, SitsUnderTheGroupsInTheFullLayoutOnly)
{
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    EXPECT_FALSE(form.cbProfile.get_visible());
    EXPECT_FALSE(form.lblProfile.get_visible());
    form.Button3.clicked();
    PumpUntil([&] { return form.ClientHeight() == 440; });
    ASSERT_TRUE(form.cbProfile.get_visible());
    const Gdk::Rectangle box = PlaceIn(form.cbProfile, form);
    const Gdk::Rectangle label = PlaceIn(form.lblProfile, form);
    for (Gtk::Widget* other : std::initializer_list<Gtk::Widget*>{&form.Panel2, &form.Panel3, &form.Panel4}) {
        EXPECT_FALSE(Overlap(box, PlaceIn(*other, form))) << other->get_name();
        EXPECT_FALSE(Overlap(label, PlaceIn(*other, form))) << other->get_name();
    }
    EXPECT_FALSE(Overlap(box, label));
    EXPECT_LE(box.get_x() + box.get_width(), 335);
    EXPECT_EQ(form.lblProfile.get_text(), "Colour profile:");
    EXPECT_EQ(Items(form.cbProfile), (std::vector<std::string>{"From the input", "None", "sRGB", "Adobe RGB (1998)",
                                                               "ProPhoto RGB", "File..."}));
    EXPECT_EQ(form.cbProfile.get_active_text(), "From the input");
    form.Button3.clicked();
    PumpUntil([&] { return form.ClientHeight() == 224; });
    EXPECT_FALSE(form.cbProfile.get_visible());
}

// A named profile goes into the conversion's TIFF, the Photoshop tiles and
// the merged Photoshop file; a file chosen with "File..." too; a file that
// is no profile is refused with a message and leaves the choice as it was;
// "None" embeds none, and "From the input" the input's own.
TEST(ProfileChoice, TheOutputsEmbedTheChosenProfile)
{
    TTempDir dir;
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    auto& profileFiles = fixture.ProfileChoices;
    form.Button3.clicked();
    const std::string adobe = EmbeddedIn(Colord + "AdobeRGB1998.icc");
    const std::string prophoto = EmbeddedIn(Colord + "ProPhotoRGB.icc");

    const std::string kro = dir / "pano.kro";
    WriteKro(kro, 120, 80, 16, PatternPixels(120, 80, 16));
    fixture.ChooseKro(kro);
    form.cbProfile.set_active_text("Adobe RGB (1998)");
    form.cbConvertAs.set_active_text("TIFF");
    form.Button1.clicked();
    PumpUntil([&] { return form.StatusText() == "Conversion completed: pano_120X80.tif"; });
    EXPECT_EQ(EmbeddedIn(dir / "pano_120X80.tif"), adobe);

    form.edtTX.set_text("60");
    form.edtTY.set_text("40");
    form.rb2.set_active(true);
    form.BtnTile.clicked();
    PumpUntil([&] { return !form.IsBusy(); });
    std::vector<std::string> tiles;
    for (const char* place : {"x1y1", "x2y1", "x1y2", "x2y2"}) tiles.push_back(dir / ("pano_60X40_" + std::string(place) + ".psd"));
    for (const auto& [file, found] : EmbeddedProfiles(tiles)) EXPECT_EQ(found, adobe) << file;

    // Not a profile: refused, the choice stays.
    WriteAll(dir / "notes.icc", {'n', 'o', '\n'});
    profileFiles.push_back(std::vector<std::string>{dir / "notes.icc"});
    form.cbProfile.set_active_text("File...");
    Pump();
    ASSERT_EQ(fixture.Messages.size(), 1u);
    EXPECT_NE(fixture.Messages[0].Text.find("\"" + dir / "notes.icc" + "\" is not an ICC colour profile"),
              std::string::npos)
        << fixture.Messages[0].Text;
    EXPECT_EQ(form.cbProfile.get_active_text(), "Adobe RGB (1998)");
    // A cancelled dialog changes nothing either.
    form.cbProfile.set_active_text("File...");
    Pump();
    EXPECT_EQ(form.cbProfile.get_active_text(), "Adobe RGB (1998)");

    // A profile file: shown by its name, embedded by the merge.
    fs::copy_file(Colord + "ProPhotoRGB.icc", dir / "camera.icc");
    profileFiles.push_back(std::vector<std::string>{dir / "camera.icc"});
    form.cbProfile.set_active_text("File...");
    Pump();
    EXPECT_EQ(form.cbProfile.get_active_text(), "camera.icc");
    form.edtAX.set_text("2");
    form.edtAY.set_text("2");
    form.cbSaveAs.set_active_text("PSB");
    fixture.TileChoices.push_back(tiles);
    form.BtnMerge.clicked();
    PumpUntil([&] { return !form.IsBusy(); });
    EXPECT_EQ(form.StatusText(), "Merge completed: pano_120X80.psd");
    EXPECT_EQ(EmbeddedIn(dir / "pano_120X80.psd"), prophoto);

    // "From the input": the merge carries the first tile's, the conversion
    // of a KRO file (which has none) embeds none; "None" drops a tile's.
    form.cbProfile.set_active_text("From the input");
    form.cbSaveAs.set_active_text("TIFF");
    fixture.TileChoices.push_back(tiles);
    form.BtnMerge.clicked();
    PumpUntil([&] { return !form.IsBusy(); });
    EXPECT_EQ(EmbeddedIn(dir / "pano_120X80.tif"), adobe);
    form.cbProfile.set_active_text("None");
    fixture.TileChoices.push_back(tiles);
    form.BtnMerge.clicked();
    PumpUntil([&] { return !form.IsBusy(); });
    EXPECT_EQ(EmbeddedIn(dir / "pano_120X80.tif"), "none");
    form.cbProfile.set_active_text("From the input");
    form.Button1.clicked();
    PumpUntil([&] { return !form.IsBusy(); });
    EXPECT_EQ(EmbeddedIn(dir / "pano_120X80.tif"), "none");
    EXPECT_EQ(fixture.Messages.size(), 1u);
}
