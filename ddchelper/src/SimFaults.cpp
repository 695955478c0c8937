// Failure injection for the simulated displays.
#include "SimFaults.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <sys/stat.h>

namespace ddchelper {

namespace {

// Turns a comma-separated text into fault settings and answers, call by call, whether a simulated
// transfer is to fail. parse() fills the object and seeds its generator last. failWrite() and
// failRead() then draw from that one generator, so adding or reordering calls of either kind
// changes the later outcomes of both. offline() and moved() draw nothing: they look for their
// files at every call, so creating or removing a file takes effect at the next one.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool parseProbability(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtod() sets errno on a range error but does not clear it, so an old value would count as a
    // failure here.
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    // The end check refuses trailing text such as "0.5x". The negated range test also refuses
    // "nan", for which both comparisons are false.
    if (errno != 0 || end != text.c_str() + text.size() || !(parsed >= 0.0 && parsed <= 1.0))
        return false;
    value = parsed;
    return true;
}

bool parseSeed(const std::string& text, std::uint32_t& value)
{
    // strtoull() accepts a minus sign and wraps: "-18446744073709551615" would become 1 and pass
    // the range check below.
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

// "offline.3" gives offline and 3; false for a key without a position from 1 to 99.
bool splitPosition(const std::string& key, std::string& base, unsigned& position)
{
    const auto dot = key.find('.');
    if (dot == std::string::npos)
        return false;
    const std::string digits = key.substr(dot + 1);
    // At most two digits keep std::stoul() from throwing. Refusing a leading zero rules out
    // position 0 and a second spelling such as "03" for 3.
    if (digits.empty() || digits.size() > 2 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    base = key.substr(0, dot);
    position = static_cast<unsigned>(std::stoul(digits));
    return true;
}

} // namespace

SimFaults SimFaults::parse(const std::string& text, std::vector<std::string>* problems)
{
    SimFaults faults;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = trimmed(rest.substr(0, comma));
        // Without a further comma the item was the whole rest, and the empty view ends the loop.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (item.empty())
            continue;
        // Only the first '=' separates, so a path may contain more of them, but not a comma.
        const auto equals = item.find('=');
        const std::string key(trimmed(item.substr(0, equals)));
        const std::string value(equals == std::string_view::npos
                                    ? std::string_view{}
                                    : trimmed(item.substr(equals + 1)));
        bool good = equals != std::string_view::npos;
        std::string base;
        unsigned position = 0;
        // A key such as "write.2" also splits, but its base matches neither name; it falls through
        // to the last branch and is reported.
        if (good && splitPosition(key, base, position) && (base == "offline" || base == "moved")) {
            good = !value.empty();
            if (good)
                (base == "offline" ? faults.m_offlineOne : faults.m_movedOne)[position] = value;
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
            problems->push_back("TINTORA_SIM_FAULTS: ignoring \"" + std::string(item) +
                                "\" (expected write=P, read=P with P in 0..1, seed=N, "
                                "offline=PATH, moved=PATH, offline.N=PATH, moved.N=PATH)");
    }
    // Seeding waits until all items are read, so seed=N works at any place in the text.
    faults.m_random.seed(faults.m_seed);
    return faults;
}

bool SimFaults::draw(double probability)
{
    // One draw per call whatever the probability, so that the outcome of a call depends only
    // on the seed and the calls before it. Taken from the raw generator: the standard
    // distributions may differ between library versions.
    const double sample = static_cast<double>(m_random()) / 4294967296.0;
    // The sample lies in 0 to just below 1, so probability 0 never fails and 1 always does.
    return sample < probability;
}

bool SimFaults::failWrite()
{
    return draw(m_write);
}

bool SimFaults::failRead()
{
    return draw(m_read);
}

namespace {

bool exists(const std::string& path)
{
    struct stat info = {};
    // An empty path means that no file was set and counts as absent.
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

} // namespace

bool SimFaults::offline(unsigned position) const
{
    // find() adds no entry for a position without a file of its own.
    const auto one = m_offlineOne.find(position);
    return exists(m_offlinePath) || (one != m_offlineOne.end() && exists(one->second));
}

bool SimFaults::moved(unsigned position) const
{
    const auto one = m_movedOne.find(position);
    return exists(m_movedPath) || (one != m_movedOne.end() && exists(one->second));
}

} // namespace ddchelper
