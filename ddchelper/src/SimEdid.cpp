// EDIDs for simulated displays.
#include "SimEdid.h"

#include "ddchelper_varnell.h"

#include <cctype>
#include <cstdio>

namespace ddchelper {

namespace {

constexpr std::size_t MaxNameLength = 13;

std::uint32_t fnv1a(const std::string& text)
{
    std::uint32_t hash = 2166136261U;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619U;
    }
    return hash;
}

std::string manufacturerFor(const std::string& name)
{
    if (isVarnellName(name))
        return "VRN";
    std::string id;
    for (unsigned char c : name) {
        if (std::isalpha(c) && id.size() < 3)
            id.push_back(static_cast<char>(std::toupper(c)));
    }
    while (id.size() < 3)
        id.push_back('X');
    return id;
}

// Display descriptor with a text: 00 00 00 tag 00, up to 13 bytes ended by 0A and space padding.
void textDescriptor(std::uint8_t* block, std::uint8_t tag, const std::string& text)
{
    block[0] = block[1] = block[2] = 0;
    block[3] = tag;
    block[4] = 0;
    std::size_t i = 0;
    for (; i < text.size() && i < MaxNameLength; ++i)
        block[5 + i] = static_cast<std::uint8_t>(text[i]);
    if (i < MaxNameLength)
        block[5 + i++] = 0x0A;
    for (; i < MaxNameLength; ++i)
        block[5 + i] = 0x20;
}

void setChecksum(std::uint8_t* block)
{
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += block[i];
    block[127] = static_cast<std::uint8_t>((256U - (sum & 0xFFU)) & 0xFFU);
}

} // namespace

SimIdentity simIdentity(const std::string& name, unsigned index)
{
    SimIdentity identity;
    identity.name = name.substr(0, MaxNameLength);
    identity.manufacturer = manufacturerFor(identity.name);
    const std::uint32_t hash = fnv1a(identity.name);
    identity.productCode = static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFU));
    // The low bits carry the position, so two displays of the same name still differ.
    identity.serialNumber = (hash & 0xFFFFF000U) | ((index + 1U) & 0xFFFU);
    char text[16];
    std::snprintf(text, sizeof text, "SN%08X", static_cast<unsigned>(identity.serialNumber));
    identity.serialText = text;
    return identity;
}

EdidBlock buildSimEdid(const SimIdentity& identity)
{
    EdidBlock edid{};
    std::uint8_t* e = edid.data();
    static constexpr std::uint8_t Header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (int i = 0; i < 8; ++i)
        e[i] = Header[i];

    const auto letter = [&](std::size_t i) {
        return static_cast<unsigned>(identity.manufacturer[i] - '@') & 0x1FU;
    };
    const unsigned packed = (letter(0) << 10) | (letter(1) << 5) | letter(2);
    e[8] = static_cast<std::uint8_t>(packed >> 8);
    e[9] = static_cast<std::uint8_t>(packed & 0xFFU);
    e[10] = static_cast<std::uint8_t>(identity.productCode & 0xFFU);
    e[11] = static_cast<std::uint8_t>(identity.productCode >> 8);
    for (int i = 0; i < 4; ++i)
        e[12 + i] = static_cast<std::uint8_t>((identity.serialNumber >> (8 * i)) & 0xFFU);
    e[16] = 12;          // week of manufacture
    e[17] = 2024 - 1990; // year of manufacture
    e[18] = 1;           // EDID 1.4
    e[19] = 4;
    e[20] = 0xA5; // digital input, 8 bits per colour, DisplayPort
    e[21] = 60;   // 60 cm x 34 cm
    e[22] = 34;
    e[23] = 120;  // gamma 2.2
    e[24] = 0x26; // active off, RGB 4:4:4, sRGB default, preferred timing is native
    // sRGB primaries and D65 white point.
    static constexpr std::uint8_t Chromaticity[10] = {0xEE, 0x91, 0xA3, 0x54, 0x4C,
                                                      0x99, 0x26, 0x0F, 0x50, 0x54};
    for (int i = 0; i < 10; ++i)
        e[25 + i] = Chromaticity[i];
    e[35] = 0x21; // 640x480@60, 800x600@60
    e[36] = 0x08; // 1024x768@60
    e[37] = 0x00;
    e[38] = 0xD1; // standard timing 1920x1080@60
    e[39] = 0xC0;
    for (int i = 40; i < 54; ++i)
        e[i] = 0x01;

    // Preferred timing: 2560x1440@60, reduced blanking, 241.5 MHz, 597 x 336 mm.
    static constexpr std::uint8_t Timing[18] = {0x56, 0x5E, 0x00, 0xA0, 0xA0, 0xA0,
                                                0x29, 0x50, 0x30, 0x20, 0x35, 0x00,
                                                0x55, 0x50, 0x21, 0x00, 0x00, 0x1A};
    for (int i = 0; i < 18; ++i)
        e[54 + i] = Timing[i];
    textDescriptor(e + 72, 0xFF, identity.serialText);
    // Range limits: 48-75 Hz, 30-160 kHz, 250 MHz, no timing formula.
    static constexpr std::uint8_t Range[18] = {0x00, 0x00, 0x00, 0xFD, 0x00, 48,
                                               75,   30,   160,  25,   0x01, 0x0A,
                                               0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    for (int i = 0; i < 18; ++i)
        e[90 + i] = Range[i];
    textDescriptor(e + 108, 0xFC, identity.name);
    e[126] = 1; // one extension block
    setChecksum(e);

    // CTA-861 extension, revision 3: one video data block (1080p60 native, 720p60, 480p60).
    std::uint8_t* x = e + 128;
    x[0] = 0x02;
    x[1] = 0x03;
    x[2] = 8; // detailed timings would start here: there are none
    x[3] = 0x00;
    x[4] = 0x43; // video data block, three short descriptors
    x[5] = 0x90;
    x[6] = 0x04;
    x[7] = 0x02;
    setChecksum(x);
    return edid;
}

} // namespace ddchelper
