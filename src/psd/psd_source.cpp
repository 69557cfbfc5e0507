/*
 * Gives parsers bounded, buffered reading of a file or of bytes in memory. A source copies bytes
 * from any offset and may return fewer than asked; a cursor turns such shortfalls, and steps
 * outside its own range, into errors naming the file. Cursors on one source keep separate
 * positions and buffers, so they can be used in turn without disturbing each other.
 */
#include "psd/psd_source.hpp"

#include "core/big_endian.hpp"

#include <algorithm>
#include <cstring>

void TPsdSource::Corrupt(const std::string& what) const
{
    throw TPsdError("\"" + Name() + "\" is cut short or corrupt (" + what + ")");
}

TPsdFileSource::TPsdFileSource(const std::string& path)
    : FFile(path, TInputFile::TLock::SharedNonBlocking), FSize(std::uint64_t(FFile.Size()))
{
}

std::size_t TPsdFileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size)
{
    return FFile.ReadAt(std::int64_t(offset), buffer, size);
}

std::size_t TPsdMemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size)
{
    if (offset >= FBytes.size()) return 0;
    const std::size_t count = std::min<std::uint64_t>(size, FBytes.size() - offset);
    std::memcpy(buffer, FBytes.data() + offset, count);
    return count;
}

// An `end` before `begin` gives an empty range, which keeps Remaining() from wrapping around.
TPsdCursor::TPsdCursor(TPsdSource& source, std::uint64_t begin, std::uint64_t end, std::size_t bufferSize)
    : FSource(source), FBegin(begin), FEnd(std::max(begin, end)), FPosition(begin),
      FBuffer(new std::uint8_t[bufferSize]), FBufferSize(bufferSize)
{
}

// Reloads the buffer from the current position, never past the cursor's end. A short read is
// accepted here; only an empty one is an error, so callers must want at least one byte.
void TPsdCursor::Fill()
{
    const std::size_t wanted = std::size_t(std::min<std::uint64_t>(FBufferSize, FEnd - FPosition));
    FBufferStart = FPosition;
    FBuffered = FSource.ReadAt(FPosition, FBuffer.get(), wanted);
    if (FBuffered == 0) FSource.Corrupt("the file ends at byte " + std::to_string(FPosition));
}

void TPsdCursor::Read(void* data, std::size_t size)
{
    if (size > Remaining()) FSource.Corrupt("a part runs past its end at byte " + std::to_string(FPosition));
    auto* out = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        // Skip and Seek move only the position, so the buffer may lie elsewhere in the file by
        // now.
        if (FPosition < FBufferStart || FPosition >= FBufferStart + FBuffered) {
            if (size >= FBufferSize) {  // large reads skip the buffer
                if (FSource.ReadAt(FPosition, out, size) != size)
                    FSource.Corrupt("the file ends before byte " + std::to_string(FPosition + size));
                FPosition += size;
                return;
            }
            Fill();
        }
        const std::size_t at = std::size_t(FPosition - FBufferStart);
        const std::size_t count = std::min(size, FBuffered - at);
        std::memcpy(out, FBuffer.get() + at, count);
        out += count;
        size -= count;
        FPosition += count;
    }
}
const std::uint8_t* TPsdCursor::Take(std::size_t size, std::uint8_t* spare)
{
    if (size > FBufferSize) {
        Read(spare, size);
        return spare;
    }
    if (size > Remaining()) FSource.Corrupt("a part runs past its end at byte " + std::to_string(FPosition));
    // Take needs its bytes in one piece: with bytes 0 to 15 buffered and the position at 14,
    // taking 4 reloads from 14 rather than joining two parts.
    if (FPosition < FBufferStart || FPosition + size > FBufferStart + FBuffered) {
        Fill();
        if (FBuffered < size) FSource.Corrupt("the file ends before byte " + std::to_string(FPosition + size));
    }
    const std::uint8_t* bytes = FBuffer.get() + (FPosition - FBufferStart);
    FPosition += size;
    return bytes;
}

void TPsdCursor::Skip(std::uint64_t size)
{
    if (size > Remaining()) FSource.Corrupt("a part runs past its end at byte " + std::to_string(FPosition));
    FPosition += size;
}

void TPsdCursor::Seek(std::uint64_t position)
{
    if (position < FBegin || position > FEnd) FSource.Corrupt("a position outside its part");
    FPosition = position;
}

std::uint64_t TPsdCursor::BigEndian(std::size_t bytes)
{
    // Room for the widest number, so `bytes` must not exceed 8.
    std::uint8_t data[8];
    Read(data, bytes);
    return LoadBigEndian(data, bytes);
}

std::string TPsdCursor::Key()
{
    char key[4];
    Read(key, 4);
    return std::string(key, 4);
}
