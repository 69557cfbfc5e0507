/*
 * Makes the files and pixel data tests feed in, and reads back what they produce. KRO data is a
 * 20-byte header followed by four samples a pixel; WriteKro joins the two, and ExpectedRaw turns
 * the same pixels into the RAW bytes to expect. PatternPixels and TestImage draw on one hash of
 * position and seed, so the same arguments give the same bytes in each run. ReadAll and WriteAll
 * throw on failure, while FirstDifference and HiddenFileFor answer with an empty string when there
 * is nothing to report.
 */
#include "test_files.hpp"

#include "core/commit_stamp.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

TTempDir::TTempDir() : TTempDir(fs::temp_directory_path())
{
}

TTempDir::TTempDir(const fs::path& under)
{
    std::string pattern = (under / "tessaran-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so `pattern` holds the real name afterwards. It creates
    // only the last folder, so `under` must exist.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

// Uses error codes throughout, since an exception leaving a destructor would end the process. Each
// entry gets its permissions back before the iterator advances, which is when it steps into a
// folder; a locked subfolder is therefore open by the time it is entered.
TTempDir::~TTempDir()
{
    std::error_code ignored;
    // Give back permissions a test may have taken away, then remove.
    for (auto it = fs::recursive_directory_iterator(FPath, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(FPath, ignored);
}

static void PutBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    // Takes the top byte first: 258 becomes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(value >> shift));
}

// Nothing is checked, so tests can build headers that a reader must refuse. `magic` must have at
// least three characters; exactly three are copied, which with the version byte and four 4-byte
// numbers makes 20.
std::vector<std::uint8_t> KroHeaderBytes(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                         std::uint32_t channels, const char* magic, std::uint8_t version)
{
    std::vector<std::uint8_t> bytes(magic, magic + 3);
    bytes.push_back(version);
    PutBigEndian(bytes, width);
    PutBigEndian(bytes, height);
    PutBigEndian(bytes, bits);
    PutBigEndian(bytes, channels);
    return bytes;
}

TKroHeader AcceptedKroHeader(std::uint32_t width, std::uint32_t height, std::uint32_t bits)
{
    TKroHeader header{};
    header.Width = width;
    header.Height = height;
    header.Bits = bits;
    header.Channels = 4;
    return header;
}

// The length of `pixelData` is not held against the sizes in the header, so a file that is too
// short or too long can be made on purpose.
void WriteKro(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
              const std::vector<std::uint8_t>& pixelData)
{
    std::vector<std::uint8_t> bytes = KroHeaderBytes(width, height, bits);
    bytes.insert(bytes.end(), pixelData.begin(), pixelData.end());
    WriteAll(path, bytes);
}

void WriteSparseKro(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                    std::uint64_t dataBytes)
{
    WriteAll(path, KroHeaderBytes(width, height, bits));
    // The 20 is the length of the header just written; growing the file past it adds a hole. With
    // `dataBytes` 1000 the file becomes 1020 bytes long.
    fs::resize_file(path, 20 + dataBytes);
}

namespace {

// The pattern's value for sample `c` of pixel (x, y).
std::uint32_t PatternHash(std::uint32_t x, std::uint32_t y, std::uint32_t c, std::uint32_t seed = 0)
{
    // Unsigned arithmetic wraps, so large coordinates are well defined. PatternPixels leaves the
    // seed at 0 and TestImage defaults to 1, which keeps their patterns apart.
    return (x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u) ^ (seed * 2654435761u) ^ 0x9E3779B9u;
}

} // namespace

std::vector<std::uint8_t> TestImage(std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerPixel,
                                    std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(width) * height * bytesPerPixel);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < bytesPerPixel; ++c) {
                // Here `c` counts bytes, not samples, so both bytes of a 16-bit sample get a hash
                // of their own.
                const std::uint32_t h = PatternHash(x, y, c, seed);
                // The low byte of the hash alone would repeat every 256 pixels, because it depends
                // only on the low bytes of x and y. Mixing in bits 13 to 20 breaks that period.
                bytes.push_back(std::uint8_t(h ^ (h >> 13)));
            }
    return bytes;
}

// Lists one level only, subfolders by name among the files, and throws when the folder cannot be
// opened.
std::set<std::string> FolderNames(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

std::vector<std::uint8_t> PatternPixels(std::uint32_t width, std::uint32_t height, std::uint32_t bits)
{
    const std::size_t sampleBytes = bits / 8;
    std::vector<std::uint8_t> data;
    data.reserve(std::size_t(width) * height * 4 * sampleBytes);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < 4; ++c) {
                const std::uint32_t h = PatternHash(x, y, c);
                data.push_back(std::uint8_t(h ^ (h >> 13)));
                // The second byte comes from other bits of the same hash, so the two bytes of a
                // sample usually differ and a missed swap shows up.
                if (sampleBytes == 2) data.push_back(std::uint8_t((h >> 7) ^ (h >> 21)));
            }
    return data;
}

std::vector<std::uint8_t> ExpectedRaw(const std::vector<std::uint8_t>& kroPixels, std::uint32_t bits)
{
    const std::size_t sampleBytes = bits / 8;
    const std::size_t pixelBytes = 4 * sampleBytes;
    std::vector<std::uint8_t> raw;
    // Stops before an incomplete last pixel, so leftover bytes give no output.
    for (std::size_t p = 0; p + pixelBytes <= kroPixels.size(); p += pixelBytes)
        for (std::size_t c = 0; c < 3; ++c) {
            if (sampleBytes == 1) {
                raw.push_back(kroPixels[p + c]);
            } else {
                // Swaps the two bytes of each sample: the pixel 12 34 56 78 9A BC DE F0 becomes 34
                // 12 78 56 BC 9A, its last sample left out.
                raw.push_back(kroPixels[p + 2 * c + 1]);
                raw.push_back(kroPixels[p + 2 * c]);
            }
        }
    return raw;
}

std::vector<std::uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // Stream buffer iterators take the bytes as they are, without skipping white space; an empty
    // file gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();  // a full disk shows only here
    // One check covers opening, writing and closing, because a stream that has failed stays
    // failed.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteAsEarlierOutput(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    WriteAll(path, bytes);
    // The first entry is the access time, left alone; the second sets the modification time to the
    // mark. This has to follow WriteAll, as writing would move that time again.
    const timespec times[2] = {{0, UTIME_OMIT}, TCommitStamp::Mark().Time()};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("cannot stamp " + path);
}

std::string FirstDifference(const std::vector<std::uint8_t>& actual, const std::vector<std::uint8_t>& expected)
{
    // The shared part is compared first, so a differing byte is reported even when the lengths
    // differ too. 1 2 against 1 2 3 has no such byte and gives the sizes.
    const std::size_t common = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i)
        if (actual[i] != expected[i]) {
            std::ostringstream text;
            text << "first difference at byte " << i << ": got " << int(actual[i]) << ", expected "
                 << int(expected[i]);
            return text.str();
        }
    if (actual.size() != expected.size())
        return "sizes differ: got " + std::to_string(actual.size()) + " bytes, expected " +
               std::to_string(expected.size());
    return "";
}

std::string HiddenFileFor(const std::string& finalPath)
{
    const fs::path final(finalPath);
    const std::string start = "." + final.filename().string() + ".";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(final.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        // The length allows for eight characters and the five of ".part". For "a.tif" the start
        // has 7 characters, so a match has 20; the hidden file of "a.tif.b" begins the same way
        // but is longer and is passed over.
        if (name.starts_with(start) && name.ends_with(".part") && name.size() == start.size() + 8 + 5)
            return entry.path().string();
    }
    // The system shows an unnamed file as "FOLDER/#INODE (deleted)" among
    // the descriptors of the process that writes it.
    const std::string unnamed = fs::absolute(final.parent_path()).lexically_normal().string() + "/#";
    // Entries of /proc that are no process, or whose descriptors may not be read, set the error
    // code and yield an empty listing, so the search goes on.
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        std::error_code unreadable;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
            const std::string target = fs::read_symlink(fd.path(), unreadable).string();
            // An unnamed file does not show which output it belongs to, so the first one found in
            // the folder is returned, whatever its final name will be.
            if (!unreadable && target.starts_with(unnamed) && target.ends_with(" (deleted)")) return fd.path().string();
        }
    }
    return "";
}

std::vector<std::uint8_t> KroPixels(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                    const std::function<std::array<std::uint32_t, 3>(std::uint32_t, std::uint32_t)>& colour)
{
    // Any depth other than 16 is written as one byte a sample.
    const std::size_t sample = bits == 16 ? 2 : 1;
    std::vector<std::uint8_t> data(std::size_t(width) * height * 4 * sample);
    std::uint8_t* out = data.data();
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto rgb = colour(x, y);
            for (std::uint32_t value : {rgb[0], rgb[1], rgb[2], 0u}) {
                // For 16 bits 0x1234 is stored as 12 34. With 8 bits only the low byte is kept, so
                // 300 would become 44.
                if (sample == 2) *out++ = std::uint8_t(value >> 8);  // KRO samples: high byte first
                *out++ = std::uint8_t(value);
            }
        }
    return data;
}
