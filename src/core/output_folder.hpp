#pragma once

#include "core/file_io.hpp"

#include <string>

// A folder written under a hidden name beside its final one (a web pyramid
// of many files) and put in place by Commit() in one rename. Until then a
// folder of the final name stays as it was; the destructor removes only the
// hidden folder with everything in it. The hidden folder is locked until
// then, as TOutputFile's hidden file is (see MakeHeldHiddenSibling).
class TOutputFolder {
public:
    // Throws TFileError naming `path` when the hidden folder cannot be made,
    // or when `path` is something other than a folder the user may replace.
    explicit TOutputFolder(const std::string& path);
    ~TOutputFolder();
    TOutputFolder(const TOutputFolder&) = delete;
    TOutputFolder& operator=(const TOutputFolder&) = delete;
    TOutputFolder(TOutputFolder&& other) noexcept;
    TOutputFolder& operator=(TOutputFolder&& other) noexcept;

    // Gives the folder its final name. A folder of that name is swapped
    // with it in one step and then removed. Throws TFileError naming the
    // final name when that fails; the hidden folder is then removed.
    void Commit();
    // Removes the hidden folder and everything in it now.
    void Discard() noexcept;

    bool IsOpen() const { return !FTemporary.empty(); }
    // The hidden folder to write into.
    const std::string& Path() const { return FTemporary; }
    // The final name, for messages.
    const std::string& FinalPath() const { return FFinal; }

private:
    std::string FFinal;
    std::string FTemporary;
    int FFd = -1;  // the hidden folder, locked
};
