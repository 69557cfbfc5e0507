/*
 * Turns an HTML page on disk into values a test can compare, by running outside programs on it and
 * reading their output or the files they write. A page goes to headless Chromium as a
 * percent-encoded file address. One path decodes the resulting screenshot into RGB samples and
 * reads the net log; another runs a copy of the page with a recording script inserted and reads
 * the notes back from the dumped DOM. A third path runs the page's script in node. Failures are
 * recorded on the running gtest test and an empty result is returned, so callers get no exception
 * from those checks.
 */
#include "web_page_view.hpp"

#include "run_program.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

// The point must lie inside the image, as nothing here checks it.
std::string TPageShot::PixelText(std::uint32_t x, std::uint32_t y) const
{
    // Widening y first keeps the product out of 32-bit arithmetic. In an 800 pixel wide shot,
    // pixel (2, 1) starts at byte (1 * 800 + 2) * 3 = 2406.
    const std::size_t at = (std::size_t(y) * Width + x) * 3;
    return std::to_string(Rgb[at]) + "," + std::to_string(Rgb[at + 1]) + "," + std::to_string(Rgb[at + 2]);
}

// The samples are promoted to int before the subtraction, so a difference may go below zero. The
// bound is inclusive: with tolerance 40, a sample of 60 matches 100 and 59 does not.
bool TPageShot::Near(std::uint32_t x, std::uint32_t y, int r, int g, int b, int tolerance) const
{
    const std::size_t at = (std::size_t(y) * Width + x) * 3;
    return std::abs(Rgb[at] - r) <= tolerance && std::abs(Rgb[at + 1] - g) <= tolerance &&
           std::abs(Rgb[at + 2] - b) <= tolerance;
}

std::string FileUrl(const std::string& path)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path) {
        // A plain char may be negative for bytes above 127, which isalnum does not accept and
        // which would give a negative index into Hex.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/') {
            url += c;
        } else {
            // Works byte by byte, so a UTF-8 letter of two bytes becomes two escapes: a space
            // gives %20, and the bytes C3 A9 give %C3%A9.
            url += '%';
            url += Hex[byte >> 4];
            url += Hex[byte & 0x0F];
        }
    }
    return url;
}

namespace {

// The net log has one event a line. A request of a page opened from the
// disk starts with the page's site, file://; the browser's own requests
// (updates, time) belong to no site.
std::vector<std::string> PageRequestsInNetLog(const std::string& netLog)
{
    std::vector<std::string> requests;
    const std::vector<std::uint8_t> bytes = ReadAll(netLog);
    std::string line;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto end = std::find(bytes.begin() + at, bytes.end(), '\n');
        line.assign(bytes.begin() + at, end);
        // Steps over the newline. A last line without one leaves the position past the size, which
        // ends the loop.
        at = end - bytes.begin() + 1;
        if (line.find("site=file://") == std::string::npos) continue;
        const std::size_t url = line.find("\"url\":\"");
        // 7 is the length of the "url":" marker, so the text kept runs from there to the next
        // quote. An event of the page without an address is kept as its whole line, so it still
        // counts as a request.
        requests.push_back(url == std::string::npos ? line : line.substr(url + 7, line.find('"', url + 7) - url - 7));
    }
    return requests;
}

} // namespace

TPageShot ShotOfPage(const std::string& pagePath)
{
    TTempDir scratch;
    const std::string shot = scratch / "shot.png";
    // Headless Chromium now and then never ends a page's virtual time: a run
    // is given two minutes (it takes seconds but on a very busy machine),
    // and a second chance.
    TProgramRun chromium;
    // The screenshot file, not the exit code, decides whether a run worked. Each attempt gets its
    // own profile folder, so the second does not start from what a killed first run left behind.
    for (int attempt = 1; attempt <= 2 && !fs::exists(shot); ++attempt) {
        const std::string profile = scratch / ("profile" + std::to_string(attempt));
        fs::create_directory(profile);
        // unshare: a user namespace (so an ordinary user may do it too)
        // holding a network namespace with nothing but a loopback that is down.
        chromium = RunProgram(
            "/usr/bin/timeout",
            {"--kill-after=5", "120", "/usr/bin/unshare", "--map-root-user", "--net", "/usr/bin/chromium", "--headless",
             "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile, "--window-size=800,600",
             "--virtual-time-budget=5000", "--log-net-log=" + (scratch / "net-log.json"), "--screenshot=" + shot,
             FileUrl(pagePath)});
    }
    if (!fs::exists(shot)) {
        // ADD_FAILURE marks the test failed but does not leave the function, hence the return. The
        // caller then holds a shot of size 0 x 0 with no samples to index.
        ADD_FAILURE() << "Chromium wrote no screenshot of " << pagePath << " (exit " << chromium.ExitCode
                      << "): " << chromium.Err;
        return {};
    }
    // ImageMagick reads the screenshot: its size, then its RGB samples.
    const TProgramRun size = RunProgram("/usr/bin/identify", {"-format", "%w %h", shot});
    TPageShot page;
    if (std::sscanf(size.Out.c_str(), "%u %u", &page.Width, &page.Height) != 2) {
        ADD_FAILURE() << "identify cannot read the screenshot of " << pagePath << ": " << size.Err;
        return {};
    }
    // The raw samples come through standard output without any header, so the size has to be read
    // separately beforehand.
    const TProgramRun rgb = RunProgram("/usr/bin/convert", {shot, "-depth", "8", "rgb:-"});
    page.Rgb.assign(rgb.Out.begin(), rgb.Out.end());
    // PixelText and Near index by Width and Height alone and rely on this equality. An 800 x 600
    // shot must give 1440000 bytes.
    if (page.Rgb.size() != std::size_t(page.Width) * page.Height * 3) {
        ADD_FAILURE() << "convert gave " << page.Rgb.size() << " bytes for the " << page.Width << " x "
                      << page.Height << " screenshot of " << pagePath << ": " << rgb.Err;
        return {};
    }
    // Has to happen before the return, since the log is deleted together with the scratch folder.
    page.NetworkRequests = PageRequestsInNetLog(scratch / "net-log.json");
    return page;
}

// Only the page itself is copied, so files beside it are not there for the script. Node's standard
// output is returned unchanged, and its exit code alone decides success.
std::string ViewerOptionsOfPage(const std::string& pagePath)
{
    // Under a plain name: node takes its arguments as UTF-8 text.
    TTempDir scratch;
    fs::copy_file(pagePath, scratch / "page.html");
    const TProgramRun node = RunProgram("/usr/bin/node", {TESSARAN_VIEWER_OPTIONS_JS, scratch / "page.html"});
    if (node.ExitCode != 0) {
        ADD_FAILURE() << "node cannot run the script of " << pagePath << ": " << node.Err;
        return "";
    }
    return node.Out;
}

namespace {

// Put between the viewer's script and the page's own: notes every image
// load in a <pre> element, keeps the viewer the page makes, and once it is
// open walks it through every zoom and three places.
const char* const ImageProbeScript = R"(<script>
(function () {
    var notes = [];
    function note(text) {
        notes.push(text);
        var pre = document.getElementById("tessaran-probe");
        if (!pre) {
            pre = document.createElement("pre");
            pre.id = "tessaran-probe";
            document.body.appendChild(pre);
        }
        pre.textContent = notes.join("\n");
    }
    var src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");
    Object.defineProperty(HTMLImageElement.prototype, "src", {
        configurable: true,
        get: function () { return src.get.call(this); },
        set: function (value) {
            var image = this;
            image.addEventListener("load", function () { note("loaded " + image.src); });
            image.addEventListener("error", function () { note("failed " + image.src); });
            src.set.call(this, value);
        }
    });
    var make = window.OpenSeadragon;
    window.OpenSeadragon = function (options) {
        var viewer = make(options);
        viewer.addHandler("open", function () {
            var item = viewer.world.getItemAt(0);
            var size = item.getContentSize();
            var steps = [];
            for (var zoom = 2; zoom * Math.max(size.x, size.y) > 64; zoom /= 2)
                [[0, 0], [0.5, 0.5], [1, 1]].forEach(function (at) { steps.push([zoom, at[0], at[1]]); });
            var next = function () {
                if (steps.length === 0) return;
                var step = steps.shift();
                var viewport = viewer.viewport;
                viewport.zoomTo(viewport.imageToViewportZoom(step[0]), null, true);
                viewport.panTo(viewport.imageToViewportCoordinates(step[1] * size.x, step[2] * size.y), true);
                setTimeout(next, 150);
            };
            setTimeout(next, 500);
        });
        return viewer;
    };
    // The viewer's own script finds its parts through the global name.
    Object.assign(window.OpenSeadragon, make);
})();
</script>
)";

} // namespace

// The probe reports through the page: its notes are DOM text, which --dump-dom prints. Its walk
// starts at zoom 2 and halves while the longer side stays above 64 screen pixels. A 1000 pixel
// side gives zooms 2, 1, 0.5, 0.25 and 0.125, so 15 steps, the last begun 500 + 14 * 150 = 2600 ms
// after opening, well inside the 60000 ms virtual budget.
TPageImageRequests ImageRequestsOfPage(const std::string& pagePath, std::uint32_t width, std::uint32_t height)
{
    std::string page;
    {
        const std::vector<std::uint8_t> bytes = ReadAll(pagePath);
        page.assign(bytes.begin(), bytes.end());
    }
    // The last script tag without attributes is taken as the page's own. The probe must run before
    // it, to wrap the viewer's constructor before the page calls it, and after the viewer's
    // script, which defines it.
    const std::size_t own = page.rfind("<script>");
    if (own == std::string::npos) {
        ADD_FAILURE() << "no inline script in " << pagePath;
        return {};
    }
    page.insert(own, ImageProbeScript);
    // Drops the five characters of ".html", so a.html becomes a.probe.html. It stays in the page's
    // folder so that relative image addresses still resolve.
    const std::string probe = pagePath.substr(0, pagePath.size() - 5) + ".probe.html";
    WriteAll(probe, std::vector<std::uint8_t>(page.begin(), page.end()));

    TTempDir scratch;
    TProgramRun chromium;
    // The probe's script text itself contains this name, so any dumped page ends the loop. The
    // second attempt is for a run that printed no page.
    for (int attempt = 1; attempt <= 2 && chromium.Out.find("tessaran-probe") == std::string::npos; ++attempt) {
        const std::string profile = scratch / ("profile" + std::to_string(attempt));
        fs::create_directory(profile);
        chromium = RunProgram(
            "/usr/bin/timeout",
            {"--kill-after=5", "180", "/usr/bin/unshare", "--map-root-user", "--net", "/usr/bin/chromium", "--headless",
             "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
             "--window-size=" + std::to_string(width) + "," + std::to_string(height),
             "--virtual-time-budget=60000", "--dump-dom", FileUrl(probe)});
    }
    // Done before the checks below, so their early return leaves no probe page behind.
    fs::remove(probe);
    // The full tag is searched because the script text never spells it out. The element exists
    // once one image has loaded or failed.
    const std::size_t start = chromium.Out.find("<pre id=\"tessaran-probe\">");
    if (start == std::string::npos) {
        ADD_FAILURE() << "the page " << pagePath << " loaded no image in Chromium (exit " << chromium.ExitCode
                      << "): " << chromium.Err;
        return {};
    }
    const std::size_t end = chromium.Out.find("</pre>", start);
    // 25 is the length of the opening tag. Chromium escapes "<" in dumped text, so the first
    // closing tag after it ends the notes.
    std::istringstream lines(chromium.Out.substr(start + 25, end - start - 25));
    TPageImageRequests requests;
    for (std::string line; std::getline(lines, line);) {
        // Both prefixes are 7 characters long. An image noted twice is listed twice.
        if (line.starts_with("loaded ")) requests.Loaded.push_back(line.substr(7));
        if (line.starts_with("failed ")) requests.Failed.push_back(line.substr(7));
    }
    return requests;
}
