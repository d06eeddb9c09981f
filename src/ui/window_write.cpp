/*
 * Tracks the one window write still waiting for its answer and turns each settled write into one
 * record per row. sent settles any write still waiting as Unanswered before arming the new one,
 * replied settles it as Echoed or Refused from rtu::CheckReply, and ended settles it as
 * Unanswered. Every path goes through settle, which moves the rows out and empties the wait, so a
 * write is settled once.
 */
#include "ui/window_write.h"

#include <utility>

namespace qm571 {

std::string WindowWrite::value() const {
    if (!row) return {};
    return params::FormatValue(*row, words).value;
}

std::vector<WindowWrite> SettledWrite::records() const {
    std::vector<WindowWrite> out;
    out.reserve(written.size());
    for (const WrittenValue& w : written)
        out.push_back({port, w.row, w.words, fate, exceptionCode});
    return out;
}

std::optional<SettledWrite> WindowWriteWait::sent(int port, const rtu::Request& request,
                                                  std::vector<WrittenValue> written) {
    // Settled before arming, so a read that follows a write also ends that write's wait and leaves
    // nothing waiting.
    std::optional<SettledWrite> before = ended();
    if (!written.empty()) waiting_ = Waiting{port, request, std::move(written)};
    return before;
}

std::optional<SettledWrite> WindowWriteWait::replied(std::span<const std::uint8_t> reply) {
    if (!waiting_) return std::nullopt;
    const rtu::Reply checked = rtu::CheckReply(waiting_->request, reply);
    if (checked.ok()) return settle(WriteFate::Echoed, 0);
    if (checked.error == rtu::ReplyError::Exception)
        return settle(WriteFate::Refused, checked.exceptionCode);
    return std::nullopt;
}

std::optional<SettledWrite> WindowWriteWait::ended() {
    return settle(WriteFate::Unanswered, 0);
}

std::optional<SettledWrite> WindowWriteWait::settle(WriteFate fate, std::uint8_t code) {
    if (!waiting_) return std::nullopt;
    SettledWrite out{waiting_->port, std::move(waiting_->written), fate, code};
    waiting_.reset();
    return out;
}

}  // namespace qm571
