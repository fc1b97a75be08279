#include "platform/wiring/build_pc.h"

#include <algorithm>

#include "platform/pc/chips/gameport_adapter.h"
#include "platform/pc/chips/speaker_timer.h"
#include "platform/pc/state_bytes.h"
#include "platform/pc/trace.h"
#include "platform/robot/robot.h"

namespace pc {

namespace {
// A robot in a socket: at every retrace it looks at the screen and moves its
// stick, which the port then reads like any other.
std::shared_ptr<Robot> plug_robot(Machine& m, GamePort& port, int socket, int level, uint64_t seed) {
    auto robot = std::make_shared<Robot>(socket, level, seed);
    // Its hand and what it has seen are the machine's state too; a robot
    // saved in the other socket is of a game set up otherwise (a saved game
    // of another run's).
    struct RobotState : StatePart {
        std::shared_ptr<Robot> robot;
        void save(std::vector<uint8_t>& out) const override { put(out, *robot); }
        bool load(const uint8_t*& p, const uint8_t* end) override {
            Robot saved = *robot;
            if (!take(p, end, saved) || saved.socket() != robot->socket()) return false;
            *robot = saved;
            return true;
        }
    };
    auto state = std::make_shared<RobotState>();
    state->robot = robot;
    m.add_state_part(state.get());
    m.keep(state);
    m.add_frame_listener([robot, &port](const VideoMemory& v) {
        StickPosition s = robot->frame(v);
        port.set_position(robot->socket(), 0, s.x);
        port.set_position(robot->socket(), 1, s.y);
    });
    return robot;
}
}  // namespace

Devices install_devices(Machine& m, const Options& o) {
    Devices d;
    d.game_port = m.install(GamePort::kPort, GamePort::kPort, std::make_unique<GamePort>(m.io_clock()));
    // A socket set to hold nothing is empty from power-on; the host fills
    // the others (the headless one holds centred sticks there).
    for (int s = 0; s < 2; ++s)
        if (o.sticks.empty(s)) d.game_port->plug(s, false);
    // A robot's stick is in its socket from power-on, centred, so that the
    // game finds it when it looks for a joystick.  Its seed is the script's
    // on the headless machine, else the time of day the machine started at.
    uint64_t seed = o.robot_seed ? *o.robot_seed : static_cast<uint64_t>(m.start_time_of_day_us());
    std::shared_ptr<Robot> robot;
    for (int s = 0; s < 2; ++s)
        if (o.sticks.robot(s)) robot = plug_robot(m, *d.game_port, s, o.robot_levels[s], seed);
    if (robot)
        d.robot_level = [robot](int by) {
            robot->set_level(std::clamp(robot->level() + by, kRobotMinLevel, kRobotMaxLevel));
            return robot->level();
        };
    d.speaker =
        m.install(Speaker::kTimer2, Speaker::kTimerCommand, std::make_unique<Speaker>([&m] { return m.now_us(); }));
    m.plug(Speaker::kControl, d.speaker);
    m.connect_sticks(d.game_port);
    m.host().connect(d);
    return d;
}

Pc build_pc(std::unique_ptr<Host> host, PcParts parts) {
    Pc pc;
    pc.machine = std::make_unique<Machine>(std::move(host));
    Machine& m = *pc.machine;
    pc.session = std::make_unique<Session>(m, parts.script);
    m.start_at(parts.time_of_day_us);
    Partner& partner = parts.partner;
    if (partner.feed)
        pc.session->watch(std::make_unique<Watching>(m, std::move(partner.feed)));
    else if (partner.player)
        pc.session->play_ahead(std::move(partner.player), partner.link_delay, partner.input_delay, partner.host,
                               parts.settings.report_corrections, std::move(partner.own_delay));
    if (parts.settings.check_rollback > 0) pc.session->check_rollback(parts.settings.check_rollback);
    // Over the network both machines start alike, both sockets full; what
    // each player has in theirs comes through the link.
    Options built = parts.settings;
    if (built.networked() || built.net_watch) built.sticks = Sockets{};
    pc.devices = install_devices(m, built);
    if (parts.recording) pc.session->record_to(std::move(parts.recording), pc.devices.game_port);
    if (parts.trace) m.set_trace(std::make_unique<Trace>(parts.trace));
    return pc;
}

}  // namespace pc
