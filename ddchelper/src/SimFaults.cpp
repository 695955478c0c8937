// Failure injection for the simulated displays.
#include "SimFaults.h"

#include "ddchelper_simfaults.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>

namespace ddchelper {

namespace {

// Accepts the text only as a whole, and leaves value untouched on failure, so a bad item keeps the
// default or what an earlier good item set.
bool parseProbability(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    // The range test is negated so that "nan", which strtod accepts, fails too: each comparison
    // with NaN is false. The end check turns down "0.5x".
    if (errno != 0 || end != text.c_str() + text.size() || !(parsed >= 0.0 && parsed <= 1.0))
        return false;
    value = parsed;
    return true;
}

bool parseSeed(const std::string& text, std::uint32_t& value)
{
    // strtoull takes a minus sign and wraps the result, so -18446744073709551615 would otherwise
    // pass as seed 1.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || parsed > 0xFFFFFFFFULL)
        return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

} // namespace

// Items apply in order and a later good one replaces an earlier one: "write=0.1,write=0.3" gives
// 0.3, while "write=0.1,write=2" keeps 0.1 and reports the second.
SimFaults SimFaults::parse(const std::string& text, std::vector<std::string>* problems)
{
    SimFaults faults;
    for (const SimFaultItem& item : simFaultItems(text)) {
        const std::string& key = item.key;
        const std::string& value = item.value;
        bool good = item.hasValue;
        if (good && item.position != 0 && (item.base == "offline" || item.base == "moved")) {
            good = !value.empty();
            if (good)
                (item.base == "offline" ? faults.m_offlineOne
                                        : faults.m_movedOne)[item.position] = value;
        } else if (good && key == "write")
            good = parseProbability(value, faults.m_write);
        else if (good && key == "read")
            good = parseProbability(value, faults.m_read);
        else if (good && key == "seed")
            good = parseSeed(value, faults.m_seed);
        else if (good && key == "offline") {
            good = !value.empty();
            if (good)
                faults.m_offlinePath = value;
        } else if (good && key == "moved") {
            good = !value.empty();
            if (good)
                faults.m_movedPath = value;
        } else
            good = false;
        if (!good && problems != nullptr)
            problems->push_back("TINTORA_SIM_FAULTS: ignoring \"" + item.text +
                                "\" (expected write=P, read=P with P in 0..1, seed=N, "
                                "offline=PATH, moved=PATH, offline.N=PATH, moved.N=PATH)");
    }
    // Seeded after the loop, so seed=N counts wherever it stands in the list.
    faults.m_random.seed(faults.m_seed);
    return faults;
}

bool SimFaults::draw(double probability)
{
    // One draw per call whatever the probability, so that the outcome of a call depends only
    // on the seed and the calls before it. Taken from the raw generator: the standard
    // distributions may differ between library versions.
    const double sample = static_cast<double>(m_random()) / 4294967296.0;
    // The sample lies in 0 up to but not including 1, so with the strict comparison 0 never fails
    // and 1 always does; 0.25 fails for raw values below 1073741824.
    return sample < probability;
}

// Shares one generator with failRead(), so an extra read shifts the outcome of later writes.
bool SimFaults::failWrite()
{
    return draw(m_write);
}

bool SimFaults::failRead()
{
    return draw(m_read);
}

namespace {

// An empty path means the switch is unset. A directory counts as existing; a stat error of
// whatever kind counts as absent.
bool exists(const std::string& path)
{
    struct stat info = {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

} // namespace

// Looks at the file system on every call, so creating or deleting the file takes effect at the
// next one.
bool SimFaults::offline(unsigned position) const
{
    const auto one = m_offlineOne.find(position);
    return exists(m_offlinePath) || (one != m_offlineOne.end() && exists(one->second));
}

bool SimFaults::moved(unsigned position) const
{
    const auto one = m_movedOne.find(position);
    return exists(m_movedPath) || (one != m_movedOne.end() && exists(one->second));
}

} // namespace ddchelper
