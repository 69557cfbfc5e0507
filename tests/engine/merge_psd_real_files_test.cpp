// Photoshop files written by Photoshop and by other programs, taken from
// the test suites of Photoshop libraries (tests/data/README.md says which).
// Each is merged as a 1 x 1 grid and checked against what
// tests/data/psd/real/expected.tsv says of it: the picture psd-tools gives
// (exactly, or within a largest and a mean difference), or the refusal.

#include "core/big_endian.hpp"
#include "merge_run.hpp"
#include "psd_references.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const fs::path RealFiles = fs::path(TESSARAN_TEST_DATA) / "psd" / "real";

// One row of the table, with the fields in the order of its tab-separated columns.
struct TExpectation {
    std::string File;       // under tests/data/psd/real
    std::string Outcome;    // "exact", "close" or "refused"
    std::string Reference;  // "merged" or "composed" (psd-tools), "-" when refused
    double MaxDifference = 0;   // in 8-bit levels
    double MeanDifference = 0;
    std::string Refusal;    // what the message says after the file's name
};

// A table that cannot be opened gives an empty list instead of an error, which is why the test
// first asserts that there are rows.
std::vector<TExpectation> ReadExpectations()
{
    std::ifstream table(RealFiles / "expected.tsv");
    std::vector<TExpectation> rows;
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        TExpectation row;
        std::string max, mean;
        std::getline(fields, row.File, '\t');
        std::getline(fields, row.Outcome, '\t');
        std::getline(fields, row.Reference, '\t');
        std::getline(fields, max, '\t');
        std::getline(fields, mean, '\t');
        std::getline(fields, row.Refusal, '\t');
        // "-" stands for no limit given and becomes 0. A row that ends before this column leaves
        // the string empty, and std::stod then throws.
        row.MaxDifference = max == "-" ? 0 : std::stod(max);
        row.MeanDifference = mean == "-" ? 0 : std::stod(mean);
        rows.push_back(row);
    }
    return rows;
}

struct THeader {
    bool Large = false;
    std::uint32_t Width = 0, Height = 0, Bits = 0;
};

// Takes the few fields the test needs straight from the Photoshop header, without the reader under
// test. Version 2 at offset 4 marks a PSB, and the height at 14 comes before the width at 18. The
// file must hold at least 24 bytes, which goes for the refused ones too.
THeader ReadHeader(const fs::path& file)
{
    const std::vector<std::uint8_t> bytes = ReadAll(file);
    return {LoadBigEndian(&bytes[4], 2) == 2, std::uint32_t(LoadBigEndian(&bytes[18], 4)),
            std::uint32_t(LoadBigEndian(&bytes[14], 4)), std::uint32_t(LoadBigEndian(&bytes[22], 2))};
}

// The largest and the mean difference of two pictures, in 8-bit levels.
std::pair<double, double> Differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                                      std::uint32_t bits)
{
    double largest = 0, sum = 0;
    const std::size_t samples = bits == 8 ? a.size() : a.size() / 2;
    for (std::size_t i = 0; i < samples; ++i) {
        // 16-bit samples are put together low byte first, and dividing by 257 brings them to the
        // 8-bit scale, as 65535 / 257 = 255. Both pictures must have the same size, since only the
        // length of the first is looked at.
        const double difference = bits == 8 ? std::abs(int(a[i]) - int(b[i]))
                                            : std::abs(int(a[2 * i] | a[2 * i + 1] << 8) -
                                                       int(b[2 * i] | b[2 * i + 1] << 8)) / 257.0;
        largest = std::max(largest, difference);
        sum += difference;
    }
    // Pictures without samples give a mean of 0 instead of a division by zero.
    return {largest, samples ? sum / double(samples) : 0};
}

} // namespace

TEST(MergePsdRealFiles, EachFileGivesThePictureOrTheRefusalItsRowSays)
{
    const std::vector<TExpectation> rows = ReadExpectations();
    ASSERT_FALSE(rows.empty()) << RealFiles / "expected.tsv";
    std::vector<TPsdReferenceRequest> requests;
    // Refused rows have no reference picture, so the references are fewer than the rows and are
    // matched by order, not by row number.
    for (const TExpectation& row : rows)
        if (row.Outcome != "refused") requests.push_back({row.Reference, RealFiles / row.File});
    const std::vector<std::vector<std::uint8_t>> references = PsdReferencePictures(requests);

    std::size_t next = 0;
    std::map<std::string, int> counts;
    for (const TExpectation& row : rows) {
        SCOPED_TRACE(row.File);
        const THeader header = ReadHeader(RealFiles / row.File);
        const TTempDir dir;
        const std::string size = std::to_string(header.Width) + "X" + std::to_string(header.Height);
        // The merge takes the size and grid place from the tile's name, so a 40 x 30 PSB becomes
        // real_40X30_x1y1.psb and its output real_40X30.raw. Copying it to a temporary folder
        // keeps that output out of the test data.
        const std::string tile = dir / ("real_" + size + "_x1y1" + (header.Large ? ".psb" : ".psd"));
        fs::copy_file(RealFiles / row.File, tile);
        TRecordingFrontEnd frontEnd;
        const TMergeOutcome result = RunMerge({{tile}, 1, 1}, frontEnd);
        ++counts[row.Outcome];
        if (row.Outcome == "refused") {
            EXPECT_FALSE(result.Completed);
            // Guards the index on the next line. A failed ASSERT leaves the whole test, so the
            // rows after this one go unchecked.
            ASSERT_EQ(frontEnd.Messages.size(), 1u);
            EXPECT_EQ(frontEnd.Messages[0], "\"" + tile + "\" " + row.Refusal);
            EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{fs::path(tile).filename()});
            continue;
        }
        // Advances only for rows that were requested, because refused ones have already moved on
        // to the next row.
        const std::vector<std::uint8_t>& expected = references[next++];
        ASSERT_TRUE(result.Completed) << ::testing::PrintToString(frontEnd.Messages);
        const std::vector<std::uint8_t> merged = ReadAll(dir / ("real_" + size + ".raw"));
        // Both comparisons below depend on equal lengths.
        ASSERT_EQ(merged.size(), expected.size());
        if (row.Outcome == "exact") {
            EXPECT_EQ(FirstDifference(merged, expected), "");
            continue;
        }
        const auto [largest, mean] = Differences(merged, expected, header.Bits);
        EXPECT_LE(largest, row.MaxDifference);
        EXPECT_LE(mean, row.MeanDifference);
        // A "close" row that matches exactly fails as well, so the table cannot stay looser than
        // the results.
        EXPECT_GT(largest, 0) << "merges exactly: say so in expected.tsv";
    }
    // An outcome that never occurred prints as 0, since looking it up in the map creates it.
    std::cout << "Photoshop files from others: " << counts["exact"] << " exact, " << counts["close"] << " close, "
              << counts["refused"] << " refused\n";
}
