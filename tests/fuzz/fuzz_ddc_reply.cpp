// Fuzzes the check of DDC/CI reply packets as read from the bus, and the framing round trip.
#include "DdcFrame.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace ddchelper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the bytes read, so that any read past them is caught by the address checker.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const DecodedReply reply = decodeReply(bytes.data(), bytes.size());

    if (reply.status == ReplyStatus::Ok || reply.status == ReplyStatus::NullMessage) {
        if (reply.packetSize > size || reply.packetSize != (bytes[1] & 0x7FU) + 3U)
            std::abort();
        // A packet that passed must be exactly what a monitor sending its payload puts out.
        const std::vector<std::uint8_t> framed =
            encodeReply(bytes.data() + 2, reply.packetSize - 3);
        if (framed != std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + reply.packetSize))
            std::abort();
        if ((reply.status == ReplyStatus::NullMessage) != (reply.packetSize == 3))
            std::abort();
    } else if (reply.status == ReplyStatus::Truncated && reply.packetSize != 0 &&
               reply.packetSize <= size) {
        std::abort(); // "too short" said of a packet that was all there
    }

    // Whatever a caller hands in as a message frames to a packet the library's own check of
    // the host side would accept: 51, 80|n, payload, checksum from 0x6E.
    const std::vector<std::uint8_t> packet = encodeWrite(bytes.data(), bytes.size());
    if (size == 0 || size > MaxPayload) {
        if (!packet.empty())
            std::abort();
    } else {
        std::uint8_t sum = HostWriteAddress;
        for (std::size_t i = 0; i + 1 < packet.size(); ++i)
            sum ^= packet[i];
        if (packet.size() != size + 3 || packet[0] != HostSourceAddress ||
            packet[1] != (0x80 | size) || packet.back() != sum)
            std::abort();
    }
    return 0;
}
