// The DDC/CI log: one line per call that reaches a display, bounded in size.
#include "DdcLog.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ddchelper {

namespace {

// Makes every missing folder of path with mode 0700, whatever the umask: a log folder that its
// group could write would be refused as a private place later.
void makePrivateFolders(const std::filesystem::path& path)
{
    std::filesystem::path sofar;
    for (const std::filesystem::path& part : path) {
        sofar /= part;
        if (::mkdir(sofar.c_str(), 0700) == 0)
            ::chmod(sofar.c_str(), 0700);
    }
}

} // namespace

DdcLog::~DdcLog()
{
    stop();
}

bool DdcLog::openTruncated(const std::string& path)
{
    if (path.empty())
        return false;
    // O_NONBLOCK: opening a FIFO without a reader fails at once instead of hanging the caller.
    // O_APPEND: the program and tintora-ddc share the file, and either may start it afresh while
    // the other writes; every line lands at the end whoever truncated it, never at a stale
    // offset behind a run of NUL bytes. O_NOFOLLOW: a symbolic link planted at the log's place
    // is not written through (the fallback folder is used instead). 0600: the log shows the
    // sensor's readings, which are nobody else's business.
    const int fd =
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // A pipe whose reader goes away would raise SIGPIPE in the host program: files and
    // character devices (/dev/null) only.
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        ::close(fd);
        return false;
    }
    // A log an earlier version left readable by others.
    if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    m_fd = fd;
    m_path = path;
    m_size = 0;
    return true;
}

bool DdcLog::start(const std::string& path)
{
    stop();
    m_start = std::chrono::steady_clock::now();
    if (openTruncated(path))
        return true;
    const std::string fallback = fallbackPath();
    if (fallback.empty() || fallback == path)
        return false;
    makePrivateFolders(std::filesystem::path(fallback).parent_path());
    return openTruncated(fallback);
}

void DdcLog::stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
    m_size = 0;
}

bool DdcLog::parseLimit(const char* text, std::size_t& bytes)
{
    if (text == nullptr || *text == '\0')
        return false;
    std::size_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        const auto digit = static_cast<std::size_t>(*c - '0');
        if (value > (SIZE_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    if (value < MinLimit || value > MaxLimit)
        return false;
    bytes = value;
    return true;
}

std::string DdcLog::fallbackPath()
{
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else {
        std::string home;
        if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0')
            home = env;
        else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir)
            home = entry->pw_dir;
        if (home.empty())
            return {};
        state = home + "/.local/state";
    }
    return state + "/tintora/IIC_Log.txt";
}

std::string DdcLog::rotatedPath(const std::string& path)
{
    const std::filesystem::path file(path);
    std::string name = file.stem().string() + ".old" + file.extension().string();
    return (file.parent_path() / name).string();
}

void DdcLog::rotate()
{
    const std::string path = m_path;
    ::close(m_fd);
    m_fd = -1;
    // A failed rename still restarts the file: the log stays bounded either way. When the file
    // cannot be opened again, the path is kept and the next line tries once more.
    std::rename(path.c_str(), rotatedPath(path).c_str());
    openTruncated(path);
}

std::string DdcLog::head(const char* kind, std::uint32_t handle, int result) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - m_start)
                             .count();
    char text[96];
    const int length = std::snprintf(
        text, sizeof text,
        "T+%lld.%03lld %s h=0x%08X rc=%d : ", static_cast<long long>(elapsed / 1000),
        static_cast<long long>(elapsed % 1000), kind, static_cast<unsigned>(handle), result);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

void DdcLog::line(const char* kind, std::uint32_t handle, int result, const std::uint8_t* bytes,
                  std::size_t count)
{
    if (m_fd < 0 && (m_path.empty() || !openTruncated(m_path)))
        return;
    std::string text = head(kind, handle, result);
    static constexpr char Hex[] = "0123456789ABCDEF";
    text.reserve(text.size() + count * 3 + 1);
    for (std::size_t i = 0; bytes != nullptr && i < count; ++i) {
        if (i > 0)
            text.push_back(' ');
        text.push_back(Hex[bytes[i] >> 4]);
        text.push_back(Hex[bytes[i] & 0x0F]);
    }
    text.push_back('\n');
    append(text);
}

void DdcLog::note(std::uint32_t handle, int result, const std::string& remark)
{
    if (m_fd < 0 && (m_path.empty() || !openTruncated(m_path)))
        return;
    std::string text = head("NOTE", handle, result);
    // One line whatever the remark holds.
    for (char c : remark)
        text.push_back(c == '\n' || c == '\r' ? ' ' : c);
    text.push_back('\n');
    append(text);
}

void DdcLog::append(const std::string& text)
{
    // The file's own size, not a count of our lines: another process may share the file.
    struct stat info = {};
    if (::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode))
        m_size = static_cast<std::size_t>(info.st_size);
    if (m_size > 0 && m_size + text.size() > m_limit) {
        rotate();
        if (m_fd < 0)
            return;
    }
    // One write per line, no user-space buffer: readers tailing the file see whole lines at once.
    // A short or failed write (full disk) loses this line only; the next one tries again.
    const ssize_t written = ::write(m_fd, text.data(), text.size());
    if (written == static_cast<ssize_t>(text.size())) {
        m_size += text.size();
    } else if (written > 0) {
        // Take back the piece of the line that made it, so that the next line does not start
        // in its middle.
        if (::ftruncate(m_fd, static_cast<off_t>(m_size)) != 0)
            m_size += static_cast<std::size_t>(written);
    }
}

} // namespace ddchelper
