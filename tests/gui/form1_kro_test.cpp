// Choosing a KRO file with "..." and the header check that fills the Info
// panel or refuses the file.
#include "gui_harness.hpp"

#include "test_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct Labels {
    std::string Size, Width, Height, Bits;
    bool operator==(const Labels&) const = default;
};

Labels LabelsOf(TForm1& form)
{
    return {form.lblSize.get_text(), form.lblWidth.get_text(), form.lblHeight.get_text(), form.lblBits.get_text()};
}

std::ostream& operator<<(std::ostream& out, const Labels& labels)
{
    return out << labels.Size << " | " << labels.Width << " | " << labels.Height << " | " << labels.Bits;
}

} // namespace

TEST(HeaderCheck, AcceptedFileFillsTheInfoPanel)
{
    TTempDir dir;
    const std::string kro = dir / "scan (1) 'a' $x `b` %20 [2].kro";
    WriteSparseKro(kro, 16384, 8192, 8, 16384ULL * 8192 * 4);
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    EXPECT_EQ(form.Edit1.get_text(), kro);
    EXPECT_EQ(LabelsOf(form), (Labels{"536,870,932", "16,384", "8,192", "8"}));
    EXPECT_TRUE(form.FHeaderOk);
    EXPECT_EQ(+form.FHeader.Width, 16384u);  // a packed field: compare its value
    EXPECT_EQ(form.FInFile, kro);
    EXPECT_TRUE(fixture.Messages.empty());
    EXPECT_EQ(form.StatusText(), "");
}

TEST(HeaderCheck, RejectionsComeInOrderAndKeepThePreviousSizes)
{
    TTempDir dir;
    const std::string good = dir / "good.kro";
    WriteSparseKro(good, 1000, 500, 16, 1000ull * 500 * 8);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    const Case cases[] = {
        {"empty", {}, "Header error!"},
        {"short", {'K', 'R', 'O', 1, 0, 0}, "Header error!"},
        {"lower-case magic", KroHeaderBytes(4, 4, 8, 4, "kro"), "Header error!"},
        {"version 2", KroHeaderBytes(4, 4, 8, 4, "KRO", 2), "Header error!"},
        {"12 bits and 3 channels", KroHeaderBytes(4, 4, 12, 3), "Image must be 8 or 16 bits!"},
        {"16 bits and 3 channels", KroHeaderBytes(4, 4, 16, 3), "Num of colors must be = 4!"},
    };
    for (const Case& c : cases) {
        TFormFixture fixture;
        TForm1& form = fixture.Form();
        fixture.ChooseKro(good);
        ASSERT_TRUE(form.FHeaderOk);
        const std::string bad = dir / (c.name + ".kro");
        WriteAll(bad, c.bytes);
        fixture.ChooseKro(bad);
        ASSERT_EQ(fixture.MessageTexts(), std::vector<std::string>{c.message}) << c.name;
        // The message box comes first, then the status line.
        EXPECT_EQ(fixture.Messages[0].StatusAtThatTime, "") << c.name;
        // The status line says what was found, and in which file.
        EXPECT_EQ(form.StatusText(), "Header error: " + CheckKroHeader(bad).Detail(bad)) << c.name;
        EXPECT_TRUE(form.StatusText().find(bad) != std::string::npos) << c.name;
        EXPECT_FALSE(form.FHeaderOk) << c.name;
        EXPECT_EQ(LabelsOf(form), (Labels{std::to_string(c.bytes.size()), "1,000", "500", "16"})) << c.name;
        EXPECT_EQ(fixture.Messages.size(), 1u) << c.name;
    }
}

TEST(HeaderCheck, ZeroWidthShowsTheSizesButIsRefusedWithoutStatus)
{
    TTempDir dir;
    WriteAll(dir / "zero.kro", KroHeaderBytes(0, 7, 16));
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    form.SetStatus("earlier text");
    fixture.ChooseKro(dir / "zero.kro");
    EXPECT_EQ(fixture.MessageTexts(), std::vector<std::string>{"Height or Width = 0!"});
    EXPECT_EQ(LabelsOf(form), (Labels{"20", "0", "7", "16"}));
    // The earlier text told of another file.
    EXPECT_EQ(form.StatusText(), "");
    EXPECT_FALSE(form.FHeaderOk);
}

TEST(HeaderCheck, AcceptingAfterARejectionClearsTheStatusLine)
{
    TTempDir dir;
    WriteAll(dir / "bad.kro", {'x'});
    WriteKro(dir / "ok.kro", 2, 1, 8, PatternPixels(2, 1, 8));
    WriteAll(dir / "big.kro", KroHeaderBytes(0xFFFFFFFFu, 50000, 16));
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(dir / "bad.kro");
    EXPECT_EQ(form.StatusText(), "Header error: \"" + dir / "bad.kro" +
                                     "\" is 1 byte long, shorter than the 20-byte KRO header");
    // The refusal told of the other file: this one is fine.
    fixture.ChooseKro(dir / "ok.kro");
    EXPECT_TRUE(form.FHeaderOk);
    EXPECT_EQ(form.StatusText(), "");
    // A header with no pixels after it is accepted, and the status line
    // says what the file lacks.
    fixture.ChooseKro(dir / "big.kro");
    EXPECT_TRUE(form.FHeaderOk);
    EXPECT_EQ(form.StatusText(), "File cut short: 50000 of its 50000 rows are missing");
    EXPECT_EQ(LabelsOf(form), (Labels{"20", "4,294,967,295", "50,000", "16"}));
    // A wide value grows to the left and stays whole inside the panel.
    Pump(50);
    const Gdk::Rectangle width = PlaceIn(form.lblWidth, form);
    int minimum = 0, natural = 0;
    form.lblWidth.get_preferred_width(minimum, natural);
    EXPECT_EQ(width.get_x() + width.get_width(), 16 + 119 + 69);
    EXPECT_GE(width.get_width(), natural);
    EXPECT_GT(width.get_x(), 16 + 78) << "overlaps the caption column";
}

TEST(HeaderCheck, CancelOrAMissingPathChangesNothing)
{
    TTempDir dir;
    WriteKro(dir / "a.kro", 2, 2, 8, std::vector<std::uint8_t>(16));
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(dir / "a.kro");
    const Labels before = LabelsOf(form);

    fixture.KroChoices.push_back(std::nullopt);  // cancelled
    form.SpeedButton1.clicked();
    fixture.ChooseKro(dir / "gone.kro");
    fixture.ChooseKro(dir.Path().string());  // a folder is no file

    EXPECT_EQ(form.Edit1.get_text(), dir / "a.kro");
    EXPECT_EQ(LabelsOf(form), before);
    EXPECT_TRUE(form.FHeaderOk);
    EXPECT_TRUE(fixture.Messages.empty());
}

TEST(HeaderCheck, APipeChosenIsRefusedAtOnceNamingIt)
{
    // Nothing writes into it: opening it to read must not wait for a writer.
    TTempDir dir;
    const std::string pipe = dir / "pipe.kro";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(pipe);
    EXPECT_EQ(fixture.ErrorReports, std::vector<std::string>{"Unable to open file \"" + pipe +
                                                             "\": it is not a regular file (a pipe or a device)"});
    EXPECT_FALSE(form.FHeaderOk);
    EXPECT_FALSE(form.IsBusy());
}

TEST(HeaderCheck, UnreadableFileIsReportedWithItsOwnText)
{
    // Reading the start of this file fails with an I/O error, even for root.
    const std::string unreadable = "/proc/self/mem";
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(unreadable);
    ASSERT_EQ(fixture.ErrorReports.size(), 1u);
    EXPECT_NE(fixture.ErrorReports[0].find("/proc/self/mem"), std::string::npos) << fixture.ErrorReports[0];
    EXPECT_FALSE(form.FHeaderOk);
    EXPECT_EQ(form.lblSize.get_text(), "0");
    EXPECT_FALSE(form.IsBusy());
}

TEST(HeaderCheck, ChoosingAFileEndsALeftoverBusyStateButNotDuringAnOperation)
{
    TTempDir dir;
    WriteKro(dir / "a.kro", 2, 2, 8, {});
    TFormFixture fixture;
    TForm1& form = fixture.Form();
    form.BeginBusy();
    EXPECT_FALSE(form.SpeedButton1.get_sensitive());
    fixture.ChooseKro(dir / "a.kro");  // a click from code while busy is held back
    EXPECT_EQ(form.Edit1.get_text(), "");
    EXPECT_TRUE(form.IsBusy());
    EXPECT_EQ(fixture.KroChoices.size(), 1u) << "the dialog must not open while busy";
    fixture.KroChoices.clear();

    form.EndBusy();
    form.Button1.set_sensitive(false);  // as an earlier failure might have left it
    fixture.ChooseKro(dir / "a.kro");
    EXPECT_TRUE(form.Button1.get_sensitive());
    EXPECT_TRUE(form.FHeaderOk);
}
