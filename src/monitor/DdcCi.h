// The DDC/CI messages the program sends the Varnell monitor, and the pauses and retries the
// monitor needs: named once here, used by the monitor link and the diagnostic tool.
#pragma once

#include <cstdint>

#include "ddchelper_varnell.h"

namespace tintora {

// ---- opcodes and VCP codes -------------------------------------------------------------------

/// DDC/CI Get VCP Feature request, and the monitor's reply to it.
inline constexpr unsigned char GetVcpFeatureOpcode = 0x01;
inline constexpr unsigned char GetVcpReplyOpcode = 0x02;
/// DDC/CI Set VCP Feature.
inline constexpr unsigned char SetVcpFeatureOpcode = 0x03;
/// Luminance (brightness) in the VESA Monitor Control Command Set.
inline constexpr unsigned char BrightnessVcpCode = 0x10;
/// The manufacturer-specific VCP code that carries the Varnell monitor's vendor commands (the
/// library's, which lets only a Varnell monitor have them).
using ddchelper::VendorVcpCode;
/// Vendor commands after VendorVcpCode: the ambient sensor read and the colour matrix write.
inline constexpr unsigned char SensorCommand = 0x0C;
inline constexpr unsigned char MatrixCommand = 0x08;

// ---- message sizes -----------------------------------------------------------------------------

/// Every command and reply fits in one buffer of this size.
inline constexpr int CommandBufferSize = 32;
/// Set VCP Feature: opcode, VCP code, value high byte, value low byte.
inline constexpr int SetVcpMessageSize = 4;
/// Sensor request: 01 FE 0C 00 02 channel.
inline constexpr int SensorRequestSize = 6;
/// Sensor reply as delivered: 6E 87, payload 02 00 FE 0C channel low high, checksum.
inline constexpr unsigned char SensorReplySize = 10;
inline constexpr unsigned char SensorReplyLengthByte = 0x87;
/// Matrix write: a five-byte header and nine 16-bit values.
inline constexpr int MatrixHeaderSize = 5;
inline constexpr int MatrixMessageSize = 23;

// ---- pauses (milliseconds) and retries -------------------------------------------------------

/// After every transfer, a pause that keeps the interface alive (DelayMs).
inline constexpr std::uint32_t PostTransferPause = 80;
/// Before a query's second write when the first failed (a plain sleep).
inline constexpr std::uint32_t WriteRetryPause = 100;
/// Between a request's write and the read of its reply (a plain sleep).
inline constexpr std::uint32_t WriteToReadPause = 40;
/// Before a query's second read when the first failed (a plain sleep).
inline constexpr std::uint32_t ReadRetryPause = 100;
/// Some monitors need longer than WriteToReadPause before their reply: each display's pause
/// grows a step each time a reply was not ready (null message or a spoiled packet), and stays
/// for that display while the program runs. A monitor that answers in time keeps the first.
inline constexpr std::uint32_t ReplyPauseSteps[] = {WriteToReadPause, 80, 120, 200};
/// Before the sensor read asks again after a failed query (DelayMs).
inline constexpr std::uint32_t SensorRetryPause = 100;
/// Retries one whole sensor read may spend over its four channels; reaching it fails the read.
inline constexpr int SensorRetryBudget = 5;

/// A write that met another program's lock on the bus tries again this often (DelayMs), for at
/// most BusyWaitMs; once such a wait ran out, the display's writes do not wait again until one
/// goes through.
inline constexpr std::uint32_t BusyRetryPause = 50;
inline constexpr std::uint32_t BusyWaitMs = 3000;
/// A write that met a device node udev has not granted yet tries again this often (DelayMs),
/// until udev's grace (3 s from the node's making) has passed.
inline constexpr std::uint32_t NotYetRetryPause = 250;
inline constexpr std::uint32_t NotYetWaitMs = 3500;

} // namespace tintora
