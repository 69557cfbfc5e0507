#include "core/commit_stamp.hpp"

#include "core/file_io.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace {

// Tessaran's mark in the fraction of a second: whole microseconds, so a
// file system that keeps microseconds keeps it; not 0, which every copy to
// and from a file system of whole seconds gives.
constexpr long MarkNanoseconds = 271828000;

// Names listed in full up to this many.
constexpr std::size_t NamesShown = 5;

} // namespace

TCommitStamp TCommitStamp::SourceTime(const std::string& sourcePath)
{
    struct stat info {};
    if (::stat(sourcePath.c_str(), &info) != 0)
        throw TFileError(FileErrorText("Unable to open file", sourcePath, errno));
    TCommitStamp stamp;
    stamp.FTime = info.st_mtim;
    stamp.FSet = true;
    return stamp;
}

TCommitStamp TCommitStamp::Mark()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    TCommitStamp stamp;
    stamp.FTime = {now.tv_sec, MarkNanoseconds};
    stamp.FSet = true;
    stamp.FMarkOnly = true;
    return stamp;
}

bool TCommitStamp::HeldBy(const timespec& time) const
{
    if (!FSet) return false;
    if (FMarkOnly) return time.tv_nsec == MarkNanoseconds;
    return time.tv_sec == FTime.tv_sec && (time.tv_nsec == FTime.tv_nsec || time.tv_nsec == 0);
}

TEarlierOutput InspectEarlierOutput(const std::string& path, const TCommitStamp& stamp)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? TEarlierOutput::None : TEarlierOutput::OtherKind;
    if (!S_ISREG(info.st_mode)) return TEarlierOutput::OtherKind;
    return stamp.HeldBy(info.st_mtim) ? TEarlierOutput::Unchanged : TEarlierOutput::Changed;
}

std::string EditedSinceWrittenText(std::size_t count, const std::string& one, const std::string& many)
{
    return count == 1 ? "1 " + one + " was edited since it was written"
                      : std::to_string(count) + " " + many + " were edited since they were written";
}

std::string FewNamesText(const std::vector<std::string>& paths)
{
    std::string text;
    for (std::size_t n = 0; n < paths.size() && n < NamesShown; ++n)
        text += (n == 0 ? "\"" : ", \"") + paths[n] + "\"";
    if (paths.size() > NamesShown) text += " and " + std::to_string(paths.size() - NamesShown) + " more";
    return text;
}
