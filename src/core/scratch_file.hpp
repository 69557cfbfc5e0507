#pragma once

#include <functional>
#include <string>

// A file that an operation made for itself under a fresh name (created
// exclusively, so it can never be a file that was there before) and that it
// removes again: the destructor deletes it, on every way out, unless it was
// kept.
class TScratchFile {
public:
    // Gives the file's name for a random token; called again with a new
    // token while the name is taken.
    using TNameFor = std::function<std::string(const std::string& token)>;

    TScratchFile() = default;
    ~TScratchFile();
    TScratchFile(const TScratchFile&) = delete;
    TScratchFile& operator=(const TScratchFile&) = delete;
    TScratchFile(TScratchFile&& other) noexcept;
    TScratchFile& operator=(TScratchFile&& other) noexcept;

    // Creates an empty file. Throws TFileError when it cannot be created.
    static TScratchFile CreateEmpty(const TNameFor& nameFor);
    // Creates a symbolic link to `target` (taken relative to the link's
    // folder when it is no absolute path). Throws TFileError on failure.
    static TScratchFile CreateLink(const std::string& target, const TNameFor& nameFor);

    const std::string& Path() const { return FPath; }
    // Deletes the file now.
    void Remove() noexcept;
    // The file stays (for instance, renamed to its final name).
    void Keep() noexcept { FPath.clear(); }

private:
    explicit TScratchFile(std::string path) : FPath(std::move(path)) {}
    std::string FPath;
};

// Eight random characters from a to z and 0 to 9.
std::string RandomToken();

