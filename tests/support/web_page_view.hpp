#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A web page as a real browser shows it.
struct TPageShot {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::uint8_t> Rgb;  // rows top to bottom, 3 bytes a pixel

    // The pixel at (x, y) as "R,G,B", for messages.
    std::string PixelText(std::uint32_t x, std::uint32_t y) const;
    // Whether the pixel at (x, y) is within `tolerance` of (r, g, b) in each channel.
    bool Near(std::uint32_t x, std::uint32_t y, int r, int g, int b, int tolerance = 40) const;
};

// The file:// address of the absolute path `path`, every byte but letters,
// digits, "-._~/" percent-encoded.
std::string FileUrl(const std::string& path);

// Opens the page at the absolute path `pagePath` from the disk in headless
// Chromium, with its default security, in an 800 x 600 window and in a
// network namespace of its own with no network at all, and gives its
// screenshot after five seconds of the page's own (virtual) time. The page
// runs in a view lower than the window (800 x 457 in Chromium 156), and the
// screenshot may show its last frame stretched to the window. Fails the
// running test, with Chromium's messages, when there is no screenshot.
TPageShot ShotOfPage(const std::string& pagePath);

// The options a viewer page passes to the viewer, as JSON (node runs the
// page's inline script with a stand-in for the viewer), or "" after failing
// the running test with node's messages.
std::string ViewerOptionsOfPage(const std::string& pagePath);
