#pragma once

#include "core/file_io.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A Photoshop file that cannot be read: the text says why and names the file.
class TPsdError : public TOperationError {
public:
    using TOperationError::TOperationError;
};

// The bytes of a Photoshop file, read at any position. The reader keeps
// several cursors in one file (a row of each channel), so it reads by
// position rather than through one file position.
class TPsdSource {
public:
    virtual ~TPsdSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads up to `size` bytes at `offset`; returns how many there were.
    virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
    // The file's name, for messages.
    virtual const std::string& Name() const = 0;

    // "<what>": the standard text for a file that ends early or holds nonsense.
    [[noreturn]] void Corrupt(const std::string& what) const;
};

// A file on disk, opened with a shared lock like every tile the merge reads.
class TPsdFileSource : public TPsdSource {
public:
    explicit TPsdFileSource(const std::string& path);
    std::uint64_t Size() const override { return FSize; }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;
    const std::string& Name() const override { return FFile.Path(); }

private:
    TInputFile FFile;
    std::uint64_t FSize = 0;
};

// Bytes in memory (tests and the fuzzer).
class TPsdMemorySource : public TPsdSource {
public:
    TPsdMemorySource(std::span<const std::uint8_t> bytes, std::string name) : FBytes(bytes), FName(std::move(name)) {}
    std::uint64_t Size() const override { return FBytes.size(); }
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override;
    const std::string& Name() const override { return FName; }

private:
    std::span<const std::uint8_t> FBytes;
    std::string FName;
};

// A cursor over [begin, end) of a source, reading through a small buffer of
// its own. Reading past `end` is a corrupt file.
class TPsdCursor {
public:
    TPsdCursor(TPsdSource& source, std::uint64_t begin, std::uint64_t end, std::size_t bufferSize = 16 * 1024);

    std::uint64_t Position() const { return FPosition; }
    std::uint64_t End() const { return FEnd; }
    std::uint64_t Remaining() const { return FEnd - FPosition; }

    void Read(void* data, std::size_t size);
    // The next `size` bytes, moving past them: in the cursor's own buffer
    // when it can hold them (valid until the cursor is used again), saving
    // a copy; otherwise read into `spare`.
    const std::uint8_t* Take(std::size_t size, std::uint8_t* spare);
    // Moves forward; past the end is corrupt.
    void Skip(std::uint64_t size);
    // Moves anywhere inside [begin, end].
    void Seek(std::uint64_t position);
    std::uint64_t BigEndian(std::size_t bytes);
    std::uint8_t U8() { return std::uint8_t(BigEndian(1)); }
    std::uint16_t U16() { return std::uint16_t(BigEndian(2)); }
    std::uint32_t U32() { return std::uint32_t(BigEndian(4)); }
    std::int16_t I16() { return std::int16_t(U16()); }
    std::int32_t I32() { return std::int32_t(U32()); }
    // Four characters, such as a signature or a key.
    std::string Key();

    TPsdSource& Source() const { return FSource; }

private:
    void Fill();

    TPsdSource& FSource;
    std::uint64_t FBegin;
    std::uint64_t FEnd;
    std::uint64_t FPosition;
    // Not zeroed: only bytes read into it are used. A merge opens the
    // cursors of a whole row of tiles at once.
    std::unique_ptr<std::uint8_t[]> FBuffer;
    std::size_t FBufferSize;
    std::uint64_t FBufferStart = 0;  // file offset of FBuffer[0]
    std::size_t FBuffered = 0;       // valid bytes in FBuffer
};
