// Opens the viewer's reader on a picture as the window does, fitted to a
// 1280 x 800 view, and prints the seconds until the coarse overview and
// until the area in view are read, and a checksum of the area's samples.
//
//   viewer_first_screen FILE
//
// Built and run by bench/viewer.sh against the engine of build/.
#include "input_factory/open_image_source.hpp"
#include "kro/kro_header.hpp"
#include "viewer/viewer_geometry.hpp"
#include "viewer/viewer_reader.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

// Takes the picture's size and depth from its KRO header, or from an opened image source when the
// header check does not accept the file. The geometry turns them into the samples a fitted view
// shows, and a reader is polled until every row of that area has come in. The clock starts before
// the header check, so opening the file counts in both times.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: viewer_first_screen FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    const auto start = std::chrono::steady_clock::now();
    TKroHeader header{};
    if (const TKroHeaderCheck check = CheckKroHeader(path); check.Accepted()) {
        header = check.Header;
    } else {
        const auto source = OpenImageSource(path);
        header.Width = std::uint32_t(source->Shape().Width);
        header.Height = std::uint32_t(source->Shape().Height);
        header.Bits = source->Shape().Bits;
    }
    TViewGeometry geometry;
    geometry.SetImage(header.Width, header.Height);
    geometry.SetViewSize(1280, 800);
    geometry.Fit();
    const TSampleArea area = geometry.VisibleSamples();
    const std::uint64_t coarseRows = TViewerReader::OverviewArea(header.Width, header.Height,
                                                                 TViewerReader::CoarseOverviewSide).Rows;
    TViewerReader reader(path, header, [] {});
    const std::uint64_t request = reader.RequestArea(area);
    std::uint64_t coarseDone = 0, areaDone = 0, checksum = 0;
    double coarseSeconds = 0;
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    // Only the area ends the loop: if it completes before the coarse overview does, coarseSeconds
    // stays 0.
    while (areaDone < area.Rows) {
        TViewerReader::TResults results = reader.Take();
        if (!results.Error.empty()) {
            std::fprintf(stderr, "%s\n", results.Error.c_str());
            return 1;
        }
        for (const TViewPiece& piece : results.Pieces) {
            // Rows add up only for stepped overview pieces, as && stops before the addition
            // otherwise. With 200 coarse rows in pieces of 64, the sum goes 64, 128, 192, 200, and
            // the time is taken at the fourth.
            if (piece.Overview && piece.Area.Step > 1 && (coarseDone += piece.Rows) == coarseRows)
                coarseSeconds = seconds();
            if (piece.Overview || piece.Request != request) continue;
            areaDone += piece.Rows;
            // Mixes in each value's place: with 1280 columns, FirstRow 2 and n 5 add 2565. The
            // multiplication makes the sum depend on piece order too, and it wraps at 64 bits.
            for (std::size_t n = 0; n < piece.Pixels.size(); ++n)
                checksum = checksum * 1099511628211ull + piece.Pixels[n] + (piece.FirstRow * area.Columns + n);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("%.3f %.3f %016llx %llux%llu step %u\n", coarseSeconds, seconds(),
                static_cast<unsigned long long>(checksum), static_cast<unsigned long long>(area.Columns),
                static_cast<unsigned long long>(area.Rows), area.Step);
}
