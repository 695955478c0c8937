// DDC/CI packet framing and reply checks.
#include "DdcFrame.h"

namespace ddchelper {

namespace {

// Builds source, length, payload and checksum. The checksum is the XOR of the seed, an address
// byte that is not in the packet, and each byte before it. For encodeWrite of the single byte 01
// the packet starts 51 81 01, and 6E^51^81^01 gives BF as the last byte. Callers must keep count
// within MaxPayload, or it would run into the 0x80 flag.
std::vector<std::uint8_t> frame(std::uint8_t source, std::uint8_t checksumSeed,
                                const std::uint8_t* payload, std::size_t count)
{
    std::vector<std::uint8_t> packet;
    packet.reserve(count + 3);
    packet.push_back(source);
    packet.push_back(static_cast<std::uint8_t>(0x80U | count));
    packet.insert(packet.end(), payload, payload + count);
    std::uint8_t checksum = checksumSeed;
    for (std::uint8_t byte : packet)
        checksum ^= byte;
    packet.push_back(checksum);
    return packet;
}

} // namespace

std::vector<std::uint8_t> encodeWrite(const std::uint8_t* message, std::size_t count)
{
    if (message == nullptr || count == 0 || count > MaxPayload)
        return {};
    return frame(HostSourceAddress, HostWriteAddress, message, count);
}

std::vector<std::uint8_t> encodeReply(const std::uint8_t* payload, std::size_t count)
{
    // A null payload is accepted with count 0 and gives 6E 80 BE, which decodeReply reports as
    // NullMessage.
    if ((payload == nullptr && count > 0) || count > MaxPayload)
        return {};
    return frame(DisplaySourceAddress, HostReplyAddress, payload, count);
}

DecodedReply decodeReply(const std::uint8_t* data, std::size_t count)
{
    DecodedReply result;
    if (data == nullptr || count < 2)
        return result;
    if (data[0] != DisplaySourceAddress) {
        result.status = ReplyStatus::BadSource;
        return result;
    }
    if ((data[1] & 0x80U) == 0) {
        result.status = ReplyStatus::BadLength;
        return result;
    }
    const std::size_t payload = data[1] & 0x7FU;
    if (payload > MaxPayload) {
        result.status = ReplyStatus::BadLength;
        return result;
    }
    // Set before the truncation check, so that a caller given Truncated can see how many bytes the
    // packet needs.
    result.packetSize = payload + 3;
    if (count < result.packetSize) {
        result.status = ReplyStatus::Truncated;
        return result;
    }
    std::uint8_t checksum = HostReplyAddress;
    // Covers source, length and payload; the checksum itself sits at index payload + 2.
    for (std::size_t i = 0; i < payload + 2; ++i)
        checksum ^= data[i];
    if (checksum != data[payload + 2])
        result.status = ReplyStatus::BadChecksum;
    else if (payload == 0)
        result.status = ReplyStatus::NullMessage;
    else
        result.status = ReplyStatus::Ok;
    return result;
}

} // namespace ddchelper
