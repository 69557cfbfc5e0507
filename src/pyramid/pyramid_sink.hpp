#pragma once

#include "output/image_output.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Where the files of one web pyramid go: its description, its tiles, its
// viewer page. Paths are relative to the folder the pyramid is written in,
// separated by '/' ("city_20000X15000_files/12/3_4.jpg"). Nothing of the
// pyramid is visible under its final names before Commit(); a sink destroyed
// without Commit() removes everything it wrote and leaves earlier files of
// the same names as they were.
//
// A sink is used from the operation's thread only.
class TPyramidSink {
public:
    virtual ~TPyramidSink() = default;

    // Adds one whole file. Throws TFileError naming the output when it cannot
    // be written (a full disk, ...).
    virtual void AddFile(const std::string& relativePath, std::span<const std::uint8_t> bytes) = 0;
    // Adds a file of `size` bytes that `read` gives in pieces, so that a
    // large one never lies whole in memory: each call gives the next bytes,
    // in the room it is handed (PieceBytes, `asked` of it at most) or
    // wherever they already lie; the sink asks until it has `size`. Throws
    // as AddFile does, and what `read` throws. This one gathers the pieces
    // and adds them whole.
    using TFileReader = std::function<std::span<const std::uint8_t>(std::uint8_t* room, std::size_t asked)>;
    virtual void AddFileInPieces(const std::string& relativePath, std::uint64_t size, const TFileReader& read);
    static constexpr std::size_t PieceBytes = 1 << 20;
    // Puts the pyramid in place and gives the paths of what appeared, the
    // main one first. Its files that tell an earlier pyramid changed since
    // (PyramidStampedFiles) take Tessaran's mark (core/commit_stamp.hpp)
    // before they appear (the .dzi file, the folder, or the zip). Throws
    // TFileError when that fails; what was written is then removed.
    virtual std::vector<std::string> Commit() = 0;
};

// One zip file at `zipPath` holding every file added, stored uncompressed
// (the tiles are compressed already), with Zip64 records wherever a count,
// size or offset needs them. Throws TFileError naming `zipPath` when it
// cannot be created.
std::unique_ptr<TPyramidSink> CreateZipSink(const std::string& zipPath);

// The files of the pyramid at `mainPath` (in `container`) that carry its
// commit stamp, Tessaran's mark: the zip; or each file beside the pyramid's
// folder (the page, a Deep Zoom descriptor). A user who changes a pyramid
// most likely changes its page; its thousands of tiles are never looked at
// (a stat each would slow every re-run). The mark, not a source's time: a
// merged pyramid has many sources.
std::vector<std::string> PyramidStampedFiles(const std::string& mainPath, const TImageOutputOptions& options);
