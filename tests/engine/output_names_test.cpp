// Every name Tessaran gives what it writes, from the one module that makes
// them: the inputs, the options and the output folder against the name.
#include "output/output_names.hpp"

#include "test_files.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Checks the text of output names as tables of small cases: each case holds a call and the name it
// must give, and ExpectNames runs them all. The cases cover whole images, regions, merges,
// previews, tiles and pyramids, and how the format, container, size and output folder change the
// name. Most paths need not exist, because the name follows from the arguments; the cut-short KRO
// is written to disk because its row count depends on the bytes present.
TImageOutputOptions Options(TImageFormat format, TPyramidContainer container = TPyramidContainer::Folder)
{
    TImageOutputOptions options{format};
    options.Pyramid.Container = container;
    return options;
}

constexpr TPyramidContainer Zip = TPyramidContainer::Zip;

// Make is called only inside ExpectNames. The tables' lambdas capture the test's locals by
// reference, which holds because each table is used up before those locals go out of scope.
struct TNameCase {
    const char* What;
    std::function<std::string()> Make;
    const char* Expected;
};

void ExpectNames(const std::vector<TNameCase>& cases)
{
    // EXPECT_EQ lets the remaining cases run after a mismatch, and What tells which row failed.
    // Make returns a std::string, so the comparison is by content and not by pointer.
    for (const TNameCase& c : cases) EXPECT_EQ(c.Make(), c.Expected) << c.What;
}

} // namespace

TEST(OutputNames, WholeImagesOfEveryFormatBesideTheInputOrInTheOutputFolder)
{
    // The three shapes sit on either side of the PSD limits. The first is 20000 * 15000 * 3 =
    // 900,000,000 bytes with both sides under 30,000, so it stays a .psd. The second is one pixel
    // too wide. The third has sides that fit, but 25000 * 25000 * 6 = 3,750,000,000 bytes is past
    // 2 GiB.
    const TImageShape small{20000, 15000, 8}, wide{30001, 10, 8}, large16{25000, 25000, 16};
    const std::string kro = "/data/pano/city.kro";
    // An output folder replaces the input's folder, with or without its final slash, and the file
    // name stays the same. RawImageName cuts four characters without looking at them: "image"
    // becomes "i", and "ab" becomes empty, leaving just the size after the underscore.
    ExpectNames({
        {"RAW", [&] { return WholeImageName(kro, small, TImageFormat::Raw); }, "/data/pano/city_20000X15000.raw"},
        {"TIFF", [&] { return WholeImageName(kro, small, TImageFormat::Tiff); }, "/data/pano/city_20000X15000.tif"},
        {"PSD", [&] { return WholeImageName(kro, small, TImageFormat::Psb); }, "/data/pano/city_20000X15000.psd"},
        {"PSB: a side", [&] { return WholeImageName(kro, wide, TImageFormat::Psb); }, "/data/pano/city_30001X10.psb"},
        {"PSB: past 2 GiB", [&] { return WholeImageName(kro, large16, TImageFormat::Psb); },
         "/data/pano/city_25000X25000.psb"},
        {"Deep Zoom", [&] { return WholeImageName(kro, small, TImageFormat::Dzi); }, "/data/pano/city_20000X15000.dzi"},
        {"IIIF", [&] { return WholeImageName(kro, small, TImageFormat::Iiif); }, "/data/pano/city_20000X15000_iiif"},
        {"Zoomify", [&] { return WholeImageName(kro, small, TImageFormat::Zoomify); },
         "/data/pano/city_20000X15000_zoomify"},
        {"Deep Zoom zip", [&] { return WholeImageName(kro, small, Options(TImageFormat::Dzi, Zip)); },
         "/data/pano/city_20000X15000.zip"},
        {"IIIF zip", [&] { return WholeImageName(kro, small, Options(TImageFormat::Iiif, Zip)); },
         "/data/pano/city_20000X15000_iiif.zip"},
        {"Zoomify zip", [&] { return WholeImageName(kro, small, Options(TImageFormat::Zoomify, Zip)); },
         "/data/pano/city_20000X15000_zoomify.zip"},
        {"output folder", [&] { return WholeImageName(kro, small, Options(TImageFormat::Tiff), "/out"); },
         "/out/city_20000X15000.tif"},
        {"output folder with '/'", [&] { return WholeImageName(kro, small, Options(TImageFormat::Tiff), "out/"); },
         "out/city_20000X15000.tif"},
        {"a name without .kro loses four characters", [] { return RawImageName("/data/image", 4, 3); },
         "/data/i_4X3.raw"},
        {"a short name loses all of it", [] { return RawImageName("/data/ab", 4, 3); }, "/data/_4X3.raw"},
        {"no folder", [] { return RawImageName("rel.KRO", 70000, 3); }, "rel_70000X3.raw"},
        {"region", [&] { return RegionImageName(kro, 200, 100, {300, 250, 8}, Options(TImageFormat::Raw)); },
         "/data/pano/city_300X250_at_200_100.raw"},
        {"region as PSB in a folder",
         [&] { return RegionImageName(kro, 0, 7, {30001, 2, 8}, Options(TImageFormat::Psb), "/out"); },
         "/out/city_30001X2_at_0_7.psb"},
        {"merge", [] { return MergedImageName("/tiles/scan", {5000, 2000, 8}, Options(TImageFormat::Tiff), ""); },
         "/tiles/scan_5000X2000.tif"},
        {"merge as IIIF zip in a folder",
         [] { return MergedImageName("/tiles/scan", {5000, 2000, 8}, Options(TImageFormat::Iiif, Zip), "/o"); },
         "/o/scan_5000X2000_iiif.zip"},
        {"preview", [&] { return PreviewName(kro); }, "/data/pano/city_preview.png"},
        {"preview in a folder", [&] { return PreviewName(kro, "/out/"); }, "/out/city_preview.png"},
    });
}

TEST(OutputNames, TilesAndTheirPattern)
{
    // The prefix carries the folder and the trailing underscore; TileStem adds the tile's size and
    // position to it, and PsdTileName adds the extension last.
    const std::string prefix = TileNamePrefix("/data/scan.kro");
    // The extension follows the tile's own shape: 500 pixels wide gives .psd, 40000 is over the
    // 30,000 limit and gives .psb. In the patterns, stars stand where the size and the position
    // vary.
    ExpectNames({
        {"prefix", [&] { return prefix; }, "/data/scan_"},
        {"stem", [&] { return TileStem(prefix, 5000, 2000, 3, 2); }, "/data/scan_5000X2000_x3y2"},
        {"PSD tile", [&] { return PsdTileName(TileStem(prefix, 500, 200, 1, 1), {500, 200, 8}); },
         "/data/scan_500X200_x1y1.psd"},
        {"PSB tile", [&] { return PsdTileName(TileStem(prefix, 40000, 2, 1, 1), {40000, 2, 8}); },
         "/data/scan_40000X2_x1y1.psb"},
        {"RAW pattern", [] { return TileNamesPattern("/data/scan.kro", false, ""); }, "/data/scan_*_x*y*.raw"},
        {"PSD pattern in a folder", [] { return TileNamesPattern("/data/scan.kro", true, "/out"); },
         "/out/scan_*_x*y*.psd"},
    });
}

TEST(OutputNames, APyramidsNameAndWhatIsNamedAfterIt)
{
    // PyramidName drops the folder and the extension but keeps _iiif and _zoomify, which are part
    // of the name. For "/d/.dzi" removing the extension would leave nothing, so it stays. Folder
    // names end in a slash so that a file name can be appended directly. An empty page path means
    // that no page is written beside the output, as for a zip or a TIFF.
    ExpectNames({
        {"Deep Zoom's name", [] { return PyramidName("/d/city_300X200.dzi", Options(TImageFormat::Dzi)); },
         "city_300X200"},
        {"IIIF's name", [] { return PyramidName("/d/city_300X200_iiif", Options(TImageFormat::Iiif)); },
         "city_300X200_iiif"},
        {"a zip's name", [] { return PyramidName("/d/city_300X200_zoomify.zip", Options(TImageFormat::Zoomify, Zip)); },
         "city_300X200_zoomify"},
        {"a name that is only the extension", [] { return PyramidName("/d/.dzi", Options(TImageFormat::Dzi)); },
         ".dzi"},
        {"page", [] { return PyramidPageName("n"); }, "n.html"},
        {"viewer folder", [] { return PyramidViewerFolder("n"); }, "n_viewer/"},
        {"descriptor", [] { return DeepZoomDescriptorName("n"); }, "n.dzi"},
        {"tile folder", [] { return DeepZoomTilesFolder("n"); }, "n_files/"},
        {"page beside Deep Zoom", [] { return PyramidPagePath("/d/city_300X200.dzi", Options(TImageFormat::Dzi)); },
         "/d/city_300X200.html"},
        {"page beside a folder", [] { return PyramidPagePath("city_iiif", Options(TImageFormat::Iiif)); },
         "city_iiif.html"},
        {"no page beside a zip", [] { return PyramidPagePath("/d/a.zip", Options(TImageFormat::Dzi, Zip)); }, ""},
        {"no page for a TIFF", [] { return PyramidPagePath("/d/a.tif", Options(TImageFormat::Tiff)); }, ""},
    });
}

TEST(OutputNames, ACutShortKroGivesItsRawTheWholeRowsItHolds)
{
    TTempDir dir;
    const std::string kro = dir / "cut.kro";
    // 10 pixels of 4 bytes a row: 3 whole rows and a part of the fourth.
    WriteKro(kro, 10, 8, 8, std::vector<std::uint8_t>(3 * 40 + 17));
    // The header still claims 8 rows. The 137 pixel bytes hold 137 / 40 = 3 whole rows, so the 3
    // in the RAW name can come only from the file's length.
    const TKroHeader header = AcceptedKroHeader(10, 8, 8);
    EXPECT_EQ(ConvertedImageName(kro, header, Options(TImageFormat::Raw)), dir / "cut_10X3.raw");
    EXPECT_EQ(ConvertedImageName(kro, header, Options(TImageFormat::Raw), "/out"), "/out/cut_10X3.raw");
    // The other formats take the whole image or nothing.
    EXPECT_EQ(ConvertedImageName(kro, header, Options(TImageFormat::Tiff)), dir / "cut_10X8.tif");
    EXPECT_EQ(ConvertedImageName(kro, header, Options(TImageFormat::Dzi)), dir / "cut_10X8.dzi");
}

// An input named by its own size (a file Tessaran wrote) gives names with
// that size once; any other input keeps its whole name.
TEST(OutputNames, AnInputNamedByItsOwnSizeKeepsOneSize)
{
    // The size in the input's name is dropped only if it equals this one and ends the name, with
    // either case of the x.
    const TImageShape image{25000, 12000, 8};
    const TImageOutputOptions tiff{TImageFormat::Tiff};
    // With _100X100 the size differs, and with _x1y1 the size is not last, so both names stay
    // whole and get the new size appended. The cut RAW case matches the old name against the full
    // 12000 rows, although the new name says 7. PreviewName is given no size to match, so it
    // leaves the name alone.
    ExpectNames({
        {"PSB to TIFF", [&] { return WholeImageName("/d/scan_25000X12000.psb", image, tiff); }, "/d/scan_25000X12000.tif"},
        {"RAW to TIFF", [&] { return WholeImageName("/d/scan_25000x12000.RAW", image, tiff); }, "/d/scan_25000X12000.tif"},
        {"another size stays", [&] { return WholeImageName("/d/scan_100X100.psd", image, tiff); },
         "/d/scan_100X100_25000X12000.tif"},
        {"a tile's name stays", [&] { return WholeImageName("/d/s_25000X12000_x1y1.raw", image, tiff); },
         "/d/s_25000X12000_x1y1_25000X12000.tif"},
        {"a .tiff loses five", [&] { return WholeImageName("/d/scan.tiff", image, tiff); }, "/d/scan_25000X12000.tif"},
        {"tiles", [&] { return TileStem(TileNamePrefix("/d/scan_25000X12000.psb", 25000, 12000), 10000, 10000, 1, 1); },
         "/d/scan_10000X10000_x1y1"},
        {"tiles of a KRO file", [&] { return TileNamePrefix("/d/scan.kro", 25000, 12000); }, "/d/scan_"},
        {"cut RAW of any input", [&] { return ConvertedImageName("/d/scan_25000X12000.psb", image, 7, {}); },
         "/d/scan_25000X7.raw"},
        {"preview", [] { return PreviewName("/d/scan_25000X12000.psb"); }, "/d/scan_25000X12000_preview.png"},
    });
}

// A kept alpha holds the samples twice in a Photoshop file (a layer and the
// merged image): a picture that makes a PSD without it may make a PSB with
// it; an input without a fourth sample keeps the RGB file's name.
TEST(OutputNames, APhotoshopFileWithAlphaMayBeAPsb)
{
    TImageOutputOptions psb = Options(TImageFormat::Psb), alpha = Options(TImageFormat::Psb);
    // The flag only asks for alpha to be kept; the shape says whether the input has any.
    alpha.Alpha = true;
    // 300,000,000 pixels make 900 MB as RGB. With four samples they make 1.2 GB, which would still
    // fit a PSD once, but stored twice it is 2.4 GB, past 2 GiB.
    const TImageShape rgb{20000, 15000, 8}, rgba{20000, 15000, 8, 4};
    // The KRO case passes only a header and still gives .psb, since KRO pixels have a fourth
    // sample. The 100 by 100 region needs about 80,000 bytes even when doubled, so keeping alpha
    // does not by itself force a .psb.
    ExpectNames({
        {"RGB", [&] { return ConvertedImageName("/d/a.tif", rgb, 15000, psb, ""); }, "/d/a_20000X15000.psd"},
        {"RGBA", [&] { return ConvertedImageName("/d/a.tif", rgba, 15000, alpha, ""); }, "/d/a_20000X15000.psb"},
        {"no fourth sample", [&] { return ConvertedImageName("/d/a.raw", rgb, 15000, alpha, ""); },
         "/d/a_20000X15000.psd"},
        {"a KRO file", [&] { return ConvertedImageName("/d/k.kro", AcceptedKroHeader(20000, 15000, 8), alpha, ""); },
         "/d/k_20000X15000.psb"},
        {"a region", [&] { return RegionImageName("/d/k.kro", 1, 2, rgba, alpha, ""); }, "/d/k_20000X15000_at_1_2.psb"},
        {"small enough", [&] { return RegionImageName("/d/k.kro", 1, 2, {100, 100, 8, 4}, alpha, ""); },
         "/d/k_100X100_at_1_2.psd"},
    });
}
