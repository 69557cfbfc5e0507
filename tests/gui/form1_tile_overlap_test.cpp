// The Split image group's "Overlap": tiles that take that many pixels of
// their neighbours, and the refusal of one that is not less than the tile.
#include "gui_harness.hpp"

#include "test_files.hpp"
#include "tiling_job.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace {

struct TOverlapFixture : TFormFixture {
    TOverlapFixture()
    {
        Form().Button3.clicked();  // the full layout, with "Split image"
        PumpUntil([&] { return Form().ClientHeight() == 412; });
    }
    void Tile(const std::string& width, const std::string& height, const std::string& overlap)
    {
        Form().edtTX.set_text(width);
        Form().edtTY.set_text(height);
        Form().edtOverlap.set_text(overlap);
        Form().BtnTile.clicked();
        Pump();
    }
};

} // namespace

TEST(TileOverlapField, StartsAtNoOverlapAndWritesOverlappingTiles)
{
    TTempDir dir;
    const std::string kro = dir / "p.kro";
    const auto pixels = PatternPixels(5, 3, 16);
    WriteKro(kro, 5, 3, 16, pixels);
    const auto whole = ExpectedRaw(pixels, 16);
    TOverlapFixture fixture;
    TForm1& form = fixture.Form();
    EXPECT_EQ(form.edtOverlap.get_text(), "0");
    EXPECT_TRUE(form.edtOverlap.get_visible());
    fixture.ChooseKro(kro);

    // 0: the tiles and names without overlap.
    fixture.Tile("3", "2", "0");
    EXPECT_TRUE(fixture.Messages.empty());
    EXPECT_EQ(form.StatusText(), "Tiling completed (X = 2 / Y = 2)");
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"p.kro", "p_3X2_x1y1.raw", "p_2X2_x2y1.raw",
                                                               "p_3X1_x1y2.raw", "p_2X1_x2y2.raw"}));

    // 1: each tile with a pixel of its neighbours; the grid to merge back is
    // the same.
    fixture.Tile("3", "2", "1");
    EXPECT_TRUE(fixture.Messages.empty());
    EXPECT_EQ(form.StatusText(), "Tiling completed (X = 2 / Y = 2)");
    EXPECT_EQ(form.edtAX.get_text(), "2");
    EXPECT_EQ(form.edtAY.get_text(), "2");
    const std::pair<const char*, std::array<std::uint64_t, 4>> tiles[] = {
        {"p_4X3_x1y1_o1.raw", {0, 0, 4, 3}},
        {"p_3X3_x2y1_o1.raw", {2, 0, 3, 3}},
        {"p_4X2_x1y2_o1.raw", {0, 1, 4, 2}},
        {"p_3X2_x2y2_o1.raw", {2, 1, 3, 2}},
    };
    for (const auto& [name, at] : tiles)
        EXPECT_EQ(FirstDifference(ReadAll(dir / name), RawRectangle(whole, 5, 6, at[0], at[1], at[2], at[3])), "")
            << name;
    EXPECT_EQ(FolderNames(dir.Path()).size(), 9u);
}

TEST(TileOverlapField, RefusesAnOverlapNotLessThanTheTileBeforeAnythingStarts)
{
    TTempDir dir;
    const std::string kro = dir / "p.kro";
    WriteKro(kro, 20, 20, 8, PatternPixels(20, 20, 8));
    TOverlapFixture fixture;
    TForm1& form = fixture.Form();
    fixture.ChooseKro(kro);
    const std::pair<std::array<const char*, 3>, const char*> cases[] = {
        {{"3", "5", "3"}, "The overlap (3 pixels) must be less than the tile's width and height (3 x 5)!"},
        {{"10", "4", "7"}, "The overlap (7 pixels) must be less than the tile's width and height (10 x 4)!"},
        // A size refused first says so, whatever the overlap.
        {{"0", "4", "7"}, "Tile width must be a number from 1 to 65535!"},
    };
    for (const auto& [fields, message] : cases) {
        fixture.Messages.clear();
        fixture.Tile(fields[0], fields[1], fields[2]);
        EXPECT_EQ(fixture.MessageTexts(), std::vector<std::string>{message}) << fields[2];
        EXPECT_FALSE(form.IsBusy());
    }
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"p.kro"});

    // The field takes digits only, as the size fields do.
    form.edtOverlap.set_text("");
    form.edtOverlap.grab_focus();
    SendKey(form, GDK_KEY_minus);
    SendKey(form, GDK_KEY_a);
    SendKey(form, GDK_KEY_4);
    EXPECT_EQ(form.edtOverlap.get_text(), "4");
}
