// A stack of its own for the program (switched to with Boost.Context; in a
// browser, with Emscripten's fibers): the game runs on it as it was written,
// blocking in its waits, while whoever runs the machine switches to it and
// back.  The program gives control back (yield) at its waits; the runner
// resumes it when it wants the machine to go on.
//
// A stopped stack can be copied out and put back (a save state): the frames
// on it then go on from where they were when it was copied.  That holds for
// frames that own nothing elsewhere across a yield (no heap memory, no open
// files), which is the case of the game's code and of the machine's calls
// that yield.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pc {

class Fiber {
public:
    // body runs on the new stack at the first resume; it must not throw.
    // The stack is the fiber's own, or the memory given (stack_bytes of it,
    // which outlives the fiber).
    Fiber(size_t stack_bytes, std::function<void()> body, uint8_t* stack = nullptr);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // From outside: runs the body until it yields or returns.
    void resume();
    // From the body: gives control back to whoever resumed it.
    void yield();
    bool started() const { return started_; }
    bool finished() const { return finished_; }
    bool running() const { return running_; }

    // A stopped (yielded) stack: its registers and the part of it in use,
    // appended to out; and put back from such bytes (false when they are
    // not a stack of this fiber).
    void save(std::vector<uint8_t>& out) const;
    bool load(const uint8_t*& p, const uint8_t* end);
    // Where the stack lies.
    const uint8_t* stack_base() const { return stack_; }

#if defined(__EMSCRIPTEN__)
    // From the body: it is done, its frames left as they are (they own
    // nothing), and control goes back for good.  (A browser's C++ has no
    // exceptions to unwind them with.)
    [[noreturn]] void abandon();
#endif

    struct Transfer;

private:
    static void entry(Transfer t);
#if defined(__EMSCRIPTEN__)
    struct Contexts;
    std::unique_ptr<Contexts> web_;
#endif

    std::function<void()> body_;
    std::unique_ptr<uint8_t[]> own_stack_;
    uint8_t* stack_;
    size_t stack_size_;
    // Where each side stopped (Boost.Context's contexts: a stack pointer
    // with the registers pushed under it).
    void* inside_ = nullptr;
    void* outside_ = nullptr;
    bool started_ = false;
    bool finished_ = false;
    bool running_ = false;
    // The sanitizers' view of the switches.
    void* fake_stack_ = nullptr;
    const void* outside_bottom_ = nullptr;
    size_t outside_size_ = 0;
};

// Copies bytes the address sanitizer may hold poisoned (a stack's frames'
// guards, a module's variables' guards) without its checks.
void copy_unchecked(void* to, const void* from, size_t n);

}  // namespace pc
