#include "core/shared_ops.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

int DigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

} // namespace

std::int32_t StrToIntSafe(const std::string& text)
{
    if (text.size() >= 256) return 0;

    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '%') {
        base = 2;
        ++i;
    } else if (i < text.size() && text[i] == '&') {
        base = 8;
        ++i;
    }

    if (i == text.size()) return 0;  // a lone sign or prefix, or nothing at all

    // Decimal: up to 2147483647, or 2147483648 with "-". Other bases: 32 bits.
    const std::uint64_t limit = base == 10 ? (negative ? 2147483648ULL : 2147483647ULL) : 0xFFFFFFFFULL;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= base) return 0;
        value = value * base + digit;
        if (value > limit) return 0;
    }

    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (negative) bits = 0u - bits;  // 32-bit wrap-around
    return static_cast<std::int32_t>(bits);
}

std::int64_t GetFileSizeOf(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    const bool measured = ::fstat(fd, &info) == 0;
    const bool closed = ::close(fd) == 0;
    if (!measured || !closed) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

namespace {

// An unnamed file that collects a child's standard error; closed with the
// object. Without one, the child's standard error goes to /dev/null.
class TErrorSink {
public:
    explicit TErrorSink(bool wanted)
    {
        if (!wanted) return;
        std::error_code error;
        std::string folder = std::filesystem::temp_directory_path(error).string();
        if (error) folder = "/tmp";
        FFd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    }
    ~TErrorSink()
    {
        if (FFd >= 0) ::close(FFd);
    }
    TErrorSink(const TErrorSink&) = delete;
    TErrorSink& operator=(const TErrorSink&) = delete;

    int Fd() const { return FFd; }
    std::string Text() const
    {
        std::string text(64 * 1024, '\0');
        const ssize_t got = FFd >= 0 ? ::pread(FFd, text.data(), text.size(), 0) : 0;
        text.resize(got > 0 ? std::size_t(got) : 0);
        return text;
    }

private:
    int FFd = -1;
};

} // namespace

int ExecAndWait(const std::string& program, const std::vector<std::string>& args,
                const std::function<void()>& processEvents, std::string* errorOutput)
{
    if (errorOutput) errorOutput->clear();
    if (::access(program.c_str(), X_OK) != 0) return 127;

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const TErrorSink errorSink(errorOutput != nullptr);
    if (errorSink.Fd() >= 0)
        posix_spawn_file_actions_adddup2(&actions, errorSink.Fd(), STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t child = 0;
    const int spawnError = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError == EAGAIN || spawnError == ENOMEM)
        throw std::system_error(spawnError, std::generic_category(), "Cannot start " + program);
    if (spawnError != 0) return 127;

    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return 127;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (processEvents) processEvents();
    }

    if (errorOutput) *errorOutput = errorSink.Text();
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}
