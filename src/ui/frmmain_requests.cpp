// The request buttons of the parameter groups and what a reply shows.
#include "frmmain.h"

void frmMain::ConnectRequestButtons() {}

void frmMain::InterpretReply() {}

void frmMain::byte_to_Integer(float& Nums, std::uint8_t a, std::uint8_t B) {
    std::int32_t v = a * 256 + B;
    if (v > 32767) v -= 65536;
    Nums = static_cast<float>(v);
}
