// Fuzzes the identity texts built from a display's EDID (manufacturer, product, name, serial).
#include "MonitorLink.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tintora;

namespace {

bool allOf(const std::string& text, bool (*ok)(char))
{
    for (char c : text)
        if (!ok(c))
            return false;
    return true;
}

bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Identity texts are shown trimmed: nothing at or below a space at their end.
bool trimmed(const std::string& text)
{
    return text.empty() || static_cast<unsigned char>(text.back()) > 32;
}

void check(const TEDID& edid)
{
    const std::string manufacturer = EdidManufacturer(edid);
    const std::string product = EdidProductCode(edid);
    const std::string name = EdidMonitorName(edid);
    const std::string serial = EdidSerialNumber(edid);

    // Three letters of 0x40 + five bits each; '@' (a zero code) may be trimmed from none.
    if (manufacturer.size() > 3 || !trimmed(manufacturer) ||
        !allOf(manufacturer, [](char c) { return c >= 0x40 && c <= 0x5F; }))
        std::abort();
    if (product.size() != 4 || !allOf(product, isUpperHex))
        std::abort();
    // A descriptor holds at most 13 characters of text.
    if (name.size() > 13 || !trimmed(name) || serial.size() > 13 || !trimmed(serial))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The program's own buffer: 256 bytes, zero past what the display delivered.
    TEDID full(256);
    std::memcpy(full.Buffer, data, size < 256 ? size : 256);
    check(full);

    // A buffer of exactly the input's length: nothing may be read past its end.
    TEDID exact(static_cast<int>(size < 512 ? size : 512));
    if (exact.Length > 0)
        std::memcpy(exact.Buffer, data, static_cast<std::size_t>(exact.Length));
    check(exact);
    return 0;
}
