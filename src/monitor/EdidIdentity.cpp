// EDID identity: manufacturer, product code, monitor name and serial number.
#include "EdidIdentity.h"

#include "ddchelper_varnell.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tintora {

namespace {

unsigned char edidByte(const TEDID& edid, int index)
{
    // An index outside the buffer, or a missing buffer, reads as 0, so the callers below need no
    // length checks of their own.
    return (edid.Buffer && index >= 0 && index < edid.Length) ? edid.Buffer[index] : 0;
}

// Drops trailing spaces and control characters, as the identity texts are shown trimmed.
std::string trimRight(std::string text)
{
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
    // trim them as control characters.
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.pop_back();
    return text;
}

// The descriptor area the identity texts are read from: the first 256 bytes, zero past the
// buffer's end.
using DescriptorArea = std::array<std::uint8_t, 256>;

DescriptorArea descriptorArea(const TEDID& edid)
{
    DescriptorArea area{};
    if (edid.Buffer != nullptr)
        std::memcpy(area.data(), edid.Buffer, std::min<std::size_t>(edid.Length, area.size()));
    return area;
}

// The text of the first display descriptor with this tag, untrimmed; false when there is none.
bool descriptorText(const TEDID& edid, unsigned char tag, std::string& text)
{
    const DescriptorArea area = descriptorArea(edid);
    text = ddchelper::edidDescriptorText(area.data(), area.size(), tag);
    // A descriptor whose text is empty counts as absent, which sends EdidSerialNumber to its
    // numeric fallback.
    return !text.empty();
}

} // namespace

// Length is declared before Buffer and so is set first: the allocation uses the clamped value, and
// a negative length gives an empty buffer.
TEDID::TEDID(int length) : Length(length > 0 ? length : 0), Buffer(new unsigned char[Length]()) {}

TEDID::TEDID(unsigned char* bytes, int length)
    : Length(bytes != nullptr && length > 0 ? length : 0), Buffer(bytes), m_owned(false)
{
}

TEDID::~TEDID()
{
    // A view's bytes belong to its maker; only a buffer allocated by the length constructor is
    // freed here.
    if (m_owned)
        delete[] Buffer;
    Buffer = nullptr;
    Length = 0;
}

std::string EdidManufacturer(const TEDID& edid)
{
    const unsigned b8 = edidByte(edid, 8);
    const unsigned b9 = edidByte(edid, 9);
    std::string text;
    // Three five-bit letters, 1 for A, are packed across the two bytes high bits first: 0x04 0x43
    // gives 1, 2, 3, so "ABC".
    text.push_back(static_cast<char>(0x40 + ((b8 >> 2) & 0x1F)));
    text.push_back(static_cast<char>(0x40 + (b8 & 0x03) * 8 + (b9 >> 5)));
    text.push_back(static_cast<char>(0x40 + (b9 & 0x1F)));
    return trimRight(text);
}

std::string EdidProductCode(const TEDID& edid)
{
    static const char digits[] = "0123456789ABCDEF";
    // The low byte comes first: 0x34 0x12 gives "1234".
    const unsigned code = edidByte(edid, 10) + 256u * edidByte(edid, 11);
    std::string text(4, '0');
    for (int i = 3, v = static_cast<int>(code); i >= 0; --i, v >>= 4)
        text[i] = digits[v & 0xF];
    return text;
}

std::string EdidMonitorName(const TEDID& edid)
{
    std::string text;
    if (!descriptorText(edid, ddchelper::MonitorNameTag, text))
        return std::string();
    return trimRight(text);
}

std::string EdidSerialNumber(const TEDID& edid)
{
    std::string text;
    if (descriptorText(edid, ddchelper::SerialNumberTag, text))
        return trimRight(text);
    static const char digits[] = "0123456789ABCDEF";
    std::uint32_t number = 0;
    // Bytes 12 to 15 hold the number low byte first: 78 56 34 12 gives "12345678". Widening before
    // the shift keeps the top byte out of a sign bit.
    for (int i = 0; i < 4; ++i)
        number |= static_cast<std::uint32_t>(edidByte(edid, 12 + i)) << (8 * i);
    text.assign(8, '0');
    for (int i = 7; i >= 0; --i, number >>= 4)
        text[i] = digits[number & 0xF];
    return text;
}

bool IsVarnellMonitor(const TEDID& edid)
{
    // The padded copy lets a shorter EDID be checked at the full 256 bytes without reading past
    // its end.
    const DescriptorArea area = descriptorArea(edid);
    return ddchelper::isVarnellEdid(area.data(), area.size());
}

bool IsVarnellEdid(const unsigned char* edid)
{
    // No length is passed in, so the caller must supply 256 readable bytes.
    return ddchelper::isVarnellEdid(edid, 256);
}

} // namespace tintora
