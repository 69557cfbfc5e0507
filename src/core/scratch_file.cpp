/*
 * Creates empty files and symbolic links under fresh random names and deletes them when their
 * owner goes. Both factories hand a creating call to one retry loop, and the path that succeeded
 * becomes the object's whole state: while it is non-empty there is something to delete.
 */
#include "core/scratch_file.hpp"

#include "core/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <utility>

namespace {

// Enough tries that only a folder flooded with such names runs out.
constexpr int NameTries = 100;

// Tries fresh names until `make` creates one; make fails with EEXIST when
// the name is taken.
template <class TMake>
std::string MakeExclusive(const TScratchFile::TNameFor& nameFor, const char* what, TMake make)
{
    std::string path;
    // Starting at EEXIST admits the first try; afterwards any other error ends the loop at once,
    // since a new name would not cure it.
    int error = EEXIST;
    for (int attempt = 0; attempt < NameTries && error == EEXIST; ++attempt) {
        path = nameFor(RandomToken());
        if (make(path)) return path;
        error = errno;
    }
    throw TFileError(FileErrorText(what, path, error));
}

} // namespace

std::string RandomToken()
{
    static std::mt19937_64 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<int> pick(0, 35);
    std::string token(8, ' ');
    for (char& c : token) c = letters[pick(generator)];
    return token;
}

TScratchFile TScratchFile::CreateEmpty(const TNameFor& nameFor)
{
    return TScratchFile(MakeExclusive(nameFor, "Unable to create file", [](const std::string& path) {
        // O_EXCL refuses a name that exists, even as a link, so the later unlink concerns a file
        // made here.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }));
}

TScratchFile TScratchFile::CreateLink(const std::string& target, const TNameFor& nameFor)
{
    return TScratchFile(MakeExclusive(nameFor, "Unable to create link", [&](const std::string& path) {
        return ::symlink(target.c_str(), path.c_str()) == 0;
    }));
}

TScratchFile::~TScratchFile()
{
    Remove();
}

TScratchFile::TScratchFile(TScratchFile&& other) noexcept : FPath(std::exchange(other.FPath, {}))
{
}

TScratchFile& TScratchFile::operator=(TScratchFile&& other) noexcept
{
    if (this != &other) {
        // The file held so far goes first, as overwriting its path would leave it undeleted.
        Remove();
        FPath = std::exchange(other.FPath, {});
    }
    return *this;
}

void TScratchFile::Remove() noexcept
{
    if (FPath.empty()) return;
    ::unlink(FPath.c_str());
    FPath.clear();
}

