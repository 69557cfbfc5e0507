// The viewer page of the web pyramids: its files, its inline tile source as
// the viewer reads it, text safe for any file name, no network; and the page
// opened from the disk in Chromium beside pyramids that libvips made.
#include "core/errors.hpp"
#include "kro/kro_convert.hpp"
#include "pyramid/pyramid_image_output.hpp"
#include "pyramid/viewer_files.hpp"
#include "pyramid/viewer_page.hpp"

#include "recording_front_end.hpp"
#include "run_program.hpp"
#include "test_files.hpp"
#include "web_page_view.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path PackageFiles = fs::path(TESSARAN_VIEWER_PACKAGE) / "build/openseadragon";

std::string FileText(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = ReadAll(path.string());
    return std::string(bytes.begin(), bytes.end());
}

// Writes the page's files under `folder`, as the pyramid writer does.
void WritePage(const std::vector<TPageFile>& files, const fs::path& folder)
{
    for (const TPageFile& file : files) {
        fs::create_directories((folder / file.RelativePath).parent_path());
        std::ofstream((folder / file.RelativePath).string(), std::ios::binary) << file.Contents;
    }
}

TViewerPageSource Source(TPyramidLayout layout, const std::string& name)
{
    TViewerPageSource source;
    source.Layout = layout;
    source.Name = name;
    source.Width = 20000;
    source.Height = 15000;
    source.TileSize = layout == TPyramidLayout::DeepZoom ? 254 : 256;
    source.Overlap = layout == TPyramidLayout::DeepZoom ? 1 : 0;
    source.Suffix = "jpg";
    source.TilesLocation = name + (layout == TPyramidLayout::DeepZoom ? "_files/" : "/");
    if (layout == TPyramidLayout::Iiif)
        source.IiifInfoJson = R"({"@context": "http://iiif.io/api/image/3/context.json", "id": "https://example.com/iiif/x",
  "type": "ImageService3", "protocol": "http://iiif.io/api/image", "profile": "level0",
  "width": 20000, "height": 15000, "tiles": [{"width": 256, "scaleFactors": [1, 2, 4]}]})";
    return source;
}

// A name with everything that could end a string, an attribute, an element
// or a script, or change an address: quotes, '<', '>', '&', a backslash,
// '$', '%', '#', '?', brackets, blanks, UTF-8 and an invalid byte.
const std::string HostileName = "a \"b' <script><!-- &amp; \\ $HOME %41 #?[c] \xC3\xA9\xF0\x9F\x8C\x84 \xFF";
// The same as a relative address: every byte but letters, digits, "-._~" percent-encoded.
const std::string HostileUrl =
    "a%20%22b%27%20%3Cscript%3E%3C%21--%20%26amp%3B%20%5C%20%24HOME%20%2541%20%23%3F%5Bc%5D%20%C3%A9%F0%9F%8C%84%20%FF";
// ... and as HTML text, the invalid byte replaced.
const std::string HostileHtml =
    "a &quot;b&#39; &lt;script&gt;&lt;!-- &amp;amp; \\ $HOME %41 #?[c] \xC3\xA9\xF0\x9F\x8C\x84 \xEF\xBF\xBD";

} // namespace

// The page, then the viewer's script, licence and button images, exactly
// as npm installed them, in a folder of the page's own.
TEST(ViewerPageFiles, GiveThePageAndTheViewersFilesAsNpmInstalledThem)
{
    std::vector<std::string> images;
    for (const auto& entry : fs::directory_iterator(PackageFiles / "images"))
        images.push_back(entry.path().filename().string());
    std::sort(images.begin(), images.end());
    ASSERT_GE(images.size(), 8u) << "the npm package's button images";

    for (const TPyramidLayout layout : {TPyramidLayout::DeepZoom, TPyramidLayout::Iiif, TPyramidLayout::Zoomify}) {
        const std::vector<TPageFile> files = ViewerPageFiles(Source(layout, "city_20000X15000"));
        std::vector<std::string> expected{"city_20000X15000.html", "city_20000X15000_viewer/openseadragon.min.js",
                                          "city_20000X15000_viewer/LICENSE.txt"};
        for (const std::string& image : images) expected.push_back("city_20000X15000_viewer/images/" + image);
        std::vector<std::string> paths;
        for (const TPageFile& file : files) paths.push_back(file.RelativePath);
        EXPECT_EQ(paths, expected);

        ASSERT_EQ(files.size(), expected.size());
        EXPECT_EQ(files[1].Contents, FileText(PackageFiles / "openseadragon.min.js"));
        EXPECT_EQ(files[2].Contents, FileText(fs::path(TESSARAN_VIEWER_PACKAGE) / "LICENSE.txt"));
        EXPECT_NE(files[2].Contents.find("Redistribution and use in source and binary forms"), std::string::npos);
        for (std::size_t i = 0; i < images.size(); ++i)
            EXPECT_EQ(files[3 + i].Contents, FileText(PackageFiles / "images" / images[i])) << images[i];

        const std::string& page = files[0].Contents;
        EXPECT_NE(page.find("<title>city_20000X15000</title>"), std::string::npos) << page;
        EXPECT_NE(page.find("<script src=\"city_20000X15000_viewer/openseadragon.min.js\"></script>"),
                  std::string::npos) << page;
    }
}

// What the viewer is given, run by node: the inline tile source of each
// layout with the tiles' relative address, the button images' folder, the
// canvas drawer; a hostile name comes through every escape unchanged.
TEST(ViewerPageFiles, GiveTheViewerEachLayoutsTileSourceInlineForAnyName)
{
    struct TCase {
        TPyramidLayout Layout;
        std::string Name, Url;
        std::string ExpectedTileSource;  // as JSON, {} standing for the name's address
    };
    const TCase cases[] = {
        {TPyramidLayout::DeepZoom, "city_20000X15000", "city_20000X15000",
         R"({"Image":{"xmlns":"schemas.microsoft.com/deepzoom/2008","Url":"{}_files/","Format":"jpg",)"
         R"("Overlap":1,"TileSize":254,"Size":{"Width":20000,"Height":15000}}})"},
        {TPyramidLayout::DeepZoom, HostileName, HostileUrl,
         R"({"Image":{"xmlns":"schemas.microsoft.com/deepzoom/2008","Url":"{}_files/","Format":"jpg",)"
         R"("Overlap":1,"TileSize":254,"Size":{"Width":20000,"Height":15000}}})"},
        // The info.json as it was, but its identifier: the tiles' folder.
        {TPyramidLayout::Iiif, HostileName, HostileUrl,
         R"({"@context":"http://iiif.io/api/image/3/context.json","id":"{}","type":"ImageService3",)"
         R"("protocol":"http://iiif.io/api/image","profile":"level0","width":20000,"height":15000,)"
         R"("tiles":[{"width":256,"scaleFactors":[1,2,4]}],"tileFormat":"jpg"})"},
        // The tiers as written, rounded up (20000 x 15000 down to 157 x 118):
        // tile (1, 2) of the largest is tile 1609 + 2 x 79 + 1 counted from
        // the smallest tier.
        {TPyramidLayout::Zoomify, HostileName, HostileUrl,
         R"({"width":20000,"height":15000,"tileSize":256,"tileOverlap":0,"minLevel":0,"maxLevel":7,)"
         R"("getTileUrl":["{}/TileGroup0/0-0-0.jpg","{}/TileGroup6/7-1-2.jpg"]})"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        const std::vector<TPageFile> files = ViewerPageFiles(Source(c.Layout, c.Name));
        WritePage(files, dir.Path());
        const std::string page = files[0].Contents;
        const std::string options = ViewerOptionsOfPage(dir / (c.Name + ".html"));

        std::string tileSource = c.ExpectedTileSource;
        for (std::size_t at = tileSource.find("{}"); at != std::string::npos; at = tileSource.find("{}", at))
            tileSource.replace(at, 2, c.Url);
        EXPECT_EQ(options, R"({"id":"viewer","prefixUrl":")" + c.Url + R"(_viewer/images/","drawer":"canvas","autoHideControls":false,)"
                           R"("showNavigator":true,"navigatorPosition":"BOTTOM_RIGHT","tileSources":)" +
                               tileSource + "}");

        EXPECT_NE(page.find("<script src=\"" + c.Url + "_viewer/openseadragon.min.js\"></script>"), std::string::npos);
        // Nothing of the name opened or closed an element: two scripts, one title.
        for (const auto& [tag, count] : {std::pair<std::string, int>{"<script", 2}, {"</script", 2}, {"<title", 1}}) {
            int found = 0;
            for (std::size_t at = page.find(tag); at != std::string::npos; at = page.find(tag, at + 1)) ++found;
            EXPECT_EQ(found, count) << tag;
        }
    }
}

// The name in the title, as HTML text (invalid UTF-8 replaced).
TEST(ViewerPageFiles, WriteAHostileNameAsHtmlTextInTheTitle)
{
    const std::string page = ViewerPageFiles(Source(TPyramidLayout::Zoomify, HostileName))[0].Contents;
    EXPECT_NE(page.find("<title>" + HostileHtml + "</title>"), std::string::npos) << page;
}

// A "</script>" in the info.json text cannot end the page's script: the
// text reaches the viewer as it was.
TEST(ViewerPageFiles, KeepAnInfoJsonThatHoldsScriptEndsInsideTheScript)
{
    TViewerPageSource source = Source(TPyramidLayout::Iiif, "x");
    source.IiifInfoJson = R"({"protocol": "http://iiif.io/api/image", "id": "y",)"
                          R"( "rights": "</script><script>alert(1)</script> \u2028 \" \\ ]]> é \ud83c\udf04",)"
                          R"( "width": 2, "height": 1})";
    TTempDir dir;
    const std::vector<TPageFile> files = ViewerPageFiles(source);
    WritePage(files, dir.Path());
    EXPECT_EQ(files[0].Contents.find("alert(1)</script>"), std::string::npos);
    EXPECT_NE(ViewerOptionsOfPage(dir / "x.html").find(
                  R"("tileSources":{"protocol":"http://iiif.io/api/image","id":"x",)"
                  R"("rights":"</script><script>alert(1)</script> )" "\xE2\x80\xA8" R"( \" \\ ]]> é 🌄","width":2,"height":1,"tileFormat":"jpg"})"),
              std::string::npos)
        << ViewerOptionsOfPage(dir / "x.html");
}

// The page loads nothing from the network: no address with a scheme, no
// protocol-relative address. The only such texts are the identifiers of an
// IIIF description, which the viewer compares and never loads.
TEST(ViewerPageFiles, NameNoNetworkAddress)
{
    for (const TPyramidLayout layout : {TPyramidLayout::DeepZoom, TPyramidLayout::Iiif, TPyramidLayout::Zoomify}) {
        std::string page = ViewerPageFiles(Source(layout, "city_20000X15000"))[0].Contents;
        const std::size_t info = page.find("JSON.parse(\"");
        if (layout == TPyramidLayout::Iiif) {
            ASSERT_NE(info, std::string::npos);
            page.erase(info, page.find("\");", info) - info);
        }
        std::string lower = page;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char* address : {"http", "://", "//", "ftp:", "data:", "url("})
            EXPECT_EQ(lower.find(address), std::string::npos) << address << " in\n" << page;
    }
}

// A program takes the viewer's copy of its own install, else the one beside
// it in the build, else the one of the install prefix it was built for; with
// none the message names every place it looked in.
TEST(ViewerFilesFolder, IsTheProgramsInstallThenItsBuildThenTheBuiltForPrefix)
{
    TTempDir dir;
    const fs::path installed = dir.Path() / "usr/share/tessaran/openseadragon";
    const fs::path built = dir.Path() / "usr/bin/openseadragon";
    for (const fs::path& copy : {installed, built}) {
        fs::create_directories(copy);
        WriteAll((copy / "openseadragon.min.js").string(), {'/', '/'});
    }
    const fs::path program = dir.Path() / "usr/bin/tessaran-cli";
    EXPECT_EQ(ViewerFilesFolderFor(program), installed);
    fs::remove_all(installed);
    EXPECT_EQ(ViewerFilesFolderFor(program), built);
    fs::remove(built / "openseadragon.min.js");

    // The install prefix of this build, when it holds a copy, comes last.
    const fs::path prefixCopy = fs::path(TESSARAN_INSTALL_DATA) / "tessaran/openseadragon";
    if (fs::exists(prefixCopy / "openseadragon.min.js")) {
        EXPECT_EQ(ViewerFilesFolderFor(program), prefixCopy);
        return;
    }
    try {
        ViewerFilesFolderFor(program);
        ADD_FAILURE() << "no error";
    } catch (const TOperationError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The web viewer's files are missing: no openseadragon.min.js in " + installed.string() + ", " +
                      built.string() + ", " + prefixCopy.string() +
                      ". Reinstall Tessaran (or build it again) to restore them.");
    }
}

// A viewer copy that lost a file: the message names what is missing or
// cannot be read, and nothing is returned.
TEST(ViewerPageFiles, MissingViewerFilesAreNamed)
{
    struct TCase {
        const char* Damage;
        std::function<void(const fs::path&)> Do;
        std::string Named;
    };
    const TCase cases[] = {
        {"no script", [](const fs::path& d) { fs::remove(d / "openseadragon.min.js"); }, "/openseadragon.min.js\" is missing"},
        {"no licence", [](const fs::path& d) { fs::remove(d / "LICENSE.txt"); }, "/LICENSE.txt\" is missing"},
        {"no images folder", [](const fs::path& d) { fs::remove_all(d / "images"); },
         "Unable to read the web viewer's folder \""},
        {"no image", [](const fs::path& d) { for (const auto& e : fs::directory_iterator(d / "images")) fs::remove(e); },
         "no PNG file in \""},
        {"a folder for the script", [](const fs::path& d) {
             fs::remove(d / "openseadragon.min.js");
             fs::create_directory(d / "openseadragon.min.js");
         }, "openseadragon.min.js\""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Damage);
        TTempDir dir;
        const fs::path copy = dir.Path() / "viewer's files";
        fs::copy(ViewerFilesFolder(), copy, fs::copy_options::recursive);
        c.Do(copy);
        try {
            ViewerPageFilesFrom(Source(TPyramidLayout::DeepZoom, "a"), copy);
            ADD_FAILURE() << "no error";
        } catch (const TOperationError& error) {
            EXPECT_NE(std::string(error.what()).find(copy.string()), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.Named), std::string::npos) << error.what();
        }
    }
}

TEST(ViewerPageFiles, UnreadableViewerFileIsNamed)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    TTempDir dir;
    fs::copy(ViewerFilesFolder(), dir.Path() / "v", fs::copy_options::recursive);
    for (const std::string file : {"openseadragon.min.js", "images/home_rest.png"}) {
        SCOPED_TRACE(file);
        ::chmod((dir.Path() / "v" / file).c_str(), 0);
        try {
            ViewerPageFilesFrom(Source(TPyramidLayout::DeepZoom, "a"), dir.Path() / "v");
            ADD_FAILURE() << "no error";
        } catch (const TFileError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Unable to open file \"" + (dir.Path() / "v" / file).string() + "\": Permission denied");
        }
        ::chmod((dir.Path() / "v" / file).c_str(), 0644);
    }
}

namespace {

// A picture whose quarters are red, green, blue and yellow from the top
// left, so a mirrored, turned or misplaced tile shows: 1200 x 900 pixels,
// the window's shape, in tiles of three levels or more.
std::string WriteQuarterPicture(const TTempDir& dir)
{
    const std::string png = dir / "quarters.png";
    const TProgramRun run = RunProgram("/usr/bin/convert",
        {"-size", "600x450", "xc:#FF0000", "xc:#00FF00", "+append", "(", "-size", "600x450", "xc:#0000FF",
         "xc:#FFFF00", "+append", ")", "-append", "PNG24:" + png});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    return png;
}

} // namespace

// Each layout as libvips writes it, with the page beside it, opened from
// the disk in Chromium with no network: the picture shows the right way
// round, and Chromium's net log holds no request of the page.
TEST(ViewerPageInChromium, ShowsEachLayoutTheRightWayRoundWithNoNetwork)
{
    struct TCase {
        TPyramidLayout Layout;
        std::vector<std::string> VipsLayout;
        const char* TilesSuffix;
        std::uint32_t TileSize, Overlap;
    };
    const TCase cases[] = {
        {TPyramidLayout::DeepZoom, {}, "_files/", 254, 1},
        {TPyramidLayout::Iiif, {"--layout", "iiif3"}, "/", 512, 0},
        {TPyramidLayout::Zoomify, {"--layout", "zoomify"}, "/", 256, 0},
    };
    TTempDir dir;
    const std::string picture = WriteQuarterPicture(dir);
    // No brackets: libvips would read them as options of its output.
    const std::string name = "a \"b' <i> $HOME %41 #?& \xC3\xA9";
    // The pages are shown one after the other, when their pixels are
    // checked: side by side they slow each other down on a busy machine.
    std::vector<std::unique_ptr<TTempDir>> pyramids;
    std::vector<std::future<TPageShot>> shots;
    for (const TCase& c : cases) {
        const TTempDir& pyramid = *pyramids.emplace_back(std::make_unique<TTempDir>());
        std::vector<std::string> args{"dzsave", picture, pyramid / name, "--suffix", ".png"};
        args.insert(args.end(), c.VipsLayout.begin(), c.VipsLayout.end());
        const TProgramRun vips = RunProgram("/usr/bin/vips", args);
        ASSERT_EQ(vips.ExitCode, 0) << vips.Err;

        TViewerPageSource source;
        source.Layout = c.Layout;
        source.Name = name;
        source.Width = 1200;
        source.Height = 900;
        source.TileSize = c.TileSize;
        source.Overlap = c.Overlap;
        source.Suffix = "png";
        source.TilesLocation = name + c.TilesSuffix;
        if (c.Layout == TPyramidLayout::Iiif) {
            // libvips writes the name into the identifier unescaped, which a
            // quote ends: that line is replaced (the page sets it anyway).
            source.IiifInfoJson = FileText(pyramid.Path() / name / "info.json");
            const std::size_t id = source.IiifInfoJson.find("\"id\": ");
            ASSERT_NE(id, std::string::npos) << source.IiifInfoJson;
            source.IiifInfoJson.replace(id, source.IiifInfoJson.find('\n', id) - id, R"("id": "x",)");
        }
        WritePage(ViewerPageFiles(source), pyramid.Path());
        shots.push_back(std::async(std::launch::deferred, ShotOfPage, pyramid / (name + ".html")));
    }
    // The net log's check can fail: the first page with its button images
    // asked of a web server.
    std::string control = FileText(pyramids[0]->Path() / (name + ".html"));
    const std::size_t images = control.find("prefixUrl: \"");
    ASSERT_NE(images, std::string::npos);
    control.insert(images + 12, "https://example.invalid/");
    WriteAll(*pyramids[0] / "control.html", std::vector<std::uint8_t>(control.begin(), control.end()));
    auto controlShot = std::async(std::launch::deferred, ShotOfPage, *pyramids[0] / "control.html");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i == 0 ? "Deep Zoom" : i == 1 ? "IIIF" : "Zoomify");
        // The picture's box, from the middle row and column: headless
        // Chromium runs the page in a view lower than its window and may
        // stretch the last frame drawn there to its 800 x 600 screenshot, so
        // places count within the box.
        TPageShot shot;
        std::uint32_t left = 0, right = 799, top = 0, bottom = 599;
        const auto findBox = [&] {
            const auto isPicture = [&](std::uint32_t x, std::uint32_t y) {
                return !shot.Near(x, y, 0x20, 0x20, 0x20, 16);
            };
            left = 0, right = 799, top = 0, bottom = 599;
            while (left < 400 && !isPicture(left, 300)) ++left;
            while (right > 400 && !isPicture(right, 300)) --right;
            while (top < 300 && !isPicture(400, top)) ++top;
            while (bottom > 300 && !isPicture(400, bottom)) --bottom;
            return right - left > 400 && bottom - top > 300;
        };
        // Headless Chromium now and then ends a page's virtual time before
        // it paints the tiles it loaded, or while the picture is still
        // zooming in from its first frame: such a shot is taken again, the
        // same page, up to three times in all.
        shot = shots[i].get();
        for (int attempt = 2; attempt <= 3 && shot.Width == 800 && shot.Height == 600 && !findBox(); ++attempt)
            shot = ShotOfPage(*pyramids[i] / (name + ".html"));
        ASSERT_EQ(shot.Width, 800u);
        ASSERT_EQ(shot.Height, 600u);
        findBox();
        ASSERT_GT(right - left, 400u) << "no picture across the middle row";
        ASSERT_GT(bottom - top, 300u) << "no picture down the middle column";
        struct TSpot {
            double X, Y;  // within the box
            int R, G, B;
        };
        for (const TSpot& s : {TSpot{0.25, 0.25, 255, 0, 0}, {0.75, 0.25, 0, 255, 0}, {0.25, 0.75, 0, 0, 255},
                               {0.75, 0.75, 255, 255, 0}, {0.03, 0.5 - 0.03, 255, 0, 0}, {0.97, 0.5 - 0.03, 0, 255, 0},
                               {0.5 - 0.03, 0.97, 0, 0, 255}, {0.5 + 0.03, 0.5 + 0.03, 255, 255, 0}}) {
            const auto x = static_cast<std::uint32_t>(left + s.X * (right - left));
            const auto y = static_cast<std::uint32_t>(top + s.Y * (bottom - top));
            EXPECT_TRUE(shot.Near(x, y, s.R, s.G, s.B))
                << "at " << x << "," << y << " in the picture's box " << left << "," << top << " to " << right << ","
                << bottom << ": " << shot.PixelText(x, y) << ", expected " << s.R << "," << s.G << "," << s.B;
        }
        // Nothing asked of the network (which is not there anyway).
        for (const std::string& request : shot.NetworkRequests) ADD_FAILURE() << "the page asked for " << request;
    }
    const std::vector<std::string> asked = controlShot.get().NetworkRequests;
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](const std::string& url) {
        return url.starts_with("https://example.invalid/") && url.ends_with("_viewer/images/zoomin_rest.png");
    })) << "the net log shows no request for the control page's button images";
}

namespace {

// A file:// address's path with its %XX escapes decoded.
std::string DecodedPath(const std::string& url)
{
    std::string path;
    for (std::size_t i = url.starts_with("file://") ? 7 : 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size()) {
            path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += url[i];
        }
    }
    return path;
}

// Converts `kro` into the pyramid `format` beside it; gives the main path.
std::string ConvertToPyramid(const std::string& kro, TImageFormat format)
{
    static std::vector<std::uint8_t> inBuf(BlockBufferSize), outBuf(BlockBufferSize);
    const TKroHeaderCheck check = CheckKroHeader(kro);
    EXPECT_TRUE(check.Accepted()) << kro;
    const TImageOutputOptions options{format};
    const std::string output =
        WholeImageName(kro, {check.Header.Width, check.Header.Height, check.Header.Bits}, options);
    TRecordingFrontEnd frontEnd;
    EXPECT_TRUE(RunOperation(frontEnd, [&] {
        ConvertKroImage(kro, output, options, check.Header, inBuf, outBuf, frontEnd);
    })) << ::testing::PrintToString(frontEnd.Messages);
    return output;
}

} // namespace

// Pyramids written by the conversion whose sides / 2^k fall between 256 and
// 257 (the levels round up, the viewer's own Zoomify source rounds down), or
// whose smallest level the viewer asks for as a whole image, opened with
// their page in Chromium: every tile and image the viewer and its overview
// ask for, from the whole picture down to 2:1 at three places, is there,
// the smallest level among them (as a whole image for IIIF).
TEST(ViewerPageInChromium, AsksOnlyForTilesThatWereWrittenAtEveryZoom)
{
    struct TCase {
        TImageFormat Format;
        std::uint32_t Width, Height;
        std::uint32_t WindowWidth, WindowHeight;
    };
    const TCase cases[] = {
        {TImageFormat::Zoomify, 513, 300, 800, 600},   {TImageFormat::Zoomify, 16400, 1000, 800, 600},
        {TImageFormat::Iiif, 513, 300, 800, 600},      {TImageFormat::Iiif, 16400, 1000, 800, 600},
        {TImageFormat::Iiif, 600, 400, 300, 200},      {TImageFormat::Iiif, 200, 100, 300, 200},
        {TImageFormat::Dzi, 513, 300, 800, 600},       {TImageFormat::Zoomify, 600, 400, 300, 200},
    };
    for (const TCase& c : cases) {
        const std::string size = std::to_string(c.Width) + "X" + std::to_string(c.Height);
        SCOPED_TRACE(size + " as " + std::to_string(int(c.Format)) + " in " + std::to_string(c.WindowWidth) + " x " +
                     std::to_string(c.WindowHeight));
        TTempDir dir;
        WriteSparseKro(dir / "scan.kro", c.Width, c.Height, 8, std::uint64_t(c.Width) * c.Height * 4);
        const std::string output = ConvertToPyramid(dir / "scan.kro", c.Format);
        const TImageOutputOptions options{c.Format};
        const std::string page = PyramidPagePath(output, options);
        const TPageImageRequests requests = ImageRequestsOfPage(page, c.WindowWidth, c.WindowHeight);
        for (const std::string& url : requests.Failed) ADD_FAILURE() << "no file for " << DecodedPath(url);

        std::set<std::string> loaded;
        for (const std::string& url : requests.Loaded) {
            const std::string path = DecodedPath(url);
            EXPECT_TRUE(path.starts_with(dir.Path().string() + "/")) << path;
            loaded.insert(path.substr(dir.Path().string().size() + 1));
        }
        const TPyramidShape shape = ResolvePyramidShape(c.Format, {});
        const TPyramidGeometry geometry(shape.Layout, c.Width, c.Height, shape.TileSize, shape.Overlap);
        const std::string name = fs::path(page).stem().string();
        EXPECT_GT(loaded.size(), 0u);
        const std::uint32_t last = geometry.Levels() - 1;
        const std::string smallest =
            c.Format == TImageFormat::Iiif
                ? name + "/full/" + (last == 0 ? std::string("max")
                                               : std::to_string(geometry.Width(last)) + "," +
                                                     std::to_string(geometry.Height(last))) + "/0/default.jpg"
                : geometry.TilePath(name, last, 0, 0, TTileSuffix::Jpg);
        if (c.Format == TImageFormat::Dzi) continue;  // its viewer starts above the 1-pixel levels
        EXPECT_TRUE(loaded.contains(smallest)) << smallest << " not asked for; asked: " << ::testing::PrintToString(loaded);
    }
}
