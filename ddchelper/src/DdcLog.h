// The DDC/CI log: one line per call that reaches a display, bounded in size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ddchelper {

class DdcLog
{
public:
    static constexpr std::size_t DefaultLimit = 4U * 1024U * 1024U;

    DdcLog() = default;
    ~DdcLog();
    DdcLog(const DdcLog&) = delete;
    DdcLog& operator=(const DdcLog&) = delete;

    /// Starts the log afresh at path; when that cannot be opened, at the fallback path.
    /// Returns false when neither could be opened (the log is then off).
    bool start(const std::string& path);
    void stop();
    bool isOn() const { return !m_path.empty(); }
    /// The file the log is being written to (empty when off).
    const std::string& path() const { return m_path; }

    /// Appends one line: kind is ENUM, EDID, WRITE or READ.
    void line(const char* kind, std::uint32_t handle, int result, const std::uint8_t* bytes,
              std::size_t count);

    /// Appends one NOTE line: the same head, then a remark in words.
    void note(std::uint32_t handle, int result, const std::string& text);

    /// Size past which the file is moved aside and started again.
    void setLimit(std::size_t bytes) { m_limit = bytes == 0 ? DefaultLimit : bytes; }

    /// The bounds a log limit may take: below the least a line does not fit, above the most the
    /// log would fill a disk before it rotates.
    static constexpr std::size_t MinLimit = 1024;
    static constexpr std::size_t MaxLimit = std::size_t{1} << 30;
    /// A bound given as text (TINTORA_DDC_LOG_LIMIT): decimal digits only, no sign, from
    /// MinLimit to MaxLimit. False, with bytes untouched, for anything else.
    static bool parseLimit(const char* text, std::size_t& bytes);
    /// $XDG_STATE_HOME/tintora/IIC_Log.txt (default ~/.local/state); empty without a home.
    static std::string fallbackPath();
    /// IIC_Log.txt gives IIC_Log.old.txt: ".old" goes before the extension.
    static std::string rotatedPath(const std::string& path);

private:
    bool openTruncated(const std::string& path);
    void rotate();
    std::string head(const char* kind, std::uint32_t handle, int result) const;
    void append(const std::string& text);

    int m_fd = -1;
    std::string m_path;
    std::size_t m_size = 0;
    std::size_t m_limit = DefaultLimit;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace ddchelper
