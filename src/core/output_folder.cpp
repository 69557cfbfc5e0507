#include "core/output_folder.hpp"

#include "core/hidden_sibling.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Removes a folder and everything in it, as far as it can.
void RemoveTree(const std::string& path) noexcept
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Puts the folder `from` in the place of the existing folder `to` and
// leaves that one under the name `from`, in one step. Returns false with
// errno set.
bool SwapFolders(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system that cannot swap: the old folder steps aside onto an
    // empty folder made for it, and comes back if the new one cannot move.
    std::string aside;
    try {
        aside = MakeHiddenSibling(to, "Unable to save folder",
                                  [](const std::string& name) { return ::mkdir(name.c_str(), 0700) == 0; });
    } catch (const TFileError&) {
        return false;
    }
    if (::rename(to.c_str(), aside.c_str()) != 0 || ::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), to.c_str());
        ::rmdir(aside.c_str());
        errno = error;
        return false;
    }
    RemoveTree(aside);
    return true;
}

} // namespace

TOutputFolder::TOutputFolder(const std::string& path) : FFinal(path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        throw TFileError(FileErrorText("Unable to create folder", path, ENOTDIR));
    RemoveLeftoverSiblings(path);
    FTemporary = MakeHeldHiddenFolder(path, "Unable to create folder", FFd);
}

TOutputFolder::~TOutputFolder()
{
    Discard();
}

TOutputFolder::TOutputFolder(TOutputFolder&& other) noexcept
    : FFinal(std::move(other.FFinal)), FTemporary(std::exchange(other.FTemporary, {})),
      FFd(std::exchange(other.FFd, -1))
{
}

TOutputFolder& TOutputFolder::operator=(TOutputFolder&& other) noexcept
{
    if (this != &other) {
        Discard();
        FFinal = std::move(other.FFinal);
        FTemporary = std::exchange(other.FTemporary, {});
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

void TOutputFolder::Commit()
{
    if (FTemporary.empty()) return;
    const std::string hidden = std::exchange(FTemporary, {});
    struct stat info {};
    int error = 0;
    if (::stat(FFinal.c_str(), &info) != 0) {
        if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, FFinal.c_str(), RENAME_NOREPLACE) != 0 &&
            (errno != EINVAL || ::rename(hidden.c_str(), FFinal.c_str()) != 0))
            error = errno;
    } else if (!S_ISDIR(info.st_mode)) {
        error = ENOTDIR;
    } else if (!SwapFolders(hidden, FFinal)) {
        error = errno;
    }
    // After a swap the hidden name holds the old folder.
    RemoveTree(hidden);
    ::close(std::exchange(FFd, -1));
    if (error != 0) throw TFileError(FileErrorText("Unable to save folder", FFinal, error));
}

void TOutputFolder::Discard() noexcept
{
    if (!FTemporary.empty()) RemoveTree(std::exchange(FTemporary, {}));
    if (FFd >= 0) ::close(std::exchange(FFd, -1));
}
