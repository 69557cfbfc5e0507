// Tiling an image and merging its tiles gives the whole-image RAW file: the
// same bytes, the same name.
#include "kro/raw_layout.hpp"
#include "merge/merge_tiles.hpp"
#include "tiles/tiler.hpp"

#include "merge_run.hpp"
#include "recording_front_end.hpp"
#include "tiling_run.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

// Each of the four rounds, 8 or 16 bits with RAW or PSD tiles, writes a 250 x 120 scan, tiles it
// and passes the tiler's own file list on to the merge. Tiles of 100 x 100 give columns of 100,
// 100 and 50 pixels and rows of 100 and 20, hence six files for the 3 x 2 grid.
TEST(MergeTilerRoundTrip, TilesOfTheTilerMergeIntoTheWholeImage)
{
    for (const std::uint32_t bits : {8u, 16u})
        for (const bool psd : {false, true}) {
            TTempDir dir;
            const std::string kro = dir / "scan.kro";
            const std::vector<std::uint8_t> pixels = PatternPixels(250, 120, bits);
            WriteKro(kro, 250, 120, bits, pixels);

            std::vector<std::uint8_t> block(BlockBufferSize);
            TRecordingFrontEnd tiling;
            // The job takes a bare pointer into `block`, so the buffer has to outlive RunTiling
            // and must not be resized in between.
            TTileJob job{kro, 250, 120, bits, 100, 100, block.data(), block.size()};
            job.Format = psd ? TTileFormat::Psd : TTileFormat::Raw;
            const TTiling tiles = RunTiling(job, tiling);
            ASSERT_TRUE(tiles.Succeeded()) << ::testing::PrintToString(tiling.Messages);
            ASSERT_EQ(tiles.Files.size(), 6u);
            EXPECT_EQ(tiles.Files[0].ends_with(psd ? ".psd" : ".raw"), true);

            TRecordingFrontEnd merging;
            const TMergeOutcome merged = RunMerge({tiles.Files, 3, 2}, merging);
            ASSERT_TRUE(merged.Completed) << ::testing::PrintToString(merging.Messages);
            EXPECT_EQ(merged.OutputPath, RawImageName(kro, 250, 120));
            EXPECT_EQ(FirstDifference(ReadAll(merged.OutputPath), ExpectedRaw(pixels, bits)), "")
                << bits << " bits, " << (psd ? "PSD" : "RAW") << " tiles";
        }
}
