// The window's request buttons and the replies they wait for, as a mapping
// onto the register table (parameters.h): each button is a row, an operation
// (read, write, write all three channels) and where its channel and value
// come from. Its frames are built by the same Modbus framing qm571ctl uses
// (rtu.h), and its replies are decoded through the same rows. The few places
// where the window's values go on the wire otherwise than the table would
// are the protocol core's (window_wire.h); the buttons, the controls they
// clear and fill, and the messages they refuse with are the window's, here.
//
// Every button's click handler is the same four steps, and BuildRequest turns
// them into a plan the window carries out without thinking:
//   1. the early step, applied even when the request is then refused
//      (earlyClear, earlyPendingReply);
//   2. the checks, in order; the first that fails refuses the request
//      (refusal) and nothing else changes;
//   3. PendingReply is armed and the control the answer will fill is cleared
//      (send->pendingReply, send->clear);
//   4. the request goes to SendCommand (send->request: its sealed frame and
//      what its answer must be), and a write waits for its echo with the
//      rows and values it sets (send->written).
// The window applies a plan like this:
//   if (plan.earlyClear != Control::None) clear(plan.earlyClear);
//   if (plan.earlyPendingReply) PendingReply = *plan.earlyPendingReply;
//   if (plan.refusal) { show(plan.refusal->message + "\r\n"); return; }
//   PendingReply = plan.send->pendingReply; clear(plan.send->clear);
//   SendCommand(plan.send->request.frame);
//
// The window keeps PendingReply armed by the last request and hands every
// reply that passed its CRC test to InterpretReplyBytes, together with the
// value the last decode left in ReplyValue. The result lists the assignments
// to make; the window applies each one that is set and keeps ReplyValue.
// Whether a reply may fill a box at all is the Modbus master's own judgement
// of its function byte (rtu::JudgeFunction): an exception answer or another
// request's answer never does.
//
// Pure functions of the values passed in: no Qt, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/codec.h"
#include "protocol/parameters.h"
#include "protocol/rtu.h"
#include "protocol/window_wire.h"

namespace qm571 {

// What the next accepted reply means: the value of the window's PendingReply.
// Every write arms ReplyNone so that the device's echo is only logged.
inline constexpr std::int32_t ReplyAutoSearch = -1;  // the port search owns the link
inline constexpr std::int32_t ReplyNone = 0;
inline constexpr std::int32_t ReplyTemperature = 2;
inline constexpr std::int32_t ReplyModuleTemperature = 3;
inline constexpr std::int32_t ReplyAutoSendState = 5;
inline constexpr std::int32_t ReplyAutoSendProtocol = 6;
inline constexpr std::int32_t ReplyAutoSendInterval = 7;
inline constexpr std::int32_t ReplyHardwareId = 8;
inline constexpr std::int32_t ReplyWorkMode = 9;
inline constexpr std::int32_t ReplyChannelBaud = 10;
inline constexpr std::int32_t ReplyChannelGapTime = 11;
inline constexpr std::int32_t ReplyIdleTimeout = 31;
inline constexpr std::int32_t ReplyChannelByteLength = 36;
inline constexpr std::int32_t ReplyChannelStopBits = 50;
inline constexpr std::int32_t ReplyChannelParity = 51;

// The 29 buttons of the parameter groups that send a frame, visible and hidden.
enum class Button {
    Command25,  // 模式: 读取
    Command28,  // 模式: 设置
    Command10,  // 从机无数据溢出时间: 读取
    Command9,   // 从机无数据溢出时间: 设置
    Command7,   // 波特率: 读取
    Command6,   // 波特率: 设置
    Command65,  // 停止位: 读取
    Command64,  // 停止位: 设置
    Command55,  // 校验: 读取
    Command60,  // 校验: 设置
    Command35,  // 字节长度: 读取
    Command34,  // 字节长度: 设置
    Command20,  // 有数据溢出时间: 读取
    Command21,  // 有数据溢出时间: 设置
    Command13,  // 波特率 ALL SET
    Command14,  // 停止位 ALL SET
    Command15,  // 校验 ALL SET
    Command16,  // 字节长度 ALL SET
    Command17,  // 有数据溢出时间 ALL SET
    Command8,   // hidden 实时温度: 读取
    Command11,  // hidden 模块温度: 读取
    Command2,   // hidden 自动发送功能: 读取
    Command19,  // hidden 自动发送功能: 打开
    Command22,  // hidden 自动发送功能: 关闭
    Command26,  // hidden 自动发送时间间隔: 读取
    Command27,  // hidden 自动发送时间间隔: 设置
    Command24,  // hidden 自动发送协议: 读取
    Command3,   // hidden 自动发送协议: 设置
    Command36,  // hidden ID: 读取
};

// Values gathered from the window's controls. List positions are -1 when the
// list has no selection; texts are the boxes' contents in UTF-8.
struct RequestInputs {
    std::uint8_t station = 0;  // the station address (Slaveaddr)
    int ch = -1;               // CHn
    int bt = -1;               // position selected in bt
    std::string btText{};      // text of the entry selected in bt
    int usart_stop = -1;
    int usart_PS = -1;
    int BitLength = -1;
    int work_mode = -1;
    int protocol = -1;
    std::string OverTimer{};
    std::string tadjust{};
    std::string SNEDTIME{};
};

// A control a request clears before the answer fills it, or that shows a
// reply (the last three only show one and are never cleared).
enum class Control {
    None,
    TC,
    Module_T,
    tadjust,
    OverTimer,
    random_ID,
    work_mode,
    BitLength,
    usart_stop,
    usart_PS,
    bt,
    SNEDTIME,
    protocol,
    autosenden,
};

// True for the selection lists (clearing removes the selection); the others
// are text boxes (clearing sets ClearedText).
bool IsSelectionList(Control c);
// Text a cleared text box shows: a single space for random_ID, so that the
// box visibly waits for the ID, and the empty text for every other box.
std::string ClearedText(Control c);

enum class RefusalKind {
    MissingInput,  // a channel, a list entry or a text is missing
    BadValue,      // a text that is no number, or a number the frame cannot carry
};

struct Refusal {
    RefusalKind kind = RefusalKind::MissingInput;
    std::string message;  // without the line break; the window appends CR LF
    bool operator==(const Refusal&) const = default;
};

// One row's value as a write sets it: the row (a channel's, or a device
// row) and its words as they go to the row's registers.
struct WrittenValue {
    const params::Parameter* row = nullptr;
    params::Words words;
    bool operator==(const WrittenValue&) const = default;
};

struct Send {
    std::int32_t pendingReply = 0;
    Control clear = Control::None;
    // Sealed frame (station, function, data, CRC low byte first) and what its
    // answer must be.
    rtu::Request request;
    // A write's values, by row: one, or one per channel in channel order for
    // "ALL SET"; empty for a read. The rows tell registers 10..12 apart
    // (a channel's stop bits or an auto-send setting), which the frame cannot.
    std::vector<WrittenValue> written;
    bool operator==(const Send&) const = default;
};

// Exactly one of refusal and send is set.
struct RequestPlan {
    Control earlyClear = Control::None;
    std::optional<std::int32_t> earlyPendingReply;
    std::optional<Refusal> refusal;
    std::optional<Send> send;
    bool operator==(const RequestPlan&) const = default;
};

RequestPlan BuildRequest(Button b, const RequestInputs& in);

// The sealed enter-settings write of "进入设置" (params::EnterSettingsRequest).
ByteArray EnterSettingsFrame(std::uint8_t station);

// ---- the mapping ------------------------------------------------------------

enum class Operation {
    Read,      // function 03 of the row's registers
    Write,     // the row's registers: 06 for one, 10 hex for a baud rate's pair
    WriteAll,  // 10 hex to the row of every channel at once, channel 0's first
};

// Where a request's row comes from.
enum class ChannelSource {
    Device,    // a device-wide row, named whole ("device.mode")
    Selected,  // the channel chosen in CHn; without one the request is refused
    All,       // all three channels (WriteAll)
};

// Where a written value comes from.
enum class ValueSource {
    None,  // a read
    usart_stop,
    usart_PS,
    BitLength,
    work_mode,
    protocol,  // a list's position
    btText,    // the text of the rate chosen in bt; missing when bt has no selection
    OverTimer,
    tadjust,
    SNEDTIME,  // a number typed into a box
    One,
    Zero,  // fixed
};

// One button of the mapping. For reads, `pendingReply` names the reply the
// button waits for, and the same entry decodes it.
struct WindowRequest {
    Button button;
    std::string_view row;  // the row's name, or its key for a channel source
    Operation op;
    ChannelSource channels;
    ValueSource value = ValueSource::None;
    std::string_view missing{};   // refusal when the value is not given ("" no check)
    std::string_view badValue{};  // refusal when the number is no number or out of range
    std::int32_t pendingReply = 0;
    Control shows = Control::None;       // a read: where its reply shows
    Control clear = Control::None;       // cleared when the request is sent
    Control earlyClear = Control::None;  // cleared even when it is refused
    bool earlyNone = false;              // arms ReplyNone even when it is refused
};

// Every button of the mapping, in the order of Button.
std::span<const WindowRequest> WindowRequests();

// Refusal messages.
inline constexpr std::string_view kMsgChooseChannel = "请先选择通道";
inline constexpr std::string_view kMsgChooseValue = "请先选择参数";
inline constexpr std::string_view kMsgChoose = "请先选择";
inline constexpr std::string_view kMsgEnterValue = "请先输入参数";
inline constexpr std::string_view kMsgEnter = "请先输入";
inline constexpr std::string_view kMsgBadGapTime = "有数据溢出时间必须是 0 到 65535 之间的整数";
inline constexpr std::string_view kMsgBadIdleTimeout =
    "从机无数据溢出时间必须是 -32768 到 32767 之间的整数";
inline constexpr std::string_view kMsgBadSendInterval =
    "自动发送时间间隔必须是 0 到 65535 之间的整数";
inline constexpr std::string_view kMsgBadBaud = "波特率必须是 0 到 4294967295 之间的整数";
// The one rate a reply can show but the window never writes (its list turns
// a user's choice of it into 38400).
inline constexpr long long kUnwritableBaud = 57600;
inline constexpr std::string_view kMsgCannotWrite57600 =
    "本软件不能写入波特率 57600, 请选择其他波特率";

// ---- replies ----------------------------------------------------------------

// What an accepted reply shows in the window. See window_requests.cpp for how
// leniently a reply is read.
struct ReplyEffect {
    // Texts of the text boxes.
    std::optional<std::string> TC{}, Module_T{}, tadjust{}, OverTimer{}, SNEDTIME{}, random_ID{};
    // Positions to select; only positions the list has.
    std::optional<int> work_mode{}, BitLength{}, usart_stop{}, usart_PS{}, protocol{};
    // Text of the bt entry to select: the decimal baud rate the device reports.
    // It may name no entry (the window then keeps the list as it is). It is
    // shown as the unit reports it, 57600 included: the baud list's rule
    // against 57600 is for a user's choice, and a write of it is refused.
    std::optional<std::string> btText{};
    // Fill colour of the auto-send indicator: low byte red, then green, then blue.
    std::optional<std::uint32_t> autosendenColor{};
    // The window's ReplyValue after this reply (unchanged unless decoded).
    float ReplyValue = 0;

    bool operator==(const ReplyEffect&) const = default;
};

ReplyEffect InterpretReplyBytes(std::int32_t kind, const ByteArray& reply, float replyValue);

// A temperature in tenths of a degree as the window shows it: 253 -> "25.3",
// 250 -> "25", -105 -> "-10.5", 5 -> "0.5"; the sensor-error value -2048 ->
// "错误".
std::string TemperatureText(int tenths);

}  // namespace qm571
