#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A web page as a real browser shows it.
struct TPageShot {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::vector<std::uint8_t> Rgb;  // rows top to bottom, 3 bytes a pixel
    // The addresses the page asked the network for (Chromium's net log
    // holds them, apart from the browser's own requests).
    std::vector<std::string> NetworkRequests;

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
// screenshot after five seconds of the page's own (virtual) time, with the
// addresses the page tried to load from the network. The page
// runs in a view lower than the window (800 x 457 in Chromium 156), and the
// screenshot may show its last frame stretched to the window. Fails the
// running test, with Chromium's messages, when there is no screenshot.
TPageShot ShotOfPage(const std::string& pagePath);

// The images a viewer page asked for, as the browser fetched them.
struct TPageImageRequests {
    std::vector<std::string> Loaded;  // file:// addresses, in order
    std::vector<std::string> Failed;  // addresses that gave no image (missing files)
};

// Opens the page at the absolute path `pagePath` in headless Chromium, as
// ShotOfPage does but in a window of `width` x `height`, and records every
// image the page (its viewer and the viewer's overview) asks for: once the
// picture is shown whole, and then at each zoom from the whole picture to
// 2:1, centred on its top-left, middle and bottom-right corner, so that
// every level of a pyramid is asked for. A second page beside it,
// "PAGE.probe.html", does the recording, and is removed again.
TPageImageRequests ImageRequestsOfPage(const std::string& pagePath, std::uint32_t width, std::uint32_t height);

// The options a viewer page passes to the viewer, as JSON (node runs the
// page's inline script with a stand-in for the viewer), or "" after failing
// the running test with node's messages.
std::string ViewerOptionsOfPage(const std::string& pagePath);
