#include "core/hidden_sibling.hpp"

#include "core/file_io.hpp"

#include <cerrno>
#include <climits>
#include <random>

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
