#include "core/hidden_sibling.hpp"

#include "core/commit_switch.hpp"
#include "core/file_io.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Enough tries that only a folder flooded with such names runs out.
constexpr int NameTries = 100;

constexpr const char* Suffix = ".part";
constexpr std::size_t TokenLength = 8;

// Eight random characters from a to z and 0 to 9.
std::string RandomToken()
{
    // One generator a thread: replacements are committed on several.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<int> pick(0, 35);
    std::string token(TokenLength, ' ');
    for (char& c : token) c = letters[pick(generator)];
    return token;
}

std::string HiddenName(const std::string& finalPath, const std::string& token)
{
    const std::string folder = FolderOf(finalPath);
    std::string name = finalPath.substr(folder.size());
    // A final name near the system's limit still gets a hidden one: its
    // start is enough to tell whose it is.
    const std::size_t room = NAME_MAX - 2 - TokenLength - std::char_traits<char>::length(Suffix);
    if (name.size() > room) name.resize(room);
    return folder + "." + name + "." + token + Suffix;
}

// The hidden ".part" names in `folder` when this process first wrote there:
// leftovers of earlier runs are among them, so a tiling of thousands of tiles
// reads its folder once, not once per tile.
const std::vector<std::string>& HiddenPartsIn(const std::string& folder)
{
    static std::mutex guard;
    static std::map<std::string, std::vector<std::string>> seen;
    const std::lock_guard lock(guard);
    const auto [at, isNew] = seen.try_emplace(folder);
    if (!isNew) return at->second;
    if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.starts_with(".") && name.ends_with(Suffix)) at->second.push_back(name);
        }
        ::closedir(dir);
    }
    return at->second;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Deep enough for any pyramid; a deeper leftover keeps what lies below.
constexpr int MostDepth = 64;

// Removes what is in the folder open as `folder` (on `device`), as far as
// it can. Everything goes through descriptors: a name is looked at without
// following it, a link or a file is unlinked, and a folder is entered only
// when the one opened (O_NOFOLLOW) is the one looked at, on the same device.
void RemoveInside(int folder, dev_t device, int depth) noexcept
{
    // A descriptor of its own for the listing: fdopendir takes it.
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), &::closedir);
    if (!dir) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat seen {};
        if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(seen.st_mode)) {
            ::unlinkat(folder, name, 0);
            continue;
        }
        if (depth >= MostDepth || seen.st_dev != device) continue;
        const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) continue;
        struct stat opened {};
        const bool same = ::fstat(inner, &opened) == 0 && SameFile(opened, seen);
        if (same) RemoveInside(inner, device, depth + 1);
        ::close(inner);
        // Only an empty folder goes: one that replaced it meanwhile stays.
        if (same) ::unlinkat(folder, name, AT_REMOVEDIR);
    }
}

} // namespace

std::string MakeHiddenSibling(const std::string& finalPath, const char* what,
                              const std::function<bool(const std::string& path)>& make)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < NameTries && error == EEXIST; ++attempt) {
        const std::string path = HiddenName(finalPath, RandomToken());
        if (make(path)) return path;
        error = errno;
    }
    throw TFileError(FileErrorText(what, finalPath, error));
}

std::string MakeHeldHiddenSibling(const std::string& finalPath, const char* what,
                                  const std::function<int(const std::string& path)>& make, int& fd)
{
    fd = -1;
    return MakeHiddenSibling(finalPath, what, [&](const std::string& path) {
        fd = make(path);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_EX) != 0) return true;
        // Still under its name once locked: not taken for a leftover and
        // removed by another run between its making and the lock.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && SameFile(held, named)) return true;
        ::close(std::exchange(fd, -1));
        errno = EEXIST;
        return false;
    });
}

std::string MakeHeldHiddenFolder(const std::string& finalPath, const char* what, int& fd)
{
    const auto make = [](const std::string& path) {
        if (::mkdir(path.c_str(), 0777) != 0) return -1;
        const int made = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made < 0) {
            const int error = errno;
            ::rmdir(path.c_str());
            errno = error;
        }
        return made;
    };
    return MakeHeldHiddenSibling(finalPath, what, make, fd);
}

void RemoveHiddenFolder(const std::string& path, int fd) noexcept
{
    struct stat info {}, named {};
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return;
    RemoveInside(fd, info.st_dev, 0);
    if (::lstat(path.c_str(), &named) == 0 && SameFile(named, info)) ::rmdir(path.c_str());
}

void RemoveLeftoverSiblings(const std::string& finalPath) noexcept
{
    const std::string folder = FolderOf(finalPath);
    // ".NAME." of HiddenName, then the token and the suffix.
    const std::string shape = HiddenName(finalPath, "").substr(folder.size());
    const std::string start = shape.substr(0, shape.size() - std::char_traits<char>::length(Suffix));
    const auto isLeftover = [&](const std::string& name) {
        if (name.size() != shape.size() + TokenLength || name.compare(0, start.size(), start) != 0 ||
            !name.ends_with(Suffix))
            return false;
        for (std::size_t i = start.size(); i < start.size() + TokenLength; ++i)
            if (!((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= '0' && name[i] <= '9'))) return false;
        return true;
    };

    try {
        for (const std::string& name : HiddenPartsIn(folder)) {
            if (!isLeftover(name)) continue;
            const std::string path = folder + name;
            // Nothing else is opened: opening a device may act on it.
            struct stat named {};
            if (::lstat(path.c_str(), &named) != 0 || !(S_ISREG(named.st_mode) || S_ISDIR(named.st_mode))) continue;
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            // No running writer holds it once the lock is ours: the killed
            // one's went with it.
            struct stat info {};
            if (::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                if (S_ISREG(info.st_mode)) {
                    ::unlink(path.c_str());
                } else {
                    CompleteRecordedSwitch(fd, folder);
                    RemoveHiddenFolder(path, fd);
                }
            }
            ::close(fd);
        }
    } catch (const std::exception&) {
        // Out of memory for the names: the leftovers wait for another run.
    }
}
