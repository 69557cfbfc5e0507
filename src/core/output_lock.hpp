#pragma once

#include <string>

// Serialises the runs that put one output in place: an exclusive flock on
// the hidden file ".NAME.lock" beside `finalPath`, held from the
// constructor (which waits for another run's lock to go) to the
// destructor, which removes the file. A lock file removed by its holder
// while this run waited is noticed and made again, so two runs never hold
// locks on different files of one name. Throws TFileError naming
// `finalPath` when the lock file cannot be made.
class TOutputLock {
public:
    explicit TOutputLock(const std::string& finalPath);
    ~TOutputLock();
    TOutputLock(const TOutputLock&) = delete;
    TOutputLock& operator=(const TOutputLock&) = delete;

private:
    std::string FPath;
    int FFd = -1;
};

// Flushes the folder that holds `path` to the disk, so that a rename made
// in it survives a power cut. The rename is done by then: a failure here
// changes nothing a reader sees, so it is only returned (false).
bool SyncFolderOf(const std::string& path) noexcept;
