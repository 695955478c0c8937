// A display's EDID and the identity texts read from it; the one rule for a Varnell monitor.
#pragma once

#include <string>

namespace tintora {

/// A display's EDID: a zero-filled buffer of fixed length.
class TEDID
{
public:
    explicit TEDID(int length);
    /// A view of length bytes kept elsewhere, which stay theirs (they are not freed with it).
    TEDID(unsigned char* bytes, int length);
    ~TEDID();
    TEDID(const TEDID&) = delete;
    TEDID& operator=(const TEDID&) = delete;

    int Length;
    unsigned char* Buffer;

private:
    bool m_owned = true;
};

std::string EdidManufacturer(const TEDID& edid);
std::string EdidProductCode(const TEDID& edid);
std::string EdidMonitorName(const TEDID& edid);
std::string EdidSerialNumber(const TEDID& edid);

/// A Varnell monitor: its EDID monitor name begins with "Varnell". Only these get the vendor
/// commands and the correction.
bool IsVarnellMonitor(const TEDID& edid);
/// The same for an EDID of 256 bytes.
bool IsVarnellEdid(const unsigned char* edid);

} // namespace tintora
