/*
 * Drives one machine from one stopping point to the next. run() takes the nearest time at which
 * something other than the machine must act (a script command, a tick gate of the linked game or
 * of the rollback check, a state to keep, the caller's limit), runs the machine to it, deals with
 * it and goes round again. Script inputs sit in the machine, but once linked they move into
 * commands_, so that each reaches net_ at its own time. A linked end has two steps: ending_ holds
 * the status until net_ stops answering Held, then end_now() ends the program.
 */
#include "platform/session/session.h"

#include <algorithm>
#include <cstdio>

#include "platform/files/output_files.h"
#include "platform/files/png.h"
#include "platform/session/rollback.h"
#include "platform/session/rollback_check.h"

namespace pc {

Session::Session(Machine& m, const Script& script) : machine_(m) {
    machine_.start_at(script.start_time_of_day_us);
    // On a machine of its own, the script's inputs are scheduled at once.
    for (const ScriptEvent& ev : script.events) {
        script_end_us_ = std::max(script_end_us_, ev.t_us);
        if (ev.kind == ScriptEvent::Input)
            machine_.schedule(ev.input);
        else
            commands_.push_back(ev);
    }
}

Session::~Session() = default;

// play_ahead() and check_rollback() attach a recorder already there, so this may come before or
// after either of them.
void Session::record_to(std::unique_ptr<Recording> r, GamePort* port) {
    if (r) recorder_ = std::make_unique<Recorder>(machine_, port, std::move(r));
    if (net_ && recorder_) net_->attach(recorder_.get());
    if (check_ && recorder_) check_->attach(recorder_.get());
}

void Session::play_ahead(std::unique_ptr<PeerLink> link, int link_delay, int local_delay, bool is_host,
                         bool report_corrections, std::function<void(int)> own_delay) {
    // Held by its own type first: these two settings are not reached through net_, which is a
    // LinkedPlay.
    auto rollback = std::make_unique<Rollback>(machine_, std::move(link), link_delay, local_delay, is_host);
    if (report_corrections) rollback->report_corrections();
    if (own_delay) rollback->tell_own_delay(std::move(own_delay));
    net_ = std::move(rollback);
    if (recorder_) net_->attach(recorder_.get());
    linked_inputs_wait();
}

void Session::check_rollback(int ticks) {
    check_ = std::make_unique<RollbackCheck>(machine_, ticks);
    if (recorder_) check_->attach(recorder_.get());
}

void Session::watch(std::unique_ptr<LinkedPlay> watching) {
    net_ = std::move(watching);
    linked_inputs_wait();
}

void Session::linked_inputs_wait() {
    // Linked, the script's inputs are this side's player's: they wait for
    // their time among the commands, to be given as the live ones are.
    std::deque<ScriptEvent> all;
    for (const Input& in : machine_.take_scheduled()) {
        ScriptEvent ev;
        ev.t_us = in.t_us;
        ev.input = in;
        all.push_back(ev);
    }
    // Inputs go in ahead of commands and the sort is stable, so at equal times an input comes
    // first: one at 2 s is given before a screenshot at 2 s is taken.
    all.insert(all.end(), commands_.begin(), commands_.end());
    std::stable_sort(all.begin(), all.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.t_us < b.t_us; });
    commands_.swap(all);
}

std::string recording_run_out(int64_t now_us) {
    char at[40];
    std::snprintf(at, sizeof at, "%.6f", static_cast<double>(now_us) / 1e6);
    return std::string("the recording has run out: the program waits for a key at ") + at + " s";
}

void Session::input(Input in) {
    // Whatever time the caller put in is replaced.
    in.t_us = machine_.now_us();
    if (net_)
        net_->add_local(in);
    else
        machine_.schedule(in);
}

Stop Session::run(const RunTo& to) {
    for (;;) {
        // Only end_when_heard() sets ending_, and only when linked, so net_ is there. Every answer
        // but Held, a lost link too, goes on to the end.
        if (ending_) {
            if (net_->end_here(true) == Go::Held) return Stop::Held;
            end_now(*ending_);
        }
        // An end the program came to while this side ran ahead stands once
        // the other side's inputs up to it are known and change nothing.
        if (machine_.ended()) {
            if (!net_ || ended_here_) return Stop::Ended;
            const Go go = net_->settle_end();
            // While this is set ended() stays false although the machine has ended, since the end
            // may yet be taken back.
            settling_ = go == Go::Held;
            if (go == Go::Held) return Stop::Held;
            if (go == Go::Over) return link_lost();
            if (machine_.ended()) return Stop::Ended;
            // Put back before it: it plays on.
        }
        // With the caller's limit at 100'000, a command at 40'000 and a gate at 30'000, the
        // machine runs to 30'000 and the command waits for a later turn.
        int64_t until = std::min({to.until_us, next_command_time(), next_keep_us_});
        if (net_) until = std::min(until, net_->gate_time());
        if (check_) until = std::min(until, check_->gate_time());
        const Stop stop = machine_.run({until, to.frames, to.key_waits, to.fine_until_us});
        if (stop == Stop::Starved) {
            std::fprintf(stderr, "pelixorn: the program waits for a key at %.6f s and the script gives no more\n",
                         static_cast<double>(machine_.now_us()) / 1e6);
            end_when_heard(kStatusScriptStarved);
            continue;
        }
        // Back to the top, where a linked end is settled before the caller hears of it.
        if (stop == Stop::Ended) continue;
        if (stop != Stop::Deadline) return stop;
        const int64_t now = machine_.now_us();
        // A tick's gate goes before the commands at its time.
        if (net_ && now >= net_->gate_time()) {
            const Go go = net_->cross();
            if (go == Go::Held) return Stop::Held;
            if (go == Go::Over) return link_lost();
            // With nothing more of this side's script, the program waits
            // for a key only so long.
            if (machine_.waiting_for_key() && script_done()) {
                // Looked at only at gates, so the wait is measured to the tick: with a patience of
                // 2'000'000, a wait first seen at 5'000'000 ends the run at the first gate from
                // 7'000'000 on. A gate where the program is not waiting, or the script has more to
                // give, starts the count afresh at -1.
                if (key_wait_since_ < 0) key_wait_since_ = now;
                if (now - key_wait_since_ >= linked_patience_us) {
                    std::fprintf(stderr,
                                 "pelixorn: the program waits for a key at %.6f s and the script gives no more\n",
                                 static_cast<double>(now) / 1e6);
                    end_when_heard(kStatusScriptStarved);
                }
            } else {
                key_wait_since_ = -1;
            }
            continue;
        }
        if (check_ && now >= check_->gate_time()) {
            if (!check_->cross()) {
                std::fprintf(stderr, "pelixorn: %s\n", check_->why().c_str());
                end(kStatusWentApart);
                return Stop::Ended;
            }
            continue;
        }
        // Before the commands due now, so that the state kept holds none of their effects.
        if (now >= next_keep_us_) keep_state();
        // The time is the one read before the loop: a load line may take the machine back, and the
        // other commands due by then are still carried out. An end stops the loop, leaving later
        // screenshots in commands_ for finish() to report.
        while (!commands_.empty() && commands_.front().t_us <= now && !machine_.ended() && !ending_) {
            const ScriptEvent ev = std::move(commands_.front());
            commands_.pop_front();
            command(ev);
        }
        if (machine_.ended()) return Stop::Ended;
        if (ending_) continue;
        // Read anew, since a load among the commands may have moved machine time.
        if (machine_.now_us() >= std::min(to.until_us, to.fine_until_us)) return Stop::Deadline;
    }
}

const std::string& Session::held_for() const {
    static const std::string none;
    return net_ ? net_->held_for() : none;
}

void Session::wait(int ms) {
    if (net_) net_->wait(ms);
}

Stop Session::link_lost() {
    why_ = net_->why();
    std::fprintf(stderr, "pelixorn: %s\n", why_.c_str());
    end(net_->status());
    return Stop::Ended;
}

void Session::command(const ScriptEvent& ev) {
    switch (ev.kind) {
    case ScriptEvent::Input:
        if (net_)
            net_->add_local(ev.input);
        else
            machine_.schedule(ev.input);
        break;
    case ScriptEvent::Shot:
        if (std::string why; !write_png(ev.path, machine_.video(), &why))
            report_output_failure("screenshot", ev.path, why + " (script line " + std::to_string(ev.line) + ")");
        break;
    case ScriptEvent::End: end_when_heard(0); break;
    case ScriptEvent::Save: machine_.save(states_[ev.path]); break;
    case ScriptEvent::Load: {
        auto it = states_.find(ev.path);
        // A name never saved and a state that does not fit are treated alike: it is said, and the
        // run goes on.
        if (it == states_.end() || !machine_.load(it->second)) {
            std::fprintf(stderr, "pelixorn: script line %d: no state '%s' to load\n", ev.line, ev.path.c_str());
            break;
        }
        if (Trace* t = machine_.trace())
            t->note(machine_.now_us(), "load " + ev.path + " (script line " + std::to_string(ev.line) + ")");
        // The boundaries the check has kept belong to the time before the load and cannot be
        // compared with what follows.
        if (check_) check_->restart();
        break;
    }
    }
}

void Session::keep_states(int64_t every_us) {
    // The floor matters: with an interval of 0 the next keeping time would never move on, and
    // run() would go round without the machine advancing.
    keep_every_us_ = std::max<int64_t>(every_us, 1000);
    for (const Input& in : machine_.take_scheduled()) {
        replayed_.push_back(in);
        machine_.schedule(in);
    }
    // The first state is kept at once, so go_back() has one from the start to fall back on.
    next_keep_us_ = machine_.now_us();
}

void Session::keep_state() {
    // So many states at most: past that, every other one goes, and they
    // stand twice as far apart from then on.
    constexpr size_t kMostKept = 512;
    const int64_t now = machine_.now_us();
    machine_.save(kept_[now]);
    if (kept_.size() > kMostKept) {
        bool drop = false;
        for (auto it = kept_.begin(); it != kept_.end();) {
            // The first goes untouched, then every second one is dropped, except that the newest
            // always stays: of states 0 to 4, 0, 2 and 4 remain. Both branches step the iterator,
            // as erase() returns the one after.
            it = drop && std::next(it) != kept_.end() ? kept_.erase(it) : std::next(it);
            drop = !drop;
        }
        keep_every_us_ *= 2;
    }
    next_keep_us_ = now + keep_every_us_;
}

bool Session::go_back(int64_t us) {
    if (kept_.empty() || machine_.ended()) return false;
    // Finds the first state past the target, then steps back one: at 10 s, going back 3 s with
    // states at 6 s and 8 s, it finds 8 and takes 6. When all are later than the target, the
    // earliest is used.
    auto it = kept_.upper_bound(machine_.now_us() - us);
    if (it != kept_.begin()) --it;
    if (!machine_.load(it->second)) return false;
    // Later states are of a timeline that will be played again.
    kept_.erase(std::next(it), kept_.end());
    // The inputs from the state's time on are to come again.
    machine_.take_scheduled();
    for (const Input& in : replayed_)
        if (in.t_us >= it->first) machine_.schedule(in);
    next_keep_us_ = machine_.now_us() + keep_every_us_;
    return true;
}

bool Session::put_back(const SaveState& state, const std::string& what) {
    if (net_ || machine_.ended()) return false;
    // Taken before the load changes machine time: the recording is cut at this moment, while the
    // trace note carries the time loaded.
    const int64_t at = machine_.now_us();
    SaveState before;
    // A copy to return to, so that a load that fails leaves the machine as it was.
    machine_.save(before);
    if (!machine_.load(state)) {
        machine_.load(before);
        return false;
    }
    if (Trace* t = machine_.trace()) t->note(machine_.now_us(), "load " + what);
    if (recorder_) {
        std::fprintf(stderr, "pelixorn: %s loaded: the recording %s ends where it was loaded\n", what.c_str(),
                     recorder_->recording().path().c_str());
        recorder_->cut_at(at, what + " was loaded", 0);
        recorder_->finish(0);
        // With the recorder gone, nothing after the load reaches the closed recording, and
        // finish() passes it by.
        recorder_.reset();
    }
    if (check_) check_->restart();
    return true;
}

void Session::end(int status) {
    if (ended()) return;
    // Not patient: the link is not waited for. This comes before end_now(), so the program is
    // ended at the boundary the machine was put back to.
    if (net_) net_->end_here(false);
    // A status already being held for wins: if the script's end with 0 is pending, a host ending
    // with another status still gives 0.
    end_now(ending_.value_or(status));
}

void Session::end_when_heard(int status) {
    if (!net_) return end(status);
    // The first end asked for stands; later ones do not change its status.
    if (!ending_) ending_ = status;
}

void Session::end_now(int status) {
    ending_.reset();
    settling_ = false;
    // Tells run() that this end needs no settling with the other side.
    ended_here_ = true;
    if (recorder_) recorder_->end_by_host(status);
    machine_.end_program(status);
}

void Session::text_display() {
    if (recorder_) recorder_->recording().text_display(machine_.now_us());
}

void Session::cut_recording(const std::string& why, int status) {
    if (!recorder_) return;
    recorder_->cut(why, status);
    recorder_->finish(status);
}

void Session::finish(int status) {
    if (finished_) return;
    finished_ = true;
    if (net_) net_->close(status);
    // Lets out the recording lines the check still holds, so it must come before the recorder is
    // finished.
    if (check_) check_->close();
    if (recorder_) recorder_->finish(status);
    // A picture the script asked for after the program had ended was never
    // taken: that is a lost file, not a silent success.
    for (const ScriptEvent& ev : commands_)
        if (ev.kind == ScriptEvent::Shot) {
            char when[96];
            std::snprintf(when, sizeof when, "the program ended at %.6f s, before its time (script line %d)",
                          static_cast<double>(machine_.now_us()) / 1e6, ev.line);
            report_output_failure("screenshot", ev.path, when);
        }
    // Inputs and other commands left over are dropped without a word.
    commands_.clear();
}

}  // namespace pc
