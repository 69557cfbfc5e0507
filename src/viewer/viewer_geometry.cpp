/*
 * Maps between image and screen from the scale, the image point at the view's middle and the view
 * size. Changes of image, view size, zoom or position end in Fit or KeepCentreOnPicture, so
 * origins, visible samples and the zoom text are derived from a settled state. FFitted decides
 * whether a resize fits the picture again.
 */
#include "viewer/viewer_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Scales that differ by less than this are the same zoom.
constexpr double Tolerance = 1e-9;

std::string RatioText(double value)
{
    char text[32];
    // Values that one decimal would show as whole lose it: 3.96 gives "4", not "4.0".
    if (std::abs(value - std::round(value)) < 0.05)
        std::snprintf(text, sizeof text, "%.0f", std::round(value));
    else
        std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

void TViewGeometry::SetImage(std::uint64_t width, std::uint64_t height)
{
    FImageWidth = std::max<std::uint64_t>(width, 1);
    FImageHeight = std::max<std::uint64_t>(height, 1);
    Fit();
}

void TViewGeometry::SetViewSize(int width, int height)
{
    FViewWidth = std::max(width, 1);
    FViewHeight = std::max(height, 1);
    if (FFitted)
        Fit();
    else
        KeepCentreOnPicture();
}

double TViewGeometry::FitScale() const
{
    return std::min(double(FViewWidth) / double(FImageWidth), double(FViewHeight) / double(FImageHeight));
}

double TViewGeometry::MinScale() const
{
    return std::min(FitScale(), 1.0);
}

void TViewGeometry::Fit()
{
    FScale = FitScale();
    FCentreX = double(FImageWidth) / 2;
    FCentreY = double(FImageHeight) / 2;
    FFitted = true;
}

void TViewGeometry::ZoomAt(double scale, double x, double y)
{
    // A 10 x 10 picture in a 1000 x 1000 view fits at 100, above MaxScale, so the upper bound
    // rises to let the fitted scale through.
    scale = std::clamp(scale, MinScale(), std::max(MaxScale, FitScale()));
    if (std::abs(scale - FitScale()) < Tolerance) {
        Fit();
        return;
    }
    // Both points are taken before FScale changes, because ImageX and ImageY depend on the old
    // scale and centre.
    const double imageX = ImageX(x);
    const double imageY = ImageY(y);
    FScale = scale;
    FCentreX = imageX + (double(FViewWidth) / 2 - x) / scale;
    FCentreY = imageY + (double(FViewHeight) / 2 - y) / scale;
    FFitted = false;
    KeepCentreOnPicture();
}

void TViewGeometry::ZoomIn(double x, double y)
{
    // From 0.3 this gives 0.5, from 4 it gives 8. Tolerance keeps a scale a rounding error below 4
    // from stepping merely to 4.
    double target = std::exp2(std::floor(std::log2(FScale) + Tolerance) + 1);
    if (FScale < FitScale() - Tolerance && target > FitScale()) target = FitScale();
    ZoomAt(target, x, y);
}

void TViewGeometry::ZoomOut(double x, double y)
{
    double target = std::exp2(std::ceil(std::log2(FScale) - Tolerance) - 1);
    // With a fitted scale of 0.3, zooming out from 0.5 stops at 0.3 instead of passing to 0.25.
    if (FScale > FitScale() + Tolerance && target < FitScale()) target = FitScale();
    ZoomAt(target, x, y);
}

void TViewGeometry::PanBy(double dx, double dy)
{
    FCentreX -= dx / FScale;
    FCentreY -= dy / FScale;
    FFitted = false;
    KeepCentreOnPicture();
}

void TViewGeometry::CentreOn(double x, double y)
{
    FCentreX = x;
    FCentreY = y;
    FFitted = false;
    KeepCentreOnPicture();
}

void TViewGeometry::KeepCentreOnPicture()
{
    // A picture smaller than the view stays in its middle; a larger one
    // always covers the view.
    auto keep = [this](double& centre, double image, int view) {
        const double half = double(view) / 2 / FScale;
        // The smaller case must come first: std::clamp needs its lower bound not above the upper
        // one, and half would exceed image - half.
        centre = image <= 2 * half ? image / 2 : std::clamp(centre, half, image - half);
    };
    keep(FCentreX, double(FImageWidth), FViewWidth);
    keep(FCentreY, double(FImageHeight), FViewHeight);
}

double TViewGeometry::OriginX() const
{
    return std::round(double(FViewWidth) / 2 - FCentreX * FScale);
}

double TViewGeometry::OriginY() const
{
    return std::round(double(FViewHeight) / 2 - FCentreY * FScale);
}

std::uint32_t TViewGeometry::SampleStep() const
{
    if (FScale >= 1.0 - Tolerance) return 1;
    // Rounded down, so a scale of 0.3 takes every 3rd pixel; the upper bound keeps the cast within
    // 32 bits.
    return std::uint32_t(std::clamp(std::floor(1.0 / FScale + Tolerance), 1.0, 4294967295.0));
}

TSampleArea TViewGeometry::VisibleSamples() const
{
    auto span = [](double first, double last, std::uint64_t size) {
        const double from = std::clamp(std::floor(first), 0.0, double(size));
        const double to = std::clamp(std::ceil(last), 0.0, double(size));
        return std::pair{std::uint64_t(from), std::uint64_t(to)};
    };
    const auto [left, right] = span(ImageX(0), ImageX(FViewWidth), FImageWidth);
    const auto [top, bottom] = span(ImageY(0), ImageY(FViewHeight), FImageHeight);
    if (right <= left || bottom <= top) return {};
    TSampleArea area;
    area.Step = SampleStep();
    // Rounding the start down and the count up covers both edges: pixels 10 to 20 at step 4 start
    // at 8 and take 4 samples.
    area.Left = left / area.Step * area.Step;
    area.Top = top / area.Step * area.Step;
    area.Columns = (right - area.Left + area.Step - 1) / area.Step;
    area.Rows = (bottom - area.Top + area.Step - 1) / area.Step;
    return area;
}

std::string TViewGeometry::ZoomText() const
{
    if (FScale >= 1.0 - Tolerance) return RatioText(FScale) + ":1";
    return "1:" + RatioText(1.0 / FScale);
}
