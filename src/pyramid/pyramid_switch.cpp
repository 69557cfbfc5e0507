#include "pyramid/pyramid_switch.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Deep enough for any pyramid; a deeper folder is not taken for one.
constexpr int MostDepth = 16;

// A path inside a pyramid's folder with its numbers as '#' and a tile's
// suffix as ".tile": "12/3_4.jpg" and "0/0_0.png" have one shape, so a
// pyramid of another size or suffix is recognised too.
std::string Shape(const std::string& path)
{
    std::string shape;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(path[i]))) {
            if (shape.empty() || shape.back() != '#') shape += '#';
        } else {
            shape += path[i];
        }
    }
    for (const char* suffix : {".jpg", ".jpeg", ".png", ".webp"})
        if (shape.ends_with(suffix)) return shape.substr(0, shape.size() - std::strlen(suffix)) + ".tile";
    return shape;
}

// Shapes that a pyramid of any layout holds, so that one of another layout
// under the same name (IIIF after Zoomify, say) is recognised too: Deep
// Zoom, Zoomify and IIIF tiles, and the IIIF and Zoomify descriptions.
bool IsAnyLayoutShape(const std::string& shape)
{
    if (shape == "#/#_#.tile" || shape == "TileGroup#/#-#-#.tile" || shape == "info.json" ||
        shape == "ImageProperties.xml")
        return true;
    return shape.ends_with("/default.tile") && std::count(shape.begin(), shape.end(), '/') == 3;
}

std::string FirstLine(int fd)
{
    char text[4096];
    ssize_t got;
    while ((got = ::read(fd, text, sizeof text)) < 0 && errno == EINTR) {}
    if (got <= 0) return "";
    const std::string start(text, std::size_t(got));
    return start.substr(0, start.find('\n'));
}

// Whether everything in the folder open as `fd` has a shape of `shapes`:
// files only (no link, no device), in folders.
bool HoldsOnly(int fd, const std::string& prefix, const std::set<std::string>& shapes, int depth)
{
    if (depth > MostDepth) return false;
    const int listed = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), &::closedir);
    if (!dir) {
        ::close(listed);
        return false;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISREG(info.st_mode)) {
            const std::string shape = Shape(prefix + name);
            if (!shapes.contains(shape) && !IsAnyLayoutShape(shape)) return false;
        } else if (S_ISDIR(info.st_mode)) {
            const int inner = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0) return false;
            const bool fits = HoldsOnly(inner, prefix + name + "/", shapes, depth + 1);
            ::close(inner);
            if (!fits) return false;
        } else {
            return false;
        }
    }
    return true;
}


} // namespace

bool IsEarlierPyramidEntry(const std::string& path, const std::string& entry, const TPyramidEntries& shapes)
{
    struct stat info {};
    if (const auto file = shapes.FileFirstLines.find(entry); file != shapes.FileFirstLines.end()) {
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        const bool same = FirstLine(fd) == file->second;
        ::close(fd);
        return same;
    }
    const auto folder = shapes.FolderShapes.find(entry);
    if (folder == shapes.FolderShapes.end()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool fits = HoldsOnly(fd, "", folder->second, 0);
    ::close(fd);
    return fits;
}

void TPyramidEntries::Add(const std::string& relativePath, const std::string& firstLine)
{
    const std::size_t slash = relativePath.find('/');
    if (slash == std::string::npos)
        FileFirstLines[relativePath] = firstLine;
    else
        FolderShapes[relativePath.substr(0, slash)].insert(Shape(relativePath.substr(slash + 1)));
}

std::string RefusedEntry(const std::string& folder, const std::vector<std::string>& entries,
                         const TPyramidEntries& shapes)
{
    for (const std::string& entry : entries) {
        const std::string path = folder + entry;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) continue;
        if (!IsEarlierPyramidEntry(path, entry, shapes)) return path;
    }
    return "";
}
