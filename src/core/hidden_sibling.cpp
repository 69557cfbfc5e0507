#include "core/hidden_sibling.hpp"

#include "core/file_io.hpp"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough tries that only a folder flooded with such names runs out.
constexpr int NameTries = 100;

constexpr const char* Suffix = ".part";
constexpr std::size_t TokenLength = 8;

// Eight random characters from a to z and 0 to 9.
std::string RandomToken()
{
    static std::mt19937_64 generator{std::random_device{}()};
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
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlink(path.c_str());
            ::close(fd);
        }
    } catch (const std::exception&) {
        // Out of memory for the names: the leftovers wait for another run.
    }
}
