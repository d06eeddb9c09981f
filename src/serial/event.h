// A small multicast event: every subscriber receives each raise, in the
// order it subscribed. A handler may unsubscribe anyone (itself included) or
// destroy the object that owns the event while it runs; the raise then stops
// calling handlers that are gone.
//
// Where it is still used, and why not a Qt signal there: the two
// notifications of the link's plain interfaces, ITimer::Tick and
// ISio::InputArrived. Tests and fuzz targets implement those interfaces with
// fakes (FakeTimer, FakeSio) that need no moc, and cComm, which subscribes
// to both, is driven through them; a Subscription member ends the link when
// either side goes, whether or not the subscriber is a QObject. Where the
// source is a QObject (the port object's OnComm and OnSend, the search
// engine's four events) Qt's signals, connected with a context object, give
// the same guarantees (handlers in connection order, the connection cut when
// either side is destroyed, a sender released inside its own signal with
// deleteLater) and are used instead.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qm571 {

template <typename... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    Event() : state_(std::make_shared<State>()) {}
    ~Event() { state_->alive = false; }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    int subscribe(Handler handler) {
        const int id = ++state_->nextId;
        state_->entries.push_back({id, std::make_shared<Handler>(std::move(handler))});
        return id;
    }

    void unsubscribe(int id) {
        auto& entries = state_->entries;
        std::erase_if(entries, [id](const Entry& s) { return s.id == id; });
    }

    bool hasSubscribers() const { return !state_->entries.empty(); }

    // A function that unsubscribes `id` if this event still exists; safe to
    // call after the event is gone.
    std::function<void()> canceller(int id) const {
        std::weak_ptr<State> weak = state_;
        return [weak, id] {
            if (const auto state = weak.lock()) {
                std::erase_if(state->entries, [id](const Entry& e) { return e.id == id; });
            }
        };
    }

    void raise(Args... args) const {
        const std::shared_ptr<State> state = state_;  // survives the owner's destruction
        const std::vector<Entry> snapshot = state->entries;
        for (const Entry& slot : snapshot) {
            if (!state->alive) return;
            if (!state->contains(slot.id)) continue;  // unsubscribed by an earlier handler
            (*slot.handler)(args...);
        }
    }

private:
    struct Entry {
        int id;
        std::shared_ptr<Handler> handler;
    };
    struct State {
        bool alive = true;
        int nextId = 0;
        std::vector<Entry> entries;
        bool contains(int id) const {
            for (const Entry& s : entries)
                if (s.id == id) return true;
            return false;
        }
    };
    std::shared_ptr<State> state_;
};

// Unsubscribes on destruction; keeps a subscriber from outliving its source
// or vice versa.
class Subscription {
public:
    Subscription() = default;
    template <typename... Args>
    Subscription(Event<Args...>& ev, typename Event<Args...>::Handler h) {
        cancel_ = ev.canceller(ev.subscribe(std::move(h)));
    }
    Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            cancel_ = std::exchange(o.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (cancel_) std::exchange(cancel_, nullptr)();
    }

private:
    std::function<void()> cancel_;
};

}  // namespace qm571
