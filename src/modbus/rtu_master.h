// A Modbus RTU master for one request at a time on an IRtuLine.
//
// Each attempt drops stale input, writes the request and reads until the
// answer is whole: as soon as its expected length is in, or when the line has
// been quiet for 3.5 character times. Bytes that cannot be the answer are
// read on until the line is quiet; when they end with a whole, well-formed
// answer (line noise in front of it), that answer is taken. The answer is checked (station,
// function, byte count, echo, CRC); no answer in time or a bad one is tried
// again, up to `retries` more times. A Modbus exception is the device's
// answer and is not retried. Nothing sleeps: every wait is a wait for input
// with a deadline.
//
// Late answers. A device (or a device server's network) that answers later
// than the time-out gets the request again, and its answer to the first try
// then comes during the second try's wait, the answer to the second one
// after it. A read's answer names no register, so that second answer, taken
// for the next read, would give the next parameter a wrong value. The master
// therefore keeps every try that went out and has not been answered, and:
//   - an answer is counted for the oldest such try it fits (the device
//     answers in order); when that try belongs to another request, the
//     answer is a late one and is dropped, and the wait for the right one
//     goes on: a read whose answer cannot be told apart from a stale one
//     fails rather than guess;
//   - a try's answer window lasts two time-outs beyond its own time-out (an
//     answer up to three time-outs late is still recognised as its own);
//   - before a request goes out whose answer an earlier request's answer
//     would pass for (reads of as many registers), every such try's answer
//     window has passed or its answer has come; what arrives meanwhile is
//     dropped. So a request that needed no retry costs nothing, and one that
//     did waits once for the stragglers. A write's echo names its register
//     and value, so a late one is told apart and dropped without a wait;
//   - tries of the same request stay interchangeable: their answers are
//     alike, so retries follow each other as they always did.
// Before every request the input is drained. When a try is still awaited
// or stale bytes were just drained, the request also waits until the line
// has been quiet for the silence that ends a frame; when every try was
// answered and nothing came since (the common case), it goes out at once.
//
// Stalled answers. Over a device server's connection an answer can stop
// half-way for as long as the network stalls. Its head, taken for a short
// answer, would be retried and its rest read as the start of the retry's
// answer: a bad answer, then maybe no attempt left. On such a line a frame
// that has begun well is waited for until its try's answer window ends.
//
// It answers station 0 too, which the device treats as its own address (the
// window sends everything there), so it does not follow the broadcast rule
// that a master never waits for an answer at station 0.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modbus/rtu_line.h"
#include "protocol/rtu.h"

namespace qm571 {

enum class RtuOutcome {
    Answered,     // a checked normal answer
    Exception,    // the device answered with a Modbus exception
    NoAnswer,     // nothing (or nothing whole) before the time ran out
    BadAnswer,    // bytes came, but not the right answer
    WriteFailed,  // the port is gone: the request could not be written, or the
                  // line went away while the answer was awaited
};

struct RtuResult {
    RtuOutcome outcome = RtuOutcome::NoAnswer;
    qm571::rtu::Reply reply;  // the last answer's check: registers, exception code
    int attempts = 0;
    // The request went out whole at least once, so the device may have acted
    // on it even when no answer came.
    bool sent = false;
    std::string message;  // English, without a final full stop; empty when answered
    bool ok() const { return outcome == RtuOutcome::Answered; }
};

struct RtuOptions {
    // How long an answer may take to begin once the request is on the line.
    std::chrono::milliseconds timeout{1000};
    // Further attempts after no answer or a bad one.
    int retries = 2;
};

enum class FrameDirection { Sent, Received, Dropped };

class RtuMaster {
public:
    // Called for every frame written, every answer read (good or bad) and
    // every stale byte dropped, with the line's clock at that moment.
    using Observer = std::function<void(FrameDirection, const ByteArray&,
                                        std::chrono::microseconds at, std::string_view note)>;

    RtuMaster(IRtuLine& line, RtuTiming timing, RtuOptions options);

    // The request, retried as the options say.
    RtuResult transact(const qm571::rtu::Request& request);
    // One attempt: the answer must begin within `wait` after the request has
    // left (the request's own time on the line is added). An answer that
    // comes later is still known for this try's until two waits more have
    // passed, or until `lateFor` after the request left when that is later
    // (a wait shorter than the line's round trip).
    RtuResult attempt(const qm571::rtu::Request& request, std::chrono::microseconds wait,
                      std::chrono::microseconds lateFor = std::chrono::microseconds::zero());
    // Waits until `until` on the line's clock, dropping whatever arrives (a
    // late answer counts for the try it answers).
    void pause(std::chrono::microseconds until);
    // True while a try that went out may still be answered: its answer
    // window has not passed and its answer has not come.
    bool answerAwaited() const;
    // The line's clock when an answer last came that one of the tries was
    // waiting for: in time or late (dropped between two requests), a normal
    // answer or an exception. Nothing before the first. A unit that answers
    // late still answers: the waits for a unit to leave go by this.
    std::optional<std::chrono::microseconds> lastAnswered() const { return lastAnswered_; }
    // Waits until no try is awaited any more, dropping whatever arrives and
    // sending nothing. It does not ask the stop: it is the wait of a run that
    // was stopped with a request in flight, before the line goes back to its
    // owner, so that the answer still on its way does not reach the owner's
    // next request. Bounded by the last try's answer window.
    void waitOutTries();

    void setObserver(Observer observer) { observer_ = std::move(observer); }
    // Asked between attempts: when it says so, no further attempt is made
    // (the program was asked to end). The attempt on the line always ends
    // with its answer or its time-out, so no frame is left half sent.
    void setStop(std::function<bool()> stop) { stop_ = std::move(stop); }
    const RtuTiming& timing() const { return timing_; }
    const RtuOptions& options() const { return options_; }
    IRtuLine& line() { return line_; }

private:
    // A try that went out and has not been answered yet.
    struct Pending {
        qm571::rtu::Request request;
        std::chrono::microseconds windowEnd;  // its answer may come until here
    };
    ByteArray take();
    // Waits out the earlier requests' tries, drains the input and waits for a
    // quiet line; false when asked to stop meanwhile.
    bool settle(const qm571::rtu::Request& request);
    // Waits while a try that `awaited` picks may still be answered, dropping
    // what arrives with `note`; false when asked to stop meanwhile (only
    // when `stoppable`).
    bool waitOut(const std::function<bool(const Pending&)>& awaited, bool stoppable,
                 std::string_view note);
    // Reads on after `first` until the line is quiet for `quiet` (at most the
    // longest frame's time), then drops it all, counting a late answer.
    void dropUntilQuiet(ByteArray first, std::chrono::microseconds quiet, std::string_view note);
    // The oldest pending try that `frame` is a well-formed answer to.
    std::vector<Pending>::iterator ownerOf(const ByteArray& frame);
    // One frame of the answer to `request` beginning before `deadline`;
    // `classify` says how the observer sees it. False on no answer in time.
    // On a line whose answers may stall, a frame that has begun is waited
    // for until `stalledUntil`.
    using Classify = std::function<std::pair<FrameDirection, std::string>(const ByteArray&)>;
    bool receive(const qm571::rtu::Request& request, std::chrono::microseconds deadline,
                 std::chrono::microseconds stalledUntil, ByteArray& received,
                 const Classify& classify);
    // What readFrame found: a whole frame of `length` bytes, or bytes that
    // cannot be the answer (`invalid`), or a frame that ended short (neither).
    struct Frame {
        std::size_t length = 0;
        bool invalid = false;
    };
    // Reads on after the first bytes of `received` until the answer is whole,
    // cannot be the answer, or the line falls quiet.
    Frame readFrame(const qm571::rtu::Request& request, std::chrono::microseconds stalledUntil,
                    ByteArray& received);
    // Bytes that are not the answer: the answer at their end when there is
    // one, a whole late answer to another request, or a bad answer with
    // what followed it dropped. `received` is left as what the attempt
    // judges.
    void sortOutBadFrame(const qm571::rtu::Request& request, std::size_t length,
                         ByteArray& received, const Classify& classify);
    void see(const ByteArray& frame, const Classify& classify);
    void observe(FrameDirection d, const ByteArray& bytes, std::string_view note);
    // After bytes that are not the answer: what came until the line fell
    // quiet, or the answer that ended them.
    struct ReadOn {
        ByteArray rest;  // the first bytes after `received`
        std::size_t restTotal = 0;
        std::optional<ByteArray> answer;  // a whole, well-formed answer that ended the bytes
        ByteArray before;                 // with answer: the first bytes before it
        std::size_t beforeTotal = 0;
    };
    ReadOn readOn(const qm571::rtu::Request& request, const ByteArray& received);
    static std::string countNote(const std::string& what, std::size_t shown, std::size_t total);

    IRtuLine& line_;
    RtuTiming timing_;
    RtuOptions options_;
    Observer observer_;
    std::function<bool()> stop_;
    std::vector<Pending> pending_;  // oldest first
    std::optional<std::chrono::microseconds> lastInput_;
    std::optional<std::chrono::microseconds> lastAnswered_;
};

}  // namespace qm571
