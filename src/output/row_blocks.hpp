#pragma once

#include "core/block_buffer.hpp"
#include "core/file_io.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <sys/uio.h>

// Gathers bytes that come in any pieces into blocks of whole rows, for
// writers that take rows: a block goes out as soon as it is full, and the
// rows left over at the end go out on Flush. Holds one block, never more.
class TRowBlocks {
public:
    // Gets `rows` rows, `rowBytes` each, from `data` (the block: the sink may
    // change it in place).
    using TSink = std::function<void(std::uint8_t* data, std::uint32_t rows)>;

    // Blocks of `rowsPerBlock` rows of `rowBytes` bytes; the image has
    // `imageRows` rows.
    TRowBlocks(std::size_t rowBytes, std::uint32_t rowsPerBlock, std::uint32_t imageRows, TSink sink);

    // Throws TFileError naming `path` when more bytes come than the image
    // holds.
    void Add(const iovec* pieces, std::size_t count, const std::string& path);
    // Hands over the rows gathered so far (a last, shorter block).
    void Flush();
    // Bytes still missing from the image.
    std::uint64_t BytesWanted() const { return FBytesLeft; }

private:
    std::size_t FRowBytes;
    std::uint32_t FRowsPerBlock;
    TSink FSink;
    TBlockBuffer FBlock;
    std::size_t FFilled = 0;
    std::uint64_t FBytesLeft;
};

// Rows per block for blocks of about `targetBytes`; at least one row.
std::uint32_t RowsPerBlock(std::size_t rowBytes, std::size_t targetBytes, std::uint32_t imageRows);

// Before a file of fixed-size blocks is finished: when `rows` never began or
// still wants bytes, deletes `file` and throws TFileError naming it ("Unable
// to finish file ...: N bytes of pixels missing").
void DiscardUnlessComplete(const std::optional<TRowBlocks>& rows, TOutputFile& file);
