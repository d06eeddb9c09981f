// Register map of the QM571.
//
// The device keeps its settings in numbered 16-bit holding registers, read with
// Modbus function 03 and written with 06 (one register) or 10 hex (several).
// Per-channel registers are found by adding the channel index (0 slave port,
// 1 master port 1, 2 master port 2) to a base; a baud rate takes two registers
// per channel, high half first. Registers 10..12 carry two meanings: the stop
// bits of channels 0..2, and the hidden auto-send on/off, interval and protocol.
// The tool does nothing to keep those uses apart; neither does the device.
#pragma once

namespace qm571 {

// Modbus function codes the tool uses.
inline constexpr int kFnReadRegisters = 0x03;
inline constexpr int kFnWriteRegister = 0x06;
inline constexpr int kFnWriteRegisters = 0x10;

inline constexpr int kChannelCount = 3;

// Register numbers (decimal). The *Base registers are per channel: base + ch.
inline constexpr int kRegEnterSettings = 0;  // write 1: enter settings mode
inline constexpr int kRegTemperature = 0;    // read: real-time temperature, tenths of a degree
inline constexpr int kRegModuleTemperature = 5;
inline constexpr int kRegStopBitsBase = 10;      // position in usart_stop
inline constexpr int kRegAutoSendState = 10;     // 1 on, 0 off
inline constexpr int kRegAutoSendInterval = 11;  // unit 0.1 s
inline constexpr int kRegAutoSendProtocol = 12;  // position in protocol
inline constexpr int kRegParityBase = 20;        // position in usart_PS
inline constexpr int kRegByteLengthBase = 30;    // position in BitLength
inline constexpr int kRegHardwareId = 33;        // unsigned 16-bit random ID
inline constexpr int kRegGapTimeBase = 40;       // overflow time with data, in byte times
inline constexpr int kRegIdleTimeout = 50;       // slave no-data overflow time, unit 10 ms, signed
inline constexpr int kRegWorkMode = 51;          // position in work_mode
inline constexpr int kRegBaudBase = 60;          // 60 + 2*ch (high half), 61 + 2*ch (low half)

// A temperature register holds this value when the sensor has failed.
inline constexpr int kTemperatureError = -2048;

}  // namespace qm571
