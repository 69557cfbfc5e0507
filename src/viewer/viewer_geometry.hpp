#pragma once

#include <cstdint>
#include <string>

// The samples of an image that one read takes: `Columns` x `Rows` pixels,
// the first at (Left, Top), every `Step`-th pixel across and down. Each
// sample stands for the Step x Step pixels to its right and below.
struct TSampleArea {
    std::uint64_t Left = 0;
    std::uint64_t Top = 0;
    std::uint64_t Columns = 0;
    std::uint64_t Rows = 0;
    std::uint32_t Step = 1;

    std::uint64_t Samples() const { return Columns * Rows; }
    bool operator==(const TSampleArea&) const = default;
};

// Which part of an image a viewer shows, and how large: screen pixels per
// image pixel (Scale) and the image point at the middle of the view. Screen
// positions count from the view's top-left corner.
class TViewGeometry {
public:
    // The most screen pixels per image pixel (unless the whole picture
    // needs more to fill the view).
    static constexpr double MaxScale = 32.0;

    void SetImage(std::uint64_t width, std::uint64_t height);
    // A new view size keeps the whole picture fitted when it was, and the
    // middle of the view otherwise.
    void SetViewSize(int width, int height);

    // The whole picture fitted to the view, centred.
    void Fit();
    bool Fitted() const { return FFitted; }
    double FitScale() const;
    double Scale() const { return FScale; }
    // Zooms to `scale` (kept between the fitted picture, or 1:1 when that is
    // smaller, and MaxScale) so that the image point under the screen point
    // (x, y) stays there.
    void ZoomAt(double scale, double x, double y);
    // One step closer or farther: the next power of two, or the fitted
    // scale when zooming out passes it.
    void ZoomIn(double x, double y);
    void ZoomOut(double x, double y);
    // Moves the picture by (dx, dy) screen pixels; the middle of the view
    // stays on the picture.
    void PanBy(double dx, double dy);
    // Puts image point (x, y) in the middle of the view (kept on the picture).
    void CentreOn(double x, double y);
    double CentreX() const { return FCentreX; }
    double CentreY() const { return FCentreY; }

    // Where image coordinate 0 lies on the screen; whole screen pixels, so
    // that magnified pixels are drawn as equal squares.
    double OriginX() const;
    double OriginY() const;
    double ScreenX(double imageX) const { return OriginX() + imageX * FScale; }
    double ScreenY(double imageY) const { return OriginY() + imageY * FScale; }
    double ImageX(double screenX) const { return (screenX - OriginX()) / FScale; }
    double ImageY(double screenY) const { return (screenY - OriginY()) / FScale; }

    // The pixels one sample stands for at this scale: 1 from 1:1 on, so the
    // exact pixels are read; otherwise about one sample per screen pixel.
    std::uint32_t SampleStep() const;
    // The samples that cover what the view shows, at SampleStep, the grid
    // of samples aligned to multiples of the step. Empty when nothing of the
    // picture is in view.
    TSampleArea VisibleSamples() const;

    // "1:1", "8:1", "1:4", "1:81.3".
    std::string ZoomText() const;

    std::uint64_t ImageWidth() const { return FImageWidth; }
    std::uint64_t ImageHeight() const { return FImageHeight; }
    int ViewWidth() const { return FViewWidth; }
    int ViewHeight() const { return FViewHeight; }

private:
    double MinScale() const;
    void KeepCentreOnPicture();

    std::uint64_t FImageWidth = 1;
    std::uint64_t FImageHeight = 1;
    int FViewWidth = 1;
    int FViewHeight = 1;
    double FScale = 1.0;
    double FCentreX = 0.5;
    double FCentreY = 0.5;
    bool FFitted = true;
};
