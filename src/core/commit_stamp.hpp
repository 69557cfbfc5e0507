#pragma once

#include "core/errors.hpp"

#include <ctime>
#include <string>
#include <vector>

// How Tessaran knows, without keeping any record, whether an earlier output
// still holds what it wrote: every output gets a modification time of
// Tessaran's choosing (its stamp) before it takes its name, as archivers
// give an extracted file its archived time. A program that changes the file
// later gives it the time of that change, which differs; so an output whose
// time is not its stamp was changed since Tessaran wrote it. Telling takes
// one stat, never a read.
class TCommitStamp {
public:
    // No stamp: the output keeps the time of its writing.
    TCommitStamp() = default;
    // The modification time of `sourcePath`, for outputs made from one
    // source (a tile, a conversion). Throws TFileError naming the source
    // when it cannot be read. Outputs of an earlier version of the source
    // therefore look changed too.
    static TCommitStamp SourceTime(const std::string& sourcePath);
    // A time whose fraction of a second is Tessaran's mark, for outputs of
    // many sources (a merge) or of many files (a pyramid), where no one
    // source's time says anything: the seconds of the moment it is made, and
    // a fraction that another program's change keeps only by a chance of one
    // in a million (a file system that keeps microseconds keeps the mark).
    static TCommitStamp Mark();

    bool IsSet() const { return FSet; }
    // The time the output is given.
    const timespec& Time() const { return FTime; }
    // Whether an output whose modification time is `time` holds this stamp.
    // A file system that keeps whole seconds only (no fraction at all) keeps
    // a source's time by its seconds; it loses a mark, and the output then
    // looks changed: refusing is the safe side.
    bool HeldBy(const timespec& time) const;

private:
    timespec FTime{};
    bool FSet = false;
    bool FMarkOnly = false;
};

// What lies under an output's name before it is replaced.
enum class TEarlierOutput {
    None,       // nothing: a first write
    Unchanged,  // a file that still holds its stamp
    Changed,    // a file changed since it was written, or written without this stamp
    OtherKind,  // a folder, a link, a device...: left to the commit's own refusal
};

// One lstat of `path`.
TEarlierOutput InspectEarlierOutput(const std::string& path, const TCommitStamp& stamp);

// "3 tiles were edited since they were written" and the like, for `count`
// outputs called `one` / `many` ("tile" / "tiles").
std::string EditedSinceWrittenText(std::size_t count, const std::string& one, const std::string& many);

// The names of `paths` for a message: all of them when there are few, else
// the first few and how many more.
std::string FewNamesText(const std::vector<std::string>& paths);

// A refusal to replace outputs changed since Tessaran wrote them; nothing
// was written. `Paths` names them.
class TChangedOutputsError : public TOperationError {
public:
    TChangedOutputsError(const std::string& text, std::vector<std::string> paths)
        : TOperationError(text), Paths(std::move(paths))
    {
    }

    std::vector<std::string> Paths;
};
