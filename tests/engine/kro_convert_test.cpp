#include "kro/kro_convert.hpp"

#include "core/file_io.hpp"
#include "kro/raw_layout.hpp"
#include "recording_front_end.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"

#include <algorithm>
#include <set>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

// The block buffers a front end owns, allocated once for all conversions.
std::span<std::uint8_t> InBuf()
{
    static std::vector<std::uint8_t> buffer(BlockBufferSize);
    return buffer;
}

std::span<std::uint8_t> OutBuf()
{
    static std::vector<std::uint8_t> buffer(BlockBufferSize);
    return buffer;
}

// Converts as the window does: the header as the check accepted it, the RAW
// name beside the KRO file (with the rows a file cut short holds).
// True when it ran to its end; a failure's message is in frontEnd.Messages.
bool Convert(const std::string& kro, TRecordingFrontEnd& frontEnd, std::string* rawPath = nullptr)
{
    const TKroHeaderCheck check = CheckKroHeader(kro);
    EXPECT_TRUE(check.Accepted()) << kro;
    const std::string raw = ConvertedImageName(kro, check.Header, {});
    if (rawPath) *rawPath = raw;
    return RunOperation(frontEnd, [&] { ConvertKroToRaw(kro, raw, check.Header, InBuf(), OutBuf(), frontEnd); });
}

// "Converting... (from)" down to "Converting... (to)", then the completion text.
std::vector<std::string> CountdownThenCompleted(std::int64_t from, std::int64_t to)
{
    std::vector<std::string> texts;
    for (std::int64_t n = from; n >= to; --n) texts.push_back("Converting... (" + std::to_string(n) + ")");
    texts.push_back("Conversion completed");
    return texts;
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool PathExists(const std::string& path)
{
    return fs::exists(fs::symlink_status(path));
}

} // namespace

TEST(ConvertKroToRaw, CountdownStartsFromThePixelCountWhateverTheSampleWidth)
{
    EXPECT_EQ(ConvertCountdownStart(1000, 1000), 2);
    EXPECT_EQ(ConvertCountdownStart(4096, 4096), 18);
    EXPECT_EQ(ConvertCountdownStart(70000, 70000), 4675);
    EXPECT_EQ(ConvertCountdownStart(0xFFFFFFFFu, 0xFFFFFFFFu), std::int64_t(0xFFFFFFFFull * 0xFFFFFFFFull / 1048576) + 2);
}

TEST(ConvertKroToRaw, StatusLineCountsDownOncePerBlockAndEndsCompleted)
{
    struct TCase {
        std::uint32_t Width, Height, Bits;
        std::uint64_t DataBytes;
        std::int64_t From, To;
        std::uint64_t RawBytes;
        std::uint32_t MissingRows;  // a file cut short ends "incomplete"
    };
    const TCase cases[] = {
        {1000, 1000, 16, 8'000'000, 1, 0, 6'000'000, 0},           // less than one block
        {4096, 4096, 8, 4096ull * 4096 * 4, 17, 9, 50'331'648, 0}, // 8 full blocks
        {4096, 4096, 16, 4096ull * 4096 * 8, 17, 1, 100'663'296, 0},
        {100, 100, 8, 0, 1, 1, 0, 100},                            // a header with no data: one pass
        {70000, 70000, 16, 0, 4674, 4674, 0, 70000},               // the product needs 64 bits
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " at " + std::to_string(c.Bits));
        TTempDir dir;
        WriteSparseKro(dir / "img.kro", c.Width, c.Height, c.Bits, c.DataBytes);
        TRecordingFrontEnd frontEnd;
        std::string raw;
        EXPECT_EQ(Convert(dir / "img.kro", frontEnd, &raw), c.MissingRows == 0);
        std::vector<std::string> statuses = CountdownThenCompleted(c.From, c.To);
        if (c.MissingRows > 0) {
            statuses.back() = "Conversion incomplete: " + std::to_string(c.MissingRows) + " rows missing";
            ASSERT_EQ(frontEnd.Messages.size(), 1u);
            EXPECT_NE(frontEnd.Messages[0].find(std::to_string(c.MissingRows) + " of its " +
                                                std::to_string(c.Height) + " rows are missing"),
                      std::string::npos)
                << frontEnd.Messages[0];
        } else {
            EXPECT_TRUE(frontEnd.Messages.empty());
        }
        EXPECT_EQ(frontEnd.Statuses, statuses);
        EXPECT_EQ(fs::file_size(raw), c.RawBytes);
        // Events are handled before every read, once per pass.
        EXPECT_EQ(frontEnd.EventRounds, c.DataBytes / BlockBufferSize + 1 + (c.DataBytes % BlockBufferSize != 0));
        EXPECT_EQ(frontEnd.LastProgressDone, std::int64_t(c.DataBytes));
        EXPECT_EQ(frontEnd.LastProgressTotal, std::int64_t(c.DataBytes));
    }
}

TEST(ConvertKroToRaw, WritesTheRawLayoutAtBothWidths)
{
    TTempDir dir;
    TRecordingFrontEnd frontEnd;
    std::string raw;

    WriteKro(dir / "one8.kro", 1, 1, 8, {0x10, 0x20, 0x30, 0x40});
    ASSERT_TRUE(Convert(dir / "one8.kro", frontEnd, &raw));
    EXPECT_EQ(raw, dir / "one8_1X1.raw");
    EXPECT_EQ(ReadAll(raw), (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));

    WriteKro(dir / "one16.kro", 1, 1, 16, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(Convert(dir / "one16.kro", frontEnd, &raw));
    EXPECT_EQ(ReadAll(raw), (std::vector<std::uint8_t>{2, 1, 4, 3, 6, 5}));

    // Images of more than one block: every pixel lands in place across the
    // block boundary.
    for (auto [width, height, bits] : {std::tuple{1024u, 2100u, 8u}, {1024u, 1100u, 16u}}) {
        const auto pixels = PatternPixels(width, height, bits);
        ASSERT_GT(pixels.size(), BlockBufferSize);
        WriteKro(dir / "big.kro", width, height, bits, pixels);
        ASSERT_TRUE(Convert(dir / "big.kro", frontEnd, &raw));
        EXPECT_EQ(FirstDifference(ReadAll(raw), ExpectedRaw(pixels, bits)), "") << bits << " bits";
    }
}

TEST(ConvertKroToRaw, TheEndOfTheFileDecidesHowMuchIsConverted)
{
    struct TCase {
        std::uint32_t Bits;
        std::size_t DataBytes;
        std::size_t RawBytes;
        const char* Message;  // for a file cut short: what it lacks
        const char* Name;
    };
    // The header says 2 x 2 pixels every time.
    const TCase cases[] = {
        {8, 4 * 5 + 3, 3 * 5, "", "img_2X2.raw"},  // 4n + 3 bytes: the last three are dropped
        // Cut short: the whole rows only, named by their number, and no
        // success; a part of a row (a pixel and a part of one) is dropped.
        {16, 8 * 3 + 7, 6 * 2, "1 of its 2 rows are missing", "img_2X1.raw"},
        {8, 4 * 7, 3 * 7, "", "img_2X2.raw"},      // more pixels than the header says: all converted
        {16, 8 * 1, 0, "2 of its 2 rows are missing", "img_2X0.raw"},
    };
    for (const TCase& c : cases) {
        TTempDir dir;
        const auto pixels = PatternPixels(static_cast<std::uint32_t>(c.DataBytes), 1, c.Bits);
        const std::vector<std::uint8_t> data(pixels.begin(), pixels.begin() + c.DataBytes);
        WriteKro(dir / "img.kro", 2, 2, c.Bits, data);
        TRecordingFrontEnd frontEnd;
        std::string raw;
        const bool cut = *c.Message != '\0';
        EXPECT_EQ(Convert(dir / "img.kro", frontEnd, &raw), !cut);
        if (cut) {
            ASSERT_EQ(frontEnd.Messages.size(), 1u);
            EXPECT_EQ(frontEnd.Messages[0], "The KRO file \"" + dir / "img.kro" +
                                                "\" holds fewer pixels than its header says (2 x 2): " + c.Message +
                                                "\nThe file \"" + raw + "\" holds the rows there are.");
        }
        EXPECT_EQ(raw, dir / c.Name);
        EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"img.kro", c.Name}));
        const auto written = ReadAll(raw);
        EXPECT_EQ(written.size(), c.RawBytes) << c.DataBytes << " bytes at " << c.Bits << " bits";
        const auto expected = ExpectedRaw(data, c.Bits);
        EXPECT_EQ(FirstDifference(written, {expected.begin(), expected.begin() + std::min(expected.size(), c.RawBytes)}),
                  "");
    }
}

TEST(ConvertKroToRaw, ASecondConversionReplacesTheFirst)
{
    TTempDir dir;
    const auto first = PatternPixels(64, 64, 8);
    WriteKro(dir / "img.kro", 64, 64, 8, first);
    TRecordingFrontEnd frontEnd;
    std::string raw;
    ASSERT_TRUE(Convert(dir / "img.kro", frontEnd, &raw));
    ASSERT_EQ(ReadAll(raw).size(), 64u * 64 * 3);

    // Same name, other samples: nothing of the first file stays.
    const std::vector<std::uint8_t> second(first.rbegin(), first.rend());
    WriteKro(dir / "img.kro", 64, 64, 8, second);
    ASSERT_TRUE(Convert(dir / "img.kro", frontEnd, &raw));
    EXPECT_EQ(raw, dir / "img_64X64.raw");
    EXPECT_EQ(FirstDifference(ReadAll(raw), ExpectedRaw(second, 8)), "");
}

TEST(ConvertKroToRaw, RawFileThatCannotBeCreatedIsReportedWithoutCountdown)
{
    TTempDir dir;
    WriteKro(dir / "img.kro", 2, 2, 8, PatternPixels(2, 2, 8));
    WriteAll(dir / "file.txt", {1});
    const std::string raw = dir / "file.txt/img_2X2.raw";  // a "folder" that is a file
    TRecordingFrontEnd frontEnd;
    EXPECT_FALSE(RunOperation(frontEnd, [&] {
        ConvertKroToRaw(dir / "img.kro", raw, CheckKroHeader(dir / "img.kro").Header, InBuf(), OutBuf(), frontEnd);
    }));
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_TRUE(StartsWith(frontEnd.Messages[0], "Write to file error!\n")) << frontEnd.Messages[0];
    EXPECT_NE(frontEnd.Messages[0].find(raw), std::string::npos) << frontEnd.Messages[0];
    EXPECT_TRUE(frontEnd.Statuses.empty());
    EXPECT_EQ(frontEnd.EventRounds, 0);
}

TEST(ConvertKroToRaw, FullDiskIsAFailureAndLeavesNoRawFile)
{
    TTempDir dir;
    WriteKro(dir / "img.kro", 64, 64, 16, PatternPixels(64, 64, 16));
    OnSmallDisk(64 * 1024, [&](const std::string& folder) {
        const std::string kro = folder + "/img.kro";
        fs::create_symlink(dir / "img.kro", kro);
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(earlier ? "earlier RAW file" : "no earlier RAW file");
            const std::string raw = folder + "/img_64X64.raw";
            const std::vector<std::uint8_t> earlierRaw(100, 0xEE);
            RemoveFiller(folder);
            if (earlier) WriteAsEarlierOutput(raw, earlierRaw);
            FillDiskLeaving(folder, 0);
            TRecordingFrontEnd frontEnd;
            EXPECT_FALSE(Convert(kro, frontEnd));
            ASSERT_EQ(frontEnd.Messages.size(), 1u);
            EXPECT_TRUE(StartsWith(frontEnd.Messages[0], "Write to file error!\n")) << frontEnd.Messages[0];
            EXPECT_NE(frontEnd.Messages[0].find(std::strerror(ENOSPC)), std::string::npos) << frontEnd.Messages[0];
            EXPECT_NE(frontEnd.Messages[0].find(raw), std::string::npos) << frontEnd.Messages[0];
            EXPECT_EQ(frontEnd.Statuses, std::vector<std::string>{"Conversion failed"});
            if (earlier) {
                EXPECT_EQ(ReadAll(raw), earlierRaw);
                EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"img.kro", "img_64X64.raw"}));
            } else {
                EXPECT_FALSE(PathExists(raw));
                EXPECT_EQ(FolderNames(folder), std::set<std::string>{"img.kro"});
            }
        }
    });
}

TEST(ConvertKroToRaw, WriteFailingAfterSomeBlocksRemovesThePartialFile)
{
    // The file size limit lets the first block through and stops the second,
    // as a disk that fills up during the run would.
    TTempDir dir;
    WriteSparseKro(dir / "img.kro", 2048, 2048, 8, 2048ull * 2048 * 4);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 8 * 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    TRecordingFrontEnd frontEnd;
    std::string raw;
    const bool completed = Convert(dir / "img.kro", frontEnd, &raw);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    EXPECT_FALSE(completed);
    EXPECT_EQ(frontEnd.Statuses, (std::vector<std::string>{"Converting... (5)", "Conversion failed"}));
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_TRUE(StartsWith(frontEnd.Messages[0], "Write to file error!\n")) << frontEnd.Messages[0];
    EXPECT_FALSE(PathExists(raw));
}

TEST(ConvertKroToRaw, ReadFailureIsReportedAndLeavesNoRawFile)
{
    // A regular file of the system's that opens and seeks, but whose every
    // read fails (the processors' runtime power setting, unused).
    const std::string unreadable = "/sys/devices/system/cpu/power/autosuspend_delay_ms";
    ASSERT_TRUE(fs::is_regular_file(unreadable)) << "no file to fail reads with";
    TTempDir dir;
    fs::create_symlink(unreadable, dir / "img.kro");
    TKroHeader header{};
    header.Width = header.Height = 2;
    header.Bits = 8;
    TRecordingFrontEnd frontEnd;
    const std::string raw = dir / "img_2X2.raw";
    EXPECT_FALSE(RunOperation(frontEnd, [&] { ConvertKroToRaw(dir / "img.kro", raw, header, InBuf(), OutBuf(), frontEnd); }));
    ASSERT_EQ(frontEnd.Messages.size(), 1u);
    EXPECT_TRUE(StartsWith(frontEnd.Messages[0], "Read file error!\n")) << frontEnd.Messages[0];
    EXPECT_NE(frontEnd.Messages[0].find("img.kro"), std::string::npos) << frontEnd.Messages[0];
    EXPECT_EQ(frontEnd.Statuses, std::vector<std::string>{"Conversion failed"});
    EXPECT_FALSE(PathExists(raw));
}

TEST(ConvertKroToRaw, KroFileGoneOrCutBelowItsHeaderIsAnErrorNamingIt)
{
    TTempDir dir;
    WriteKro(dir / "img.kro", 2, 2, 8, PatternPixels(2, 2, 8));
    const TKroHeader header = CheckKroHeader(dir / "img.kro").Header;
    const std::string raw = dir / "img_2X2.raw";

    for (const bool removed : {true, false}) {
        if (removed)
            fs::remove(dir / "img.kro");
        else
            WriteAll(dir / "img.kro", {'K', 'R', 'O', 1, 0});
        TRecordingFrontEnd frontEnd;
        try {
            ConvertKroToRaw(dir / "img.kro", raw, header, InBuf(), OutBuf(), frontEnd);
            ADD_FAILURE() << "no error for a KRO file that is " << (removed ? "gone" : "cut");
        } catch (const TFileError& error) {
            EXPECT_NE(std::string(error.what()).find(dir / "img.kro"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(Contains(frontEnd.Statuses, "Conversion completed"));
        EXPECT_FALSE(PathExists(raw));
    }
}

TEST(ConvertKroToRaw, StopsWithinAndBetweenBlocksWhenAskedAndLeavesNoRawFile)
{
    // A block is written in pieces with a look for a stop between them, so
    // a stop asked for while the first block is written ends the run before
    // that block is counted; one asked for after it, before the next.
    struct TStopAtLook : TRecordingFrontEnd {
        int Looks = 0, StopAt = 0;
        bool StopRequested() override { return ++Looks >= StopAt; }
    };
    TTempDir dir;
    WriteSparseKro(dir / "img.kro", 2048, 2048, 8, 2048ull * 2048 * 4);
    // 8 MiB of KRO pixels a block give 6 MiB of RAW: 24 pieces, and a look
    // before each; the 25th look comes before the second block.
    struct TCase {
        int StopAt;
        std::vector<std::string> Statuses;
    };
    for (const TCase& test : {TCase{2, {"Conversion stopped"}}, TCase{24, {"Conversion stopped"}},
                              TCase{25, {"Converting... (5)", "Conversion stopped"}}}) {
        SCOPED_TRACE(test.StopAt);
        TStopAtLook frontEnd;
        frontEnd.StopAt = test.StopAt;
        std::string raw;
        EXPECT_THROW(Convert(dir / "img.kro", frontEnd, &raw), TOperationStopped);
        EXPECT_EQ(frontEnd.Statuses, test.Statuses);
        EXPECT_EQ(frontEnd.EventRounds, test.StopAt == 25 ? 2 : 1);
        EXPECT_FALSE(PathExists(raw));
    }
}
