// The reads a preview of an uncompressed strip TIFF makes, without the
// preview around them: what the disk alone takes for them.
//
//   row_reads FILE FIRST BYTES STRIDE COUNT announced|direct
//
// COUNT reads of BYTES bytes, the first at byte FIRST, each STRIDE bytes
// after the one before. "announced": one thread reads them in order, the
// reads of the next 8 MiB announced to the kernel first
// (posix_fadvise WILLNEED), as the preview does, through the page cache.
// "direct": 16 threads read them past the page cache (O_DIRECT, each read
// widened to whole 4 KiB blocks), so that up to 16 are in flight at once.
// Prints the seconds taken.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: row_reads FILE FIRST BYTES STRIDE COUNT announced|direct\n");
        return 2;
    }
    const long long first = std::atoll(argv[2]), bytes = std::atoll(argv[3]), stride = std::atoll(argv[4]);
    const long long count = std::atoll(argv[5]);
    const std::string mode = argv[6];
    const bool direct = mode == "direct";
    const int fd = ::open(argv[1], O_RDONLY | (direct ? O_DIRECT : 0));
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    if (direct) {
        constexpr long long Block = 4096;
        std::atomic<long long> next{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 16; ++t)
            readers.emplace_back([&] {
                void* buffer = nullptr;
                if (::posix_memalign(&buffer, Block, std::size_t(bytes + 2 * Block)) != 0) {
                    failed = true;
                    return;
                }
                for (long long n; (n = next++) < count;) {
                    const long long at = first + n * stride, from = at / Block * Block;
                    const long long length = (at + bytes + Block - 1) / Block * Block - from;
                    if (::pread(fd, buffer, std::size_t(length), from) < at + bytes - from) failed = true;
                }
                std::free(buffer);
            });
        for (std::thread& reader : readers) reader.join();
    } else {
        std::vector<char> buffer(static_cast<std::size_t>(bytes));
        const long long ahead = std::max(1LL, (8LL << 20) / bytes);
        long long announced = 0;
        for (long long n = 0; n < count; ++n) {
            for (; announced < count && announced < n + ahead; ++announced)
                ::posix_fadvise(fd, first + announced * stride, bytes, POSIX_FADV_WILLNEED);
            if (::pread(fd, buffer.data(), std::size_t(bytes), first + n * stride) != bytes) failed = true;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    if (failed) {
        std::fprintf(stderr, "row_reads: a read failed or came back short\n");
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
