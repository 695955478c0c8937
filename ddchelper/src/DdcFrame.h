// DDC/CI packet framing: the bytes a host puts on the bus and the checks a reply must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ddchelper {

/// The host's write address on the bus (slave 0x37 shifted left, write bit clear).
inline constexpr std::uint8_t HostWriteAddress = 0x6E;
/// The address a monitor writes its replies to; it starts the reply checksum.
inline constexpr std::uint8_t HostReplyAddress = 0x50;
/// Host source address, first byte of every write.
inline constexpr std::uint8_t HostSourceAddress = 0x51;
/// Monitor source address, first byte of every reply.
inline constexpr std::uint8_t DisplaySourceAddress = 0x6E;
/// DDC/CI carries at most 32 payload bytes in one packet.
inline constexpr std::size_t MaxPayload = 32;
/// Source, length, payload, checksum.
inline constexpr std::size_t MaxPacket = MaxPayload + 3;

/// Frames a message (opcode first) for the bus: 51, 80|n, payload, checksum (XOR from 0x6E).
/// Empty when the message is empty or longer than MaxPayload.
std::vector<std::uint8_t> encodeWrite(const std::uint8_t* message, std::size_t count);

/// Frames a monitor reply the way a monitor would send it: 6E, 80|n, payload, checksum (XOR
/// from 0x50). Empty when the payload is longer than MaxPayload.
std::vector<std::uint8_t> encodeReply(const std::uint8_t* payload, std::size_t count);

enum class ReplyStatus
{
    Ok,
    Truncated,   ///< fewer bytes than the header or the length byte promises
    BadSource,   ///< first byte is not the monitor's address
    BadLength,   ///< length byte without its 0x80 flag, or longer than MaxPayload
    BadChecksum, ///< the last byte does not match
    NullMessage  ///< a valid packet without payload: the monitor has nothing to say
};

struct DecodedReply
{
    ReplyStatus status = ReplyStatus::Truncated;
    /// Bytes of the whole packet (source to checksum) once the length byte is readable, else 0.
    std::size_t packetSize = 0;
};

/// Checks a reply as read from the bus. Bytes past the packet (padding of a longer read) are
/// ignored.
DecodedReply decodeReply(const std::uint8_t* data, std::size_t count);

} // namespace ddchelper
