#include "pyramid/zip_sink.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>

// Last: its header defines large-file macros of the C library.
#include <minizip/zip.h>

namespace {

// "Version made by" 2.0 on MS-DOS with no file attributes: whoever unpacks
// the zip gets files as their umask makes them, as our own outputs are.
constexpr uLong VersionMadeBy = 20;
constexpr uLong Utf8NameFlag = 1u << 11;
constexpr int Stored = 0;
// Sizes from this one on go in a Zip64 record (minizip's own threshold).
constexpr std::uint64_t Zip64Size = 0xFFFFFFFFu;
// zipWriteInFileInZip takes an unsigned length.
constexpr std::size_t LargestWrite = std::size_t(1) << 30;

// ------------------------------------------------ minizip's file functions

TZipOutput& OutputOf(voidpf opaque)
{
    return *static_cast<TZipOutput*>(opaque);
}

voidpf OpenOutput(voidpf opaque, const void*, int)
{
    return opaque;
}

uLong ReadNothing(voidpf, voidpf, void*, uLong)
{
    return 0;
}

uLong WriteOutput(voidpf opaque, voidpf, const void* buffer, uLong size)
{
    return OutputOf(opaque).Write(buffer, size) ? size : 0;
}

ZPOS64_T TellOutput(voidpf opaque, voidpf)
{
    return OutputOf(opaque).Position();
}

long SeekOutput(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
{
    TZipOutput& output = OutputOf(opaque);
    const std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR   ? output.Position()
                               : origin == ZLIB_FILEFUNC_SEEK_END ? output.End()
                                                                  : 0;
    return output.SeekTo(base + offset) ? 0 : -1;
}

int CloseOutput(voidpf opaque, voidpf)
{
    return OutputOf(opaque).Flush() ? 0 : -1;
}

int OutputError(voidpf opaque, voidpf)
{
    return OutputOf(opaque).Failed() ? 1 : 0;
}

zlib_filefunc64_def FunctionsFor(TZipOutput& output)
{
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenOutput;
    functions.zread_file = ReadNothing;
    functions.zwrite_file = WriteOutput;
    functions.ztell64_file = TellOutput;
    functions.zseek64_file = SeekOutput;
    functions.zclose_file = CloseOutput;
    functions.zerror_file = OutputError;
    functions.opaque = &output;
    return functions;
}

// ------------------------------------------------------------------ names

// Why `name` may not go in a zip, or "" when it may. Unpackers differ: some
// take '\' for a separator, or "C:" for a drive, so those count too.
std::string NameProblem(std::string_view name)
{
    if (name.empty()) return "the name is empty";
    if (name.find('\0') != std::string_view::npos) return "the name holds a zero byte";
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (name[0] == '/' || name[0] == '\\' || drive) return "the name is absolute";
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        if (name.substr(start, end - start) == "..") return "the name leads out of the archive with \"..\"";
        start = end + 1;
    }
    return "";
}

bool IsAscii(std::string_view name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ------------------------------------------------------------------- time

// The local time in MS-DOS form, kept within the years it can hold.
std::uint32_t DosTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local)) return (1u << 21) | (1u << 16);  // 1980-01-01
    const int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    return std::uint32_t(year - 1980) << 25 | std::uint32_t(local.tm_mon + 1) << 21 |
           std::uint32_t(local.tm_mday) << 16 | std::uint32_t(local.tm_hour) << 11 |
           std::uint32_t(local.tm_min) << 5 | std::uint32_t(local.tm_sec / 2);
}

} // namespace

TZipSink::TZipSink(const std::string& zipPath) : FOutput(zipPath), FDosTime(DosTimeNow())
{
    zlib_filefunc64_def functions = FunctionsFor(FOutput);
    FZip = zipOpen2_64(&FOutput, APPEND_STATUS_CREATE, nullptr, &functions);
    if (!FZip) {
        FOutput.Discard();
        Check(ZIP_INTERNALERROR);
    }
}

TZipSink::~TZipSink()
{
    if (!FZip) return;
    // Minizip has no way to give up an archive: it closes it into nothing.
    FOutput.Discard();
    zipClose(FZip, nullptr);
}

void TZipSink::Check(int result)
{
    if (result == ZIP_OK) return;
    FFailure = FOutput.Failed() ? FOutput.Failure()
                                : std::make_exception_ptr(TFileError(
                                      "Unable to write to file \"" + FOutput.Path() +
                                      "\": the zip library failed (error " + std::to_string(result) + ")"));
    std::rethrow_exception(FFailure);
}

void TZipSink::AddFile(const std::string& relativePath, std::span<const std::uint8_t> bytes)
{
    if (FFailure) std::rethrow_exception(FFailure);
    if (!FZip) throw std::logic_error("a file added to a zip after Commit");
    const std::string problem = NameProblem(relativePath);
    if (!problem.empty())
        throw TOperationError("Unable to add \"" + relativePath + "\" to file \"" + FOutput.Path() + "\": " + problem);

    zip_fileinfo info{};
    info.dosDate = FDosTime;
    const uLong flags = IsAscii(relativePath) ? 0 : Utf8NameFlag;
    const int zip64 = bytes.size() >= Zip64Size ? 1 : 0;
    Check(zipOpenNewFileInZip4_64(FZip, relativePath.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Stored, 0, 0,
                                  -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, VersionMadeBy, flags,
                                  zip64));
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t part = std::min(bytes.size() - done, LargestWrite);
        Check(zipWriteInFileInZip(FZip, bytes.data() + done, unsigned(part)));
        done += part;
    }
    Check(zipCloseFileInZip(FZip));
}

std::vector<std::string> TZipSink::Commit()
{
    if (FFailure) std::rethrow_exception(FFailure);
    if (!FZip) throw std::logic_error("a zip committed twice");
    // zipClose frees the archive whatever it returns.
    const int result = zipClose(std::exchange(FZip, nullptr), nullptr);
    if (result != ZIP_OK) FOutput.Discard();
    Check(result);
    FOutput.Commit();
    return {FOutput.Path()};
}

std::unique_ptr<TPyramidSink> CreateZipSink(const std::string& zipPath)
{
    return std::make_unique<TZipSink>(zipPath);
}
