/*
 * Carries connections between paths inside one process, with delay, jitter, loss and doubling
 * drawn from a seeded generator. What is sent becomes a Flight with a due time in the shared State
 * and waits there until the receiving path's receive() finds it due, orders it and turns it into
 * an event. Answers to an arrival or a leave are sent from inside receive(), so both ends have to
 * keep reading for a connection to open or close. Nothing locks State, so the paths of one net
 * must not be used from several threads at once. A host has to listen before another path reaches
 * for it.
 */
#include "platform/net/memory_path.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <thread>

namespace pc::net {

namespace {

using Clock = std::chrono::steady_clock;
class MemoryPath;

}  // namespace

// Everything on the way between the net's paths.
struct MemoryNet::State {
    explicit State(uint32_t seed, const MemoryConditions& c) : rng(seed), conditions(c) {}

    enum class Kind { Arrive, Answer, Message, Datagram, Leave, LeaveAck };
    struct Flight {
        Clock::time_point due;
        // The order of sending, which settles who comes first when two flights are due at the same
        // moment.
        uint64_t seq;
        // Not owned: forget() takes out the flights to a path that is being destroyed, so this
        // does not dangle.
        MemoryPath* to;
        PeerId peer;  // on the receiving end
        Kind kind;
        int channel;
        std::vector<uint8_t> bytes;
    };
    std::mt19937 rng;
    MemoryConditions conditions;
    // In no order of time, as a flight may be put back; readers search the whole list.
    std::vector<Flight> flights;
    MemoryPath* host = nullptr;
    // The paths alive now. A Conn's pointer is looked up here before it is used.
    std::vector<MemoryPath*> paths;
    uint64_t seq = 0, sent = 0, reads = 0, datagrams_lost = 0, datagrams_doubled = 0;
    uint16_t next_port = 40000;  // of the machines that reach the host

    // When a message sent now comes: the delay, the jitter, a resend's
    // wait for every time it is lost.
    Clock::time_point due() {
        auto d = std::chrono::milliseconds(conditions.delay_ms);
        if (conditions.jitter_ms > 0)
            d += std::chrono::milliseconds(std::uniform_int_distribution<int>(0, conditions.jitter_ms)(rng));
        std::uniform_real_distribution<double> coin(0, 1);
        // With a delay of 50 ms, no jitter, a resend of 200 ms and two losses, the message comes
        // after 50 + 2 * 200 = 450 ms. The cap of 100 ends the loop even when the loss is 1.
        for (int lost = 0; conditions.loss > 0 && lost < 100 && coin(rng) < conditions.loss; ++lost)
            d += std::chrono::milliseconds(conditions.resend_ms);
        return Clock::now() + d;
    }
    // A datagram's way: the delay and the jitter, nothing resent.
    Clock::time_point datagram_due() {
        auto d = std::chrono::milliseconds(conditions.delay_ms);
        if (conditions.jitter_ms > 0)
            d += std::chrono::milliseconds(std::uniform_int_distribution<int>(0, conditions.jitter_ms)(rng));
        return Clock::now() + d;
    }
    bool coin(double share) { return share > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < share; }
    // Sets seq itself, so callers leave it 0.
    void put(Flight f) {
        f.seq = seq++;
        ++sent;
        flights.push_back(std::move(f));
    }
    // What p itself sent stays on its way to the others.
    void forget(MemoryPath* p) {
        std::erase_if(flights, [p](const Flight& f) { return f.to == p; });
        std::erase(paths, p);
        if (host == p) host = nullptr;
    }
};

namespace {

class MemoryPath final : public Path {
public:
    MemoryPath(std::shared_ptr<MemoryNet::State> net, uint16_t port) : net_(std::move(net)), port_(port) {
        net_->paths.push_back(this);
    }
    // The other ends get no Leave: each reports the peer gone once its own give_up_ms has passed.
    ~MemoryPath() override {
        // Those at the other ends hear nothing more.
        for (auto& [id, c] : conns_)
            if (MemoryPath* o = other(c)) o->fall_silent(c.other_id);
        net_->forget(this);
    }

    // Reaching the host: it hears of us, and we of it once it answers.
    bool reach_host() {
        MemoryPath* h = net_->host;
        if (!h) {
            refused_ = true;
            return true;
        }
        Conn to_host, to_us;
        to_host.to = h;
        to_us.to = this;
        const PeerId mine = add(to_host);
        to_us.other_id = mine;
        const PeerId theirs = h->add(to_us);
        conns_[mine].other_id = theirs;
        net_->put({net_->due(), 0, h, theirs, MemoryNet::State::Kind::Arrive, 0, {}});
        return true;
    }

    void receive(std::vector<PathEvent>& out, size_t most, int timeout_ms) override {
        ++net_->reads;
        // The sleep ends at the next flight's due time or the timeout, not at a give-up time, so a
        // silent peer may be reported up to timeout_ms late.
        if (timeout_ms > 0 && !due_now()) {
            // Until the next message for us is due, or the time is up.
            auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
            if (auto next = next_due(); next && *next < until) until = *next;
            std::this_thread::sleep_until(until);
        }
        const auto now = Clock::now();
        // Due flights are taken out of the list first, because take() may put new ones in and that
        // would upset a loop over it.
        std::vector<MemoryNet::State::Flight> mine;
        for (auto it = net_->flights.begin(); it != net_->flights.end();) {
            if (it->to == this && it->due <= now) {
                mine.push_back(std::move(*it));
                it = net_->flights.erase(it);
            } else {
                ++it;
            }
        }
        std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        for (auto& f : mine) {
            // Counts what the caller already had in out. A flight put back keeps its due time and
            // seq, so the next read finds it in the same order. The silent peers below are
            // reported beyond this limit.
            if (out.size() >= most) {
                net_->flights.push_back(std::move(f));  // for the next read
                continue;
            }
            take(f, out);
        }
        // Those fallen silent for longer than is borne.
        for (auto it = conns_.begin(); it != conns_.end();) {
            Conn& c = it->second;
            if (c.silent_since && now - *c.silent_since >= std::chrono::milliseconds(c.give_up_ms)) {
                // The fifth value is false for a peer lost to silence; take() sets it true where a
                // leave was agreed.
                out.push_back({PathEvent::Kind::Gone, it->first, 0, true, false, {}, {}, {}});
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
    }
    bool send(PeerId peer, int channel, std::span<const uint8_t> bytes) override {
        auto c = conns_.find(peer);
        if (c == conns_.end() || c->second.leaving) return false;
        MemoryPath* o = other(c->second);
        if (!o) return true;  // on its way to nobody
        // In order on its channel, behind the connection's coming.
        auto due = std::max({net_->due(), c->second.last[channel], c->second.floor});
        c->second.last[channel] = due;
        net_->put({due, 0, o, c->second.other_id, MemoryNet::State::Kind::Message, channel,
                   std::vector<uint8_t>(bytes.begin(), bytes.end())});
        return true;
    }
    bool send_datagram(PeerId peer, std::span<const uint8_t> bytes) override {
        if (bytes.size() > kMaxDatagramBytes) return false;
        auto c = conns_.find(peer);
        if (c == conns_.end() || c->second.leaving) return false;
        MemoryPath* o = other(c->second);
        if (!o) return true;
        // Doubling is drawn just for datagrams that were not lost: with a loss and a duplicate
        // share of 0.1 each, 0.9 * 0.1 = 9% come twice. The sender hears true in every one of
        // these cases.
        const int copies = net_->coin(net_->conditions.loss) ? 0 : net_->coin(net_->conditions.duplicate) ? 2 : 1;
        if (copies == 0) {
            ++net_->datagrams_lost;
            ++net_->sent;  // put on the way, and lost there
        }
        if (copies == 2) ++net_->datagrams_doubled;
        // Each copy draws its own due time and last is left alone, so datagrams may overtake each
        // other and the messages.
        for (int i = 0; i < copies; ++i)
            net_->put({std::max(net_->datagram_due(), c->second.floor), 0, o, c->second.other_id,
                       MemoryNet::State::Kind::Datagram, kInputChannel, std::vector<uint8_t>(bytes.begin(), bytes.end())});
        return true;
    }
    void flush() override {}
    // The Leave is due no earlier than the messages already sent on channels 0 and 1, so they are
    // read before the other end closes. Our end stays, refusing further sends, until the LeaveAck
    // comes; with the other path destroyed, the silence runs out instead.
    void leave(PeerId peer) override {
        auto c = conns_.find(peer);
        if (c == conns_.end() || c->second.leaving) return;
        c->second.leaving = true;
        if (MemoryPath* o = other(c->second)) {
            const auto due = std::max({net_->due(), c->second.last[0], c->second.last[1], c->second.floor});
            net_->put({due, 0, o, c->second.other_id, MemoryNet::State::Kind::Leave, 0, {}});
        } else {
            c->second.silent_since = Clock::now();
        }
    }
    // Ends the connection here at once and without an event. Flights still coming for the peer
    // find no connection in take() and are discarded.
    void drop(PeerId peer) override {
        auto c = conns_.find(peer);
        if (c == conns_.end()) return;
        if (MemoryPath* o = other(c->second)) o->fall_silent(c->second.other_id);
        conns_.erase(c);
    }
    // Counts for a silence already begun as well, since receive() compares with the value of the
    // moment.
    void give_up_after(PeerId peer, int ms) override {
        if (auto c = conns_.find(peer); c != conns_.end()) c->second.give_up_ms = ms;
    }
    void keep(PeerId, bool) override {}  // a memory path lets nobody go to make room
    size_t unsent(PeerId) const override { return 0; }
    std::string name(PeerId peer) const override {
        auto c = conns_.find(peer);
        const MemoryPath* o = c == conns_.end() ? nullptr : other(c->second);
        return "memory:" + std::to_string(o ? o->port_ : 0);
    }
    PeerId reached() const override { return reached_; }
    bool refused() override { return refused_; }
    Strays take_strays() override { return {}; }
    uint16_t port() const override { return port_; }
    bool ipv4() const override { return true; }
    bool ipv6() const override { return false; }
    const std::string& notice() const override { return notice_; }

    void set_reached(PeerId p) { reached_ = p; }

private:
    struct Conn {
        MemoryPath* to = nullptr;
        // The id under which the other end keeps this same connection; flights to it carry this
        // one.
        PeerId other_id = kNoPeer;
        bool arrived = false;
        bool leaving = false;
        int give_up_ms = 10000;
        // Empty while the other end is there. The first moment of silence stands, so a second call
        // of fall_silent() does not lengthen the wait.
        std::optional<Clock::time_point> silent_since;
        Clock::time_point last[kChannels]{};
        // Set where an Arrive is taken, to the due time of its Answer: nothing sent from there
        // afterwards overtakes the Answer.
        Clock::time_point floor{};
    };

    PeerId add(Conn c) {
        const PeerId id = next_id_++;
        conns_[id] = c;
        return id;
    }
    // The pointer is compared, not followed, until it is found among the living paths; null means
    // the other path is destroyed.
    MemoryPath* other(const Conn& c) const {
        return std::find(net_->paths.begin(), net_->paths.end(), c.to) != net_->paths.end() ? c.to : nullptr;
    }
    void fall_silent(PeerId peer) {
        if (auto c = conns_.find(peer); c != conns_.end() && !c->second.silent_since)
            c->second.silent_since = Clock::now();
    }
    bool due_now() const {
        const auto now = Clock::now();
        return std::any_of(net_->flights.begin(), net_->flights.end(),
                           [&](const auto& f) { return f.to == this && f.due <= now; });
    }
    std::optional<Clock::time_point> next_due() const {
        std::optional<Clock::time_point> next;
        for (const auto& f : net_->flights)
            if (f.to == this && (!next || f.due < *next)) next = f.due;
        return next;
    }

    void take(MemoryNet::State::Flight& f, std::vector<PathEvent>& out) {
        using Kind = MemoryNet::State::Kind;
        auto c = conns_.find(f.peer);
        if (c == conns_.end()) return;  // dropped meanwhile
        switch (f.kind) {
        case Kind::Arrive:
            c->second.arrived = true;
            out.push_back({PathEvent::Kind::Arrived, f.peer, 0, true, false, {}, {}, {}});
            // The answer: the caller has us arrived, messages from us behind it.
            if (MemoryPath* o = other(c->second)) {
                const auto due = net_->due();
                c->second.floor = due;
                net_->put({due, 0, o, c->second.other_id, Kind::Answer, 0, {}});
            }
            break;
        case Kind::Answer:
            c->second.arrived = true;
            out.push_back({PathEvent::Kind::Arrived, f.peer, 0, true, false, {}, {}, {}});
            break;
        case Kind::Message:
            out.push_back({PathEvent::Kind::Received, f.peer, f.channel, true, false, {}, {}, std::move(f.bytes)});
            break;
        case Kind::Datagram:
            out.push_back({PathEvent::Kind::Received, f.peer, f.channel, false, false, {}, {}, std::move(f.bytes)});
            break;
        case Kind::Leave:
            // Answered before the erase, which ends c. When both sides leave at once, each closes
            // on the other's Leave, and the LeaveAcks then find no connection.
            if (MemoryPath* o = other(c->second)) net_->put({net_->due(), 0, o, c->second.other_id, Kind::LeaveAck, 0, {}});
            out.push_back({PathEvent::Kind::Gone, f.peer, 0, true, true, {}, {}, {}});
            conns_.erase(c);
            break;
        case Kind::LeaveAck:
            out.push_back({PathEvent::Kind::Gone, f.peer, 0, true, true, {}, {}, {}});
            conns_.erase(c);
            break;
        }
    }

    std::shared_ptr<MemoryNet::State> net_;
    uint16_t port_;
    std::map<PeerId, Conn> conns_;
    // Counts up and gives no id again, so a late flight for a dropped peer cannot land on a newer
    // one.
    PeerId next_id_ = 1;
    PeerId reached_ = kNoPeer;
    bool refused_ = false;
    std::string notice_;
};

}  // namespace

// Each path holds a share of the state, so paths may outlive the net that made them.
MemoryNet::MemoryNet(uint32_t seed, MemoryConditions conditions)
    : state_(std::make_shared<State>(seed, conditions)) {}

MemoryNet::~MemoryNet() = default;

// A later listen() takes over as host for those who reach from then on; connections already made
// stay with the earlier path.
std::unique_ptr<Path> MemoryNet::listen(uint16_t port) {
    auto p = std::make_unique<MemoryPath>(state_, port);
    state_->host = p.get();
    return p;
}

std::unique_ptr<Path> MemoryNet::reach() {
    auto p = std::make_unique<MemoryPath>(state_, state_->next_port++);
    p->reach_host();
    // A new path numbers from 1, so its connection to the host has this id.
    p->set_reached(1);
    return p;
}

// Holds for what is sent from now on; flights under way keep their due times.
void MemoryNet::set(const MemoryConditions& conditions) { state_->conditions = conditions; }
// Lost datagrams count once and doubled ones twice, and the arrivals, leaves and their answers are
// in it too.
uint64_t MemoryNet::sent() const { return state_->sent; }
uint64_t MemoryNet::reads() const { return state_->reads; }
uint64_t MemoryNet::datagrams_lost() const { return state_->datagrams_lost; }
uint64_t MemoryNet::datagrams_doubled() const { return state_->datagrams_doubled; }

}  // namespace pc::net
