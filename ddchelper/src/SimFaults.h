// Failure injection for the simulated displays: random transfer failures and an offline switch.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ddchelper {

class SimFaults
{
public:
    /// Reads "write=P,read=P,seed=N,offline=/path,moved=/path"; a bad item is skipped and
    /// reported in problems (one text per item), never fatal.
    static SimFaults parse(const std::string& text, std::vector<std::string>* problems = nullptr);

    /// Draws for one DDCCIWrite / DDCCIRead call: true when it is to fail.
    bool failWrite();
    bool failRead();
    /// True while the offline file exists: every transfer fails.
    bool offline() const;
    /// True while the moved file exists: the displays are plugged into other ports.
    bool moved() const;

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
    std::mt19937 m_random{1};
};

} // namespace ddchelper
