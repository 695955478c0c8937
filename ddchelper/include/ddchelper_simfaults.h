/* The syntax of the simulator's fault list (TINTORA_SIM_FAULTS), shared by the library's
 * simulator and the program, which watches the files that switch one simulated display:
 * "write=P,read=P,seed=N,offline=PATH,moved=PATH,offline.N=PATH,moved.N=PATH", items separated
 * by commas, blanks around keys and values ignored, N a display position from 1 to 99. C++ only. */
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ddchelper {

/// One item of the fault list as written; what its value means is the reader's business.
struct SimFaultItem
{
    std::string text;      ///< the item, blanks around it taken off (for problem reports)
    bool hasValue = false; ///< it has an '='
    std::string key;       ///< before the '=', trimmed: "write", "offline.3", ...
    std::string value;     ///< after the '=', trimmed
    std::string base;      ///< "offline" for "offline.3"; empty for a key without a position
    unsigned position = 0; ///< 3 for "offline.3"; 0 for a key without a position

    /// offline.N=PATH or moved.N=PATH with a path: the file that switches display N.
    bool isDisplaySwitch() const
    {
        return hasValue && position != 0 && (base == "offline" || base == "moved") &&
               !value.empty();
    }
};

namespace simfaults_detail {

inline std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// "offline.3" gives offline and 3; false for a key without a position from 1 to 99.
inline bool splitPosition(const std::string& key, std::string& base, unsigned& position)
{
    const auto dot = key.find('.');
    if (dot == std::string::npos)
        return false;
    const std::string digits = key.substr(dot + 1);
    if (digits.empty() || digits.size() > 2 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    base = key.substr(0, dot);
    position = static_cast<unsigned>(std::stoul(digits));
    return true;
}

} // namespace simfaults_detail

/// The items of a fault list in their order; empty items are left out.
inline std::vector<SimFaultItem> simFaultItems(std::string_view text)
{
    using simfaults_detail::trimmed;
    std::vector<SimFaultItem> items;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = trimmed(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (item.empty())
            continue;
        SimFaultItem parsed;
        parsed.text = std::string(item);
        const auto equals = item.find('=');
        parsed.hasValue = equals != std::string_view::npos;
        parsed.key = std::string(trimmed(item.substr(0, equals)));
        if (parsed.hasValue)
            parsed.value = std::string(trimmed(item.substr(equals + 1)));
        if (!simfaults_detail::splitPosition(parsed.key, parsed.base, parsed.position)) {
            parsed.base.clear();
            parsed.position = 0;
        }
        items.push_back(std::move(parsed));
    }
    return items;
}

} // namespace ddchelper
