// The web pyramid's zip: read back by readers we did not write (Debian's
// unzip and Python's zipfile), with Zip64 records where a count needs them,
// and nothing of it under its name before Commit.
#include "core/errors.hpp"
#include "pyramid/pyramid_sink.hpp"

#include "run_program.hpp"
#include "small_disk.hpp"
#include "test_files.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TEntry {
    std::string Name;
    std::vector<std::uint8_t> Bytes;
};

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    static const char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex += Digits[byte >> 4];
        hex += Digits[byte & 15];
    }
    return hex;
}

// One entry as Python's zipfile sees it.
struct TPythonEntry {
    unsigned Flags = 0;
    unsigned Method = 0;
    bool Zip64Extra = false;
    std::string DateTime;  // "YYYY-MM-DD HH:MM:SS"
    std::string ContentHex;
    std::string Name;
};

// Reads every entry (zipfile checks each CRC and that each local header
// names the entry as the central directory does) and prints one line per
// entry, the name last.
const char* const PythonLister = R"(
import sys, zipfile
out = sys.stdout.buffer
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        data = z.read(i)
        extra, zip64 = i.extra, False
        while len(extra) >= 4:
            kind, size = int.from_bytes(extra[0:2], 'little'), int.from_bytes(extra[2:4], 'little')
            zip64 = zip64 or kind == 1
            extra = extra[4 + size:]
        fields = [str(i.flag_bits), str(i.compress_type), str(int(zip64)),
                  '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, data.hex()]
        out.write('\t'.join(fields).encode() + b'\t' + i.filename.encode('utf-8') + b'\n')
)";

std::vector<TPythonEntry> ReadWithPython(const std::string& zip)
{
    const TProgramRun run = RunProgram("/usr/bin/python3", {"-c", PythonLister, zip});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    std::vector<TPythonEntry> entries;
    std::istringstream lines(run.Out);
    for (std::string line; std::getline(lines, line);) {
        TPythonEntry entry;
        std::istringstream fields(line);
        std::string flags, method, zip64;
        std::getline(fields, flags, '\t');
        std::getline(fields, method, '\t');
        std::getline(fields, zip64, '\t');
        std::getline(fields, entry.DateTime, '\t');
        std::getline(fields, entry.ContentHex, '\t');
        std::getline(fields, entry.Name);
        entry.Flags = unsigned(std::stoul(flags));
        entry.Method = unsigned(std::stoul(method));
        entry.Zip64Extra = zip64 == "1";
        entries.push_back(std::move(entry));
    }
    return entries;
}

// unzip in a UTF-8 locale, so it prints UTF-8 names as they are.
TProgramRun RunUnzip(std::vector<std::string> args)
{
    args.insert(args.begin(), {"LC_ALL=C.UTF-8", "/usr/bin/unzip"});
    return RunProgram("/usr/bin/env", args);
}

void ExpectUnzipFindsNoError(const std::string& zip)
{
    const TProgramRun test = RunUnzip({"-tq", zip});
    EXPECT_EQ(test.ExitCode, 0) << test.Out << test.Err;
    EXPECT_NE(test.Out.find("No errors detected"), std::string::npos) << test.Out;
}

// The names unzip lists, in the archive's order.
std::vector<std::string> UnzipNames(const std::string& zip)
{
    const TProgramRun list = RunUnzip({"-Z1", zip});
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    std::vector<std::string> names;
    std::istringstream lines(list.Out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
}

// An entry's bytes as `unzip -p` gives them; wildcard characters in the
// name are quoted, since unzip takes the name as a pattern.
std::vector<std::uint8_t> UnzipContent(const std::string& zip, const std::string& name)
{
    std::string pattern;
    for (const char c : name) {
        if (std::strchr("[]*?\\", c)) pattern += '\\';
        pattern += c;
    }
    const TProgramRun extract = RunUnzip({"-p", zip, pattern});
    EXPECT_EQ(extract.ExitCode, 0) << name << ": " << extract.Err;
    return Bytes(extract.Out);
}

bool IsAscii(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Whether the zip ends with a Zip64 end of central directory record and its
// locator before the plain end record (no archive comment).
bool EndsWithZip64Records(const std::vector<std::uint8_t>& zip)
{
    const auto at = [&](std::size_t fromEnd, const char* signature) {
        return zip.size() >= fromEnd && std::memcmp(zip.data() + zip.size() - fromEnd, signature, 4) == 0;
    };
    EXPECT_TRUE(at(22, "PK\5\6")) << "no end of central directory record at the end";
    return at(22 + 20, "PK\6\7") && at(22 + 20 + 56, "PK\6\6");
}

std::string DosTimeText(std::time_t time)
{
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec / 2 * 2);
    return text;
}

std::string WriteZip(const std::string& zip, const std::vector<TEntry>& entries)
{
    std::unique_ptr<TPyramidSink> sink = CreateZipSink(zip);
    for (const TEntry& entry : entries) sink->AddFile(entry.Name, entry.Bytes);
    const std::vector<std::string> made = sink->Commit();
    EXPECT_EQ(made, std::vector<std::string>{zip});
    return zip;
}

template <class TAction>
std::string FileErrorOf(TAction&& action)
{
    try {
        action();
    } catch (const TFileError& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(ZipSink, EveryFileReadsBackAsAddedInOrder)
{
    TTempDir dir;
    const std::vector<TEntry> entries = {
        {"city_20000X15000.dzi", Bytes("<Image TileSize=\"256\"/>\n")},
        {"empty.txt", {}},
        {"city_20000X15000_files/12/3_4.jpg", TestImage(40, 30, 3, 1)},
        {"with blanks/a b  c.jpg", TestImage(7, 5, 3, 2)},
        {"quotes/it's \"here\".txt", Bytes("quoted")},
        {"signs/$HOME %20 100% `id` [1] (2) {3} *?.bin", TestImage(9, 3, 3, 3)},
        {"utf8/citt\u00e0/\u65e5\u672c\u8a9e \u00fc.png", TestImage(5, 5, 3, 4)},
        {"dots/..c/a..b/.hidden", Bytes("dots inside names are fine")},
        // Larger than a block of output: it goes out in pieces.
        {"big/three megabytes.bin", TestImage(1024, 1024, 3, 5)},
        {"after big.txt", Bytes("last")},
    };
    const std::time_t before = std::time(nullptr);
    const std::string zip = WriteZip(dir / "city 'a' $b [c]_20000X15000.zip", entries);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"city 'a' $b [c]_20000X15000.zip"});

    ExpectUnzipFindsNoError(zip);
    std::vector<std::string> names;
    for (const TEntry& entry : entries) names.push_back(entry.Name);
    EXPECT_EQ(UnzipNames(zip), names);
    for (const TEntry& entry : entries) EXPECT_EQ(UnzipContent(zip, entry.Name), entry.Bytes) << entry.Name;

    const std::vector<TPythonEntry> read = ReadWithPython(zip);
    ASSERT_EQ(read.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].Name);
        EXPECT_EQ(read[i].Name, entries[i].Name);
        EXPECT_EQ(read[i].ContentHex, Hex(entries[i].Bytes));
        EXPECT_EQ(read[i].Method, 0u) << "stored";
        // The UTF-8 flag exactly where a name needs it. Beside it only the
        // data descriptor's bit may be set (the CRC follows the bytes).
        EXPECT_EQ(read[i].Flags & ~8u, IsAscii(entries[i].Name) ? 0u : 1u << 11);
        EXPECT_FALSE(read[i].Zip64Extra);
        // All entries carry the time the zip was made.
        EXPECT_TRUE(read[i].DateTime == DosTimeText(before) || read[i].DateTime == DosTimeText(after))
            << read[i].DateTime;
    }
    EXPECT_FALSE(EndsWithZip64Records(ReadAll(zip)));
}

TEST(ZipSink, MoreEntriesThanPlainZipCountsGetZip64Records)
{
    TTempDir dir;
    // 65535 is the most a plain end record counts.
    for (const std::size_t count : {std::size_t(65535), std::size_t(65536)}) {
        SCOPED_TRACE(count);
        const std::string zip = dir / ("tiles " + std::to_string(count) + ".zip");
        std::unique_ptr<TPyramidSink> sink = CreateZipSink(zip);
        for (std::size_t i = 0; i < count; ++i)
            sink->AddFile("t_files/" + std::to_string(i % 17) + "/" + std::to_string(i) + ".jpg",
                          Bytes(std::to_string(i)));
        sink->Commit();

        // 65535 itself may go either way: the plain record's 0xFFFF also
        // tells readers to look for the Zip64 one, and they cope without.
        if (count > 65535) {
            EXPECT_TRUE(EndsWithZip64Records(ReadAll(zip)));
        }
        ExpectUnzipFindsNoError(zip);
        EXPECT_EQ(UnzipNames(zip).size(), count);
        const std::vector<TPythonEntry> read = ReadWithPython(zip);
        ASSERT_EQ(read.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "t_files/" + std::to_string(i % 17) + "/" + std::to_string(i) + ".jpg";
            if (read[i].Name != name || read[i].ContentHex != Hex(Bytes(std::to_string(i)))) {
                ADD_FAILURE() << "entry " << i << " reads as " << read[i].Name << " holding " << read[i].ContentHex;
                break;
            }
        }
    }
}

TEST(ZipSink, EntriesReachTheDiskAsTheyAreAddedAndAppearOnlyOnCommit)
{
    TTempDir dir;
    const std::string zip = dir / "streamed.zip";
    std::unique_ptr<TPyramidSink> sink = CreateZipSink(zip);
    const std::vector<std::uint8_t> megabyte = TestImage(1024, 1024, 1, 9);
    for (int i = 0; i < 8; ++i) sink->AddFile(std::to_string(i) + ".bin", megabyte);
    const std::string hidden = HiddenFileFor(zip);
    ASSERT_NE(hidden, "");
    // At most one block (1 MiB) waits in memory.
    EXPECT_GE(fs::file_size(hidden), 7u * 1024 * 1024);
    EXPECT_FALSE(fs::exists(zip));
    sink->Commit();
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"streamed.zip"});
    EXPECT_EQ(ReadWithPython(zip).size(), 8u);
}

TEST(ZipSink, NamesThatCouldLeaveTheArchiveOrAreNotUtf8AreRefused)
{
    TTempDir dir;
    const std::string zip = dir / "safe.zip";
    struct TRefusal {
        std::string Name;
        std::string Reason;
    };
    const std::string outside = "the name leads out of the archive with \"..\"";
    const TRefusal refusals[] = {
        {"", "the name is empty"},
        {"/etc/passwd", "the name is absolute"},
        {"\\windows\\x.jpg", "the name is absolute"},
        {"C:/x.jpg", "the name is absolute"},
        {"c:x.jpg", "the name is absolute"},
        {"..", outside},
        {"../x.jpg", outside},
        {"a/../../x.jpg", outside},
        {"a/..", outside},
        {"..\\x.jpg", outside},
        {"a\\..\\..\\x.jpg", outside},
        {std::string("a\0/b.jpg", 8), "the name holds a zero byte"},
        // Marked UTF-8, such a name would make readers refuse the whole zip.
        {"scan\xFF_1X1.dzi", "the name is not UTF-8 text"},
        {"a/\xC0\xAF/b.jpg", "the name is not UTF-8 text"},  // an overlong '/'
        {"\xED\xA0\x80.jpg", "the name is not UTF-8 text"},  // a surrogate
    };
    // A zero byte would end the message: it shows as "\0".
    const auto shown = [](const std::string& name) {
        std::string text;
        for (const char c : name) text += c == '\0' ? std::string("\\0") : std::string(1, c);
        return text;
    };
    std::unique_ptr<TPyramidSink> sink = CreateZipSink(zip);
    for (const TRefusal& refusal : refusals) {
        SCOPED_TRACE(refusal.Name);
        try {
            sink->AddFile(refusal.Name, Bytes("escaped"));
            ADD_FAILURE() << "added";
        } catch (const TOperationError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Unable to add \"" + shown(refusal.Name) + "\" to file \"" + zip + "\": " + refusal.Reason);
        }
    }
    // Nothing of them was written: the archive goes on.
    sink->AddFile("kept.txt", Bytes("kept"));
    sink->Commit();
    ExpectUnzipFindsNoError(zip);
    const std::vector<TPythonEntry> read = ReadWithPython(zip);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].Name, "kept.txt");
    EXPECT_EQ(read[0].ContentHex, Hex(Bytes("kept")));
}

TEST(ZipSink, UnwritableFolderIsNamedAndLeftEmpty)
{
    TTempDir dir;
    const std::string missing = dir / "missing/p.zip";
    EXPECT_EQ(FileErrorOf([&] { CreateZipSink(missing); }),
              "Unable to create file \"" + missing + "\": No such file or directory");
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    fs::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0555);
    const std::string locked = dir / "locked/p.zip";
    EXPECT_EQ(FileErrorOf([&] { CreateZipSink(locked); }),
              "Unable to create file \"" + locked + "\": Permission denied");
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
}

TEST(ZipSink, FullDiskKeepsTheEarlierZipByteForByte)
{
    // The disk fills while the entries go out, or only when Commit writes
    // what is still buffered and the central directory.
    struct TCase {
        const char* What;
        std::uint64_t RoomLeft;
        std::size_t EntryBytes;
        bool FailsOnCommit;
    };
    const TCase cases[] = {
        {"full while adding", 64 * 1024, 512 * 1024, false},
        {"full on Commit", 16 * 1024, 20 * 1024, true},
    };
    OnSmallDisk(4 * 1024 * 1024, [&](const std::string& folder) {
        const std::string zip = folder + "/p 'q' $r_100X100.zip";
        WriteZip(zip, {{"earlier.txt", Bytes("earlier")}});
        const std::vector<std::uint8_t> earlier = ReadAll(zip);
        const std::string full = "Unable to write to file \"" + zip + "\": " + std::strerror(ENOSPC);
        for (const TCase& test : cases) {
            SCOPED_TRACE(test.What);
            FillDiskLeaving(folder, test.RoomLeft);
            {
                std::unique_ptr<TPyramidSink> sink = CreateZipSink(zip);
                const std::vector<std::uint8_t> entry = TestImage(std::uint32_t(test.EntryBytes), 1, 1, 7);
                std::string added;
                for (int i = 0; i < 4 && added.empty(); ++i)
                    added = FileErrorOf([&] { sink->AddFile(std::to_string(i) + ".bin", entry); });
                if (test.FailsOnCommit) {
                    EXPECT_EQ(added, "");
                    EXPECT_EQ(FileErrorOf([&] { sink->Commit(); }), full);
                } else {
                    EXPECT_EQ(added, full);
                    // The archive is broken: it stays refused.
                    EXPECT_EQ(FileErrorOf([&] { sink->AddFile("more.bin", entry); }), full);
                    EXPECT_EQ(FileErrorOf([&] { sink->Commit(); }), full);
                }
            }
            EXPECT_EQ(ReadAll(zip), earlier);
            EXPECT_EQ(FolderNames(folder), std::set<std::string>{"p 'q' $r_100X100.zip"});
            RemoveFiller(folder);
        }
    });
}

TEST(ZipSink, DestroyedWithoutCommitLeavesNothingNew)
{
    TTempDir dir;
    const std::string zip = dir / "p_10X10.zip";
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "earlier zip" : "no earlier zip");
        std::vector<std::uint8_t> earlierBytes;
        if (earlier) earlierBytes = ReadAll(WriteZip(zip, {{"earlier.txt", Bytes("earlier")}}));
        {
            std::unique_ptr<TPyramidSink> sink = CreateZipSink(zip);
            // Some of it on the disk already, some in the last block.
            for (int i = 0; i < 3; ++i) sink->AddFile(std::to_string(i) + ".bin", TestImage(700, 1024, 1, 3));
            EXPECT_NE(HiddenFileFor(zip), "");
        }
        if (earlier) {
            EXPECT_EQ(ReadAll(zip), earlierBytes);
            EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"p_10X10.zip"});
        } else {
            EXPECT_TRUE(FolderNames(dir.Path()).empty());
        }
    }
}
