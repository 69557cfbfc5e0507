#include "web_page_view.hpp"

#include "run_program.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

std::string TPageShot::PixelText(std::uint32_t x, std::uint32_t y) const
{
    const std::size_t at = (std::size_t(y) * Width + x) * 3;
    return std::to_string(Rgb[at]) + "," + std::to_string(Rgb[at + 1]) + "," + std::to_string(Rgb[at + 2]);
}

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
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/') {
            url += c;
        } else {
            url += '%';
            url += Hex[byte >> 4];
            url += Hex[byte & 0x0F];
        }
    }
    return url;
}

TPageShot ShotOfPage(const std::string& pagePath)
{
    TTempDir scratch;
    const std::string shot = scratch / "shot.png";
    fs::create_directory(scratch / "profile");
    // unshare: a user namespace (so an ordinary user may do it too) holding
    // a network namespace with nothing but a loopback that is down.
    const TProgramRun chromium = RunProgram(
        "/usr/bin/unshare",
        {"--map-root-user", "--net", "/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
         "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--user-data-dir=" + (scratch / "profile"), "--window-size=800,600",
         "--virtual-time-budget=5000", "--screenshot=" + shot, FileUrl(pagePath)});
    if (!fs::exists(shot)) {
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
    const TProgramRun rgb = RunProgram("/usr/bin/convert", {shot, "-depth", "8", "rgb:-"});
    page.Rgb.assign(rgb.Out.begin(), rgb.Out.end());
    if (page.Rgb.size() != std::size_t(page.Width) * page.Height * 3) {
        ADD_FAILURE() << "convert gave " << page.Rgb.size() << " bytes for the " << page.Width << " x "
                      << page.Height << " screenshot of " << pagePath << ": " << rgb.Err;
        return {};
    }
    return page;
}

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
