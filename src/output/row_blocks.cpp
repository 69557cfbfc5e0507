/*
 * Cuts a stream of bytes into blocks of whole rows. Add copies the pieces into one buffer and
 * calls the sink each time it fills; Flush hands over the whole rows left, so it belongs after the
 * last Add. The count of missing bytes that Add lowers is what DiscardUnlessComplete checks before
 * a file is finished.
 */
#include "output/row_blocks.hpp"

#include "core/file_io.hpp"

#include <algorithm>
#include <cstring>

TRowBlocks::TRowBlocks(std::size_t rowBytes, std::uint32_t rowsPerBlock, std::uint32_t imageRows, TSink sink)
    : FRowBytes(rowBytes), FRowsPerBlock(rowsPerBlock), FSink(std::move(sink)),
      FBlock(AllocateBlockBuffer(std::max<std::size_t>(1, rowBytes * rowsPerBlock))),
      FBytesLeft(std::uint64_t(rowBytes) * imageRows)
{
}

void TRowBlocks::Add(const iovec* pieces, std::size_t count, const std::string& path)
{
    const std::size_t blockBytes = FRowBytes * FRowsPerBlock;
    for (std::size_t i = 0; i < count; ++i) {
        const auto* data = static_cast<const std::uint8_t*>(pieces[i].iov_base);
        std::size_t size = pieces[i].iov_len;
        // Checked piece by piece: those ahead of a refused one are already taken.
        if (size > FBytesLeft)
            throw TFileError("Unable to write to file \"" + path + "\": more pixels came than the image holds");
        FBytesLeft -= size;
        while (size > 0) {
            const std::size_t take = std::min(size, blockBytes - FFilled);
            std::memcpy(FBlock.get() + FFilled, data, take);
            FFilled += take;
            data += take;
            size -= take;
            if (FFilled == blockBytes) {
                // Emptied before the sink runs, so a sink that throws leaves no full block behind.
                FFilled = 0;
                FSink(FBlock.get(), FRowsPerBlock);
            }
        }
    }
}

void TRowBlocks::Flush()
{
    if (FRowBytes == 0 || FFilled < FRowBytes) return;
    const auto rows = std::uint32_t(FFilled / FRowBytes);
    FFilled = 0;
    FSink(FBlock.get(), rows);
}

std::uint32_t RowsPerBlock(std::size_t rowBytes, std::size_t targetBytes, std::uint32_t imageRows)
{
    // Rows of 3000 bytes and a target of 4194304 give 1398 rows, or the image's height if that is
    // less.
    const std::size_t rows = rowBytes == 0 ? imageRows : targetBytes / rowBytes;
    return std::uint32_t(std::clamp<std::size_t>(rows, 1, std::max<std::uint32_t>(1, imageRows)));
}

void DiscardUnlessComplete(const std::optional<TRowBlocks>& rows, TOutputFile& file)
{
    if (rows && rows->BytesWanted() == 0) return;
    const std::uint64_t missing = rows ? rows->BytesWanted() : 0;
    file.Discard();
    throw TFileError("Unable to finish file \"" + file.Path() + "\": " + std::to_string(missing) +
                     " bytes of pixels missing");
}
