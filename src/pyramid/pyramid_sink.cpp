/*
 * Default for sinks with no streaming of their own: copies the pieces into one buffer of the full
 * size, then calls AddFile once.
 */
#include "pyramid/pyramid_sink.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

void TPyramidSink::AddFileInPieces(const std::string& relativePath, std::uint64_t size, const TFileReader& read)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::vector<std::uint8_t> room(std::min(bytes.size(), PieceBytes));
    for (std::size_t done = 0; done < bytes.size();) {
        const std::span<const std::uint8_t> piece = read(room.data(), std::min(bytes.size() - done, room.size()));
        // An empty piece would loop forever; one longer than what is left would overrun `bytes`.
        if (piece.empty() || piece.size() > bytes.size() - done)
            throw std::logic_error("a file added in pieces did not come to its size");
        std::memcpy(bytes.data() + done, piece.data(), piece.size());
        done += piece.size();
    }
    AddFile(relativePath, bytes);
}
