// Real monitors through Linux i2c-dev: the DDC buses of the DRM connectors, EDID and DDC/CI.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Backend.h"
#include "I2cIo.h"

namespace ddchelper {

class I2cBackend : public Backend
{
public:
    /// Where sysfs and the device nodes are; tests point them at a temporary folder.
    struct Roots
    {
        std::string sys = "/sys";
        std::string dev = "/dev";
    };

    static constexpr unsigned DdcCiAddress = 0x37;
    static constexpr unsigned EdidAddress = 0x50;

    I2cBackend(std::unique_ptr<I2cIo> io, Roots roots);
    I2cBackend();

    std::vector<std::uint32_t> enumerate() override;
    bool knows(std::uint32_t handle) const override;
    int readEdid(std::uint32_t handle, EdidBlock& edid) override;
    int write(std::uint32_t handle, const std::uint8_t* message, std::size_t count) override;
    int read(std::uint32_t handle, std::uint8_t* buffer, std::size_t room,
             std::size_t& delivered) override;
    int installDriver() override;

    static std::uint32_t handleForBus(unsigned bus);
    /// The bus number in "i2c-N", or nothing.
    static std::optional<unsigned> busFromName(const std::string& name);

private:
    struct Display
    {
        std::uint32_t handle = 0;
        unsigned bus = 0;
        std::string connector; ///< sysfs folder of the DRM connector
    };

    class Session;

    const Display* find(std::uint32_t handle) const;
    std::string devicePath(unsigned bus) const;
    std::optional<unsigned> connectorBus(const std::string& connector) const;
    bool edidFromSysfs(const std::string& connector, EdidBlock& edid) const;
    bool edidFromBus(unsigned bus, EdidBlock& edid);
    bool driverPresent() const;

    std::unique_ptr<I2cIo> m_io;
    Roots m_roots;
    std::vector<Display> m_displays;
};

} // namespace ddchelper
