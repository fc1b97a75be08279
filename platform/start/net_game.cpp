#include "platform/start/net_game.h"

#include <charconv>
#include <cstdio>

#include "platform/host/clocked_host.h"
#include "platform/pc/clock.h"

namespace pc {

bool parse_address(const std::string& s, std::string& addr, uint16_t& port, std::string& error) {
    port = net::kDefaultPort;
    const size_t colon = s.rfind(':');
    addr = s.substr(0, colon);
    if (colon == std::string::npos) return true;
    const std::string p = s.substr(colon + 1);
    unsigned v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (p.empty() || ec != std::errc{} || end != p.data() + p.size() || v > 65535) {
        error = "'" + p + "' is not a port number from 0 to 65535";
        return false;
    }
    port = static_cast<uint16_t>(v);
    return true;
}

namespace {

volatile sig_atomic_t g_interrupted_waiting = 0;

void on_interrupt_while_waiting(int) { g_interrupted_waiting = 1; }

}  // namespace

InterruptWhileWaiting::InterruptWhileWaiting(bool take) {
    if (!take || ::sigaction(SIGINT, nullptr, &old_) != 0) return;
    if (!(old_.sa_flags & SA_SIGINFO) && old_.sa_handler == SIG_IGN) return;  // left ignored, as we were started
    struct sigaction sa {};
    sa.sa_handler = on_interrupt_while_waiting;
    sigemptyset(&sa.sa_mask);
    taken_ = ::sigaction(SIGINT, &sa, nullptr) == 0;
}

InterruptWhileWaiting::~InterruptWhileWaiting() {
    if (taken_) ::sigaction(SIGINT, &old_, nullptr);
}

bool InterruptWhileWaiting::requested() const { return g_interrupted_waiting != 0; }

namespace {

class NetPeerLink final : public PeerLink {
public:
    NetPeerLink(std::unique_ptr<net::Link> link, int own_socket) : link_(std::move(link)), own_(own_socket) {}

    void send_inputs(int64_t tick, const std::vector<ScriptEvent>& events) override {
        std::vector<net::Event> out;
        const int64_t t = frame_time_us(tick);
        for (const ScriptEvent& e : events) {
            switch (e.kind) {
            case ScriptEvent::Key:
                for_each_key(e.codes, [&](const std::vector<uint8_t>& key) {
                    out.push_back(key.size() == 2 ? net::Event::key(t, {key[0], key[1]})
                                                  : net::Event::key(t, {key[0]}));
                });
                break;
            case ScriptEvent::Stick:
                if (mine(e)) out.push_back(net::Event::stick(t, e.socket, e.axis, e.ohms));
                break;
            case ScriptEvent::Plug:
                if (mine(e)) out.push_back(net::Event::plug(t, e.socket));
                break;
            case ScriptEvent::Unplug:
                if (mine(e)) out.push_back(net::Event::unplug(t, e.socket));
                break;
            default: break;
            }
        }
        // The machine clock holds no more than a tick takes (the rest go to
        // the ticks after it).  Once the link has ended the inputs go
        // nowhere: the ticks the other player played before it went still
        // pass, and then the machine clock says why the game ends.
        if (!link_->send_inputs(static_cast<uint32_t>(tick), out) && !link_->ended())
            std::fprintf(stderr, "pelixorn: %s\n", link_->error().c_str());
    }

    bool peer_inputs(int64_t tick, std::vector<ScriptEvent>& out, std::string& why,
                     const std::function<void(const std::string&)>& waiting) override {
        link_->poll(0);  // what has come meanwhile, without waiting
        auto theirs = link_->inputs_for(static_cast<uint32_t>(tick));
        if (!theirs) {
            bool said = false;
            theirs = link_->wait_inputs(static_cast<uint32_t>(tick), [&](const net::Status& s) {
                if (s.phase == net::Status::Stalled) {
                    waiting(s.line);
                    said = true;
                }
                return true;
            });
            if (said) waiting("");
        }
        if (!theirs) {
            why = link_->status().line.empty() ? "the other player has gone" : link_->status().line;
            return false;
        }
        out.clear();
        for (const net::Event& e : *theirs) {
            ScriptEvent ev;
            ev.socket = e.socket;
            ev.axis = e.axis;
            ev.ohms = e.ohms;
            switch (e.kind) {
            case net::Event::Kind::Key:
                ev.kind = ScriptEvent::Key;
                ev.codes.assign(e.codes.begin(), e.codes.begin() + e.code_count);
                break;
            case net::Event::Kind::Stick: ev.kind = ScriptEvent::Stick; break;
            case net::Event::Kind::Plug: ev.kind = ScriptEvent::Plug; break;
            case net::Event::Kind::Unplug: ev.kind = ScriptEvent::Unplug; break;
            }
            out.push_back(std::move(ev));
        }
        return true;
    }

    void send_hash(int64_t tick, uint64_t hash) override { link_->send_hash(static_cast<uint32_t>(tick), hash); }
    std::optional<int64_t> went_apart() override {
        if (auto f = link_->desync_frame()) return *f;
        // Or the other machine saw it first, and said so as it left.
        if (link_->ended()) return went_apart_frame(link_->status().line);
        return std::nullopt;
    }
    void close(const std::string& why) override {
        if (!link_->ended()) link_->close(why);
    }

private:
    // The machine clock keeps the other player's socket out already.
    bool mine(const ScriptEvent& e) const { return e.socket == own_; }

    std::unique_ptr<net::Link> link_;
    int own_;
};

}  // namespace

std::unique_ptr<PeerLink> peer_link(std::unique_ptr<net::Link> link, int own_socket) {
    return std::make_unique<NetPeerLink>(std::move(link), own_socket);
}

}  // namespace pc
