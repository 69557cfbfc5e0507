// The TIFF source on any bytes: it never crashes, never reads or writes
// outside its buffers, and keeps its memory bounded whatever sizes the file
// states. What it opens it reads to the end (or to its cut), in order and
// by a stepped rectangle, and a smaller level of it where it holds one;
// every refusal names the file.
#include "core/errors.hpp"
#include "tiff/tiff_image_source.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The source reads a file: one in memory, by its /proc name.
    const int fd = ::memfd_create("fuzz.tif", 0);
    if (fd < 0) std::abort();
    if (size > 0 && ::write(fd, data, size) != ssize_t(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        TTiffImageSource source(path, size % 2 == 1);
        const TImageShape& shape = source.Shape();
        if (shape.Width == 0 || shape.Height == 0 || (shape.Bits != 8 && shape.Bits != 16)) std::abort();
        // A few million pixels at most, where any fault in the bands shows.
        std::vector<std::uint8_t> block(source.StoredPixelBytes() * 65536);
        std::vector<std::uint8_t> raw(shape.PixelBytes() * 65536);
        std::uint64_t pixels = 0;
        while (pixels < 4'000'000) {
            const std::size_t got = source.ReadNext(block.data(), block.size());
            if (got == 0) break;
            source.ToRaw(block.data(), got / source.StoredPixelBytes(), raw.data());
            pixels += got / source.StoredPixelBytes();
        }
        const std::uint64_t across = std::min<std::uint64_t>((shape.Width + 2) / 3, 256);
        const std::uint64_t down = std::min<std::uint64_t>((shape.Height + 2) / 3, 256);
        std::vector<std::uint8_t> rect(across * down * shape.PixelBytes());
        source.ReadRect(0, 0, across, down, 3, rect.data());
        // A smaller level the file may hold (further images, SubIFDs): its
        // listing and, where one is taken, a stepped rectangle of it.
        if (const std::unique_ptr<TImageSource> level = source.OpenReduced(1, 1)) {
            const TImageShape& small = level->Shape();
            if (small.Width >= shape.Width || small.Width == 0 || small.Height == 0) std::abort();
            const std::uint64_t levelAcross = std::min<std::uint64_t>((small.Width + 1) / 2, 256);
            const std::uint64_t levelDown = std::min<std::uint64_t>((small.Height + 1) / 2, 256);
            std::vector<std::uint8_t> part(levelAcross * levelDown * small.PixelBytes());
            level->ReadRect(0, 0, levelAcross, levelDown, 2, part.data());
            level->Close();
        }
        source.Close();
    } catch (const TOperationError& error) {
        if (std::string(error.what()).find("\"" + path + "\"") == std::string::npos) std::abort();
    }
    ::close(fd);
    return 0;
}
