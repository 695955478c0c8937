// Failure injection for the simulated displays: random transfer failures and an offline switch.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace ddchelper {

class SimFaults
{
public:
    /// Reads "write=P,read=P,seed=N,offline=/path,moved=/path"; "offline.N=/path" and
    /// "moved.N=/path" concern only the N-th display (from 1). A bad item is skipped and
    /// reported in problems (one text per item), never fatal.
    static SimFaults parse(const std::string& text, std::vector<std::string>* problems = nullptr);

    /// Draws for one DDCCIWrite / DDCCIRead call: true when it is to fail.
    bool failWrite();
    bool failRead();
    /// True while the offline file (or the one for this display, position from 1) exists:
    /// every transfer fails.
    bool offline(unsigned position) const;
    /// True while the moved file (or the one for this display) exists: the display is plugged
    /// into another port.
    bool moved(unsigned position) const;

    double writeProbability() const { return m_write; }
    double readProbability() const { return m_read; }
    std::uint32_t seed() const { return m_seed; }
    const std::string& offlinePath() const { return m_offlinePath; }
    const std::string& movedPath() const { return m_movedPath; }

private:
    bool draw(double probability);

    double m_write = 0.0;
    double m_read = 0.0;
    std::uint32_t m_seed = 1;
    std::string m_offlinePath;
    std::string m_movedPath;
    std::map<unsigned, std::string> m_offlineOne; ///< by position, from 1
    std::map<unsigned, std::string> m_movedOne;
    std::mt19937 m_random{1};
};

} // namespace ddchelper
