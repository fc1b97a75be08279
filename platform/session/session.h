// One run of a machine, as every host runs it: the script's commands beside
// its inputs (screenshots, the end, save states by name), the recording,
// network play with another machine (rollback.h) or watching one's game
// (watching.h), the rollback check.  A host asks the session to run the
// machine to a machine time, then presents, sounds and paces as it likes;
// the live inputs it takes go in through input().  The session never
// waits: linked, when the other machine is awaited it stops Held, and the
// host waits as it likes (wait(), or serving its window, or a page's next
// animation frame) before it asks again.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/recording.h"
#include "platform/files/script.h"
#include "platform/pc/machine.h"
#include "platform/session/linked_play.h"
#include "platform/session/peer_link.h"

namespace pc {

class RollbackCheck;

// What a replay says when its recording has run out while the program waits
// for a key at now_us.
std::string recording_run_out(int64_t now_us);

class Session {
public:
    // The script's inputs are scheduled on the machine at once (held for
    // their ticks instead once linked); its commands wait for their time.
    Session(Machine& m, const Script& script);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Machine& machine() { return machine_; }
    // Writes every input from now on to the recording (opened by the caller).
    void record_to(std::unique_ptr<Recording> r, GamePort* port);
    // Plays with another machine running ahead of what it has heard and
    // going back where the other player did something (rollback.h): this
    // side's inputs wait local_delay ticks (kOwnDelayFollows: as many as
    // the round trip needs, as it goes, told to own_delay each time); the
    // link carries inputs from tick link_delay on; is_host: this side's
    // inputs go first at the same moment.  Before the program starts.
    void play_ahead(std::unique_ptr<PeerLink> link, int link_delay, int local_delay, bool is_host,
                    bool report_corrections = false, std::function<void(int ticks)> own_delay = nullptr);
    // Watches a network game: both players' inputs come from the feed, the
    // script's and the live ones stay out (watching.h).  Before the program
    // starts.
    void watch(std::unique_ptr<LinkedPlay> watching);
    // Checks the machine against itself played again at every tick
    // (rollback_check.h): back `ticks` ticks and on to the present, the
    // fingerprint as it was; the run ends with kStatusWentApart and the
    // reason when it is not.  Not linked.  Before the program starts.
    void check_rollback(int ticks);
    bool linked() const { return net_ != nullptr; }
    // Linked: the ticks the machine could run without waiting (linked_play.h).
    int64_t ticks_in_hand() const { return net_ ? net_->ticks_in_hand() : 0; }
    // Linked: the whole frames to hold machine time back by now, that both
    // machines run equally far ahead (linked_play.h); taken once.
    int take_frames_to_wait() { return net_ ? net_->take_frames_to_wait() : 0; }
    // Held: what to tell the player while the other machine is awaited
    // ("" until it is worth saying).
    const std::string& held_for() const;
    // Held: waits up to ms for what the other machine sends (on the link's
    // socket), for a host with nothing else to do meanwhile.
    void wait(int ms);
    // Linked, once the run has ended as the game could not go on: why.
    const std::string& why() const { return why_; }
    // Linked and with nothing more of this side's script: how long the
    // program may wait for a key the other player may still type.
    int64_t linked_patience_us = INT64_MAX;

    // An input of this side's player, at machine time now.
    void input(Input in);
    // Runs the machine until machine time reaches to.until_us or it stops
    // as asked; the script's commands and the linked game's ticks are taken on
    // the way.  Held: the other machine is awaited (the script's end too
    // waits for its inputs for the ticks played).
    Stop run(const RunTo& to);
    // The run has ended (linked: an end of the program's that stands).
    bool ended() const { return machine_.ended() && !settling_; }
    int status() const { return machine_.status(); }
    // The run ends here by the host's will (status 0: as the player chose),
    // at once; linked, at the last tick both machines agree on (an end the
    // session was holding for keeps its status).
    void end(int status);
    // The run has ended with status: the other machine is told, the
    // recording closed; screenshots the script asked for after the end are
    // told as lost files.
    void finish(int status);
    // The machine has no graphics screen (text mode): the recording says so.
    void text_display();
    // The recording alone is finished: the run was cut by what happened
    // around it (why: "the display went away"), which ends it with status.
    void cut_recording(const std::string& why, int status);
    // A replay one can move in: the whole machine is kept every so often
    // of machine time, and the script's inputs are kept to be given again
    // after going back.  Before the program starts.
    void keep_states(int64_t every_us);
    // Back to the latest state kept at least us before now (the earliest
    // there is); false when none is kept.
    bool go_back(int64_t us);
    // The machine put back to a state saved in this run (a saved game the
    // player loads, what: its name), not linked: false, nothing changed,
    // when the state does not fit this machine (a game set up otherwise).
    // A recording ends where the load is, with a note: what comes after
    // is another timeline, from a state the file cannot hold.
    bool put_back(const SaveState& state, const std::string& what);
    // The machine time of the script's last line.
    int64_t script_end_us() const { return script_end_us_; }

    // What the script still has to say (commands, or inputs not yet given).
    bool script_done() const { return commands_.empty() && machine_.inputs_to_come() == 0; }

private:
    int64_t next_command_time() const { return commands_.empty() ? INT64_MAX : commands_.front().t_us; }
    void command(const ScriptEvent& ev);
    void linked_inputs_wait();
    // The other machine's inputs could not be had: the run ends, with the
    // reason said.
    Stop link_lost();
    // The run ends as the script or the program asked: linked, once the
    // other side's inputs for the ticks played are here.
    void end_when_heard(int status);
    void end_now(int status);

    Machine& machine_;
    std::deque<ScriptEvent> commands_;  // still to come, in time order
    std::map<std::string, SaveState> states_;
    std::unique_ptr<Recorder> recorder_;
    std::unique_ptr<LinkedPlay> net_;
    std::unique_ptr<RollbackCheck> check_;
    bool ended_here_ = false;  // ended by this side (not by the program)
    std::optional<int> ending_;  // ending so, once the other side's inputs are heard
    bool settling_ = false;      // the program's end held until the other side's inputs show it stands
    std::string why_;
    int64_t key_wait_since_ = -1;
    int64_t script_end_us_ = 0;
    // A replay's states, by machine time, and the inputs to give again.
    int64_t keep_every_us_ = 0;
    int64_t next_keep_us_ = INT64_MAX;
    std::map<int64_t, SaveState> kept_;
    std::vector<Input> replayed_;
    void keep_state();
    bool finished_ = false;
};

}  // namespace pc
