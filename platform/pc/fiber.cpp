/*
 * Runs a function on a stack of its own and switches between that stack and its caller's with
 * Boost.Context. resume jumps in and yield jumps back, each jump handing the other side the
 * context where the jumper stopped, so inside_ and outside_ are renewed at every switch. The
 * address sanitizer, when built in, is told before and after each jump which stack is in use. save
 * and load copy the used top of a stopped stack out and back, and throw while the body is running.
 */
#include "platform/pc/fiber.h"

#include <boost/context/detail/fcontext.hpp>
#include <cstring>
#include <stdexcept>

#include "platform/pc/asan.h"

namespace pc {

namespace bc = boost::context::detail;

struct Fiber::Transfer : bc::transfer_t {};

namespace {
// What a stopped stack has in use below its context, to be safe: the
// switch's own pushes are above it.
constexpr size_t kBelowContext = 256;

void start_switch(void** fake, const void* bottom, size_t size) {
#if PELIXORN_ASAN
    __sanitizer_start_switch_fiber(fake, bottom, size);
#else
    (void)fake, (void)bottom, (void)size;
#endif
}
void finish_switch(void* fake, const void** bottom, size_t* size) {
#if PELIXORN_ASAN
    __sanitizer_finish_switch_fiber(fake, bottom, size);
#else
    (void)fake, (void)bottom, (void)size;
#endif
}
}  // namespace

#if PELIXORN_ASAN
__attribute__((no_sanitize_address))
#endif
void copy_unchecked(void* to, const void* from, size_t n) {
#if PELIXORN_ASAN
    // Volatile accesses keep the compiler from turning the loop into a memcpy call, which the
    // sanitizer would check.
    auto* d = static_cast<volatile uint8_t*>(to);
    const auto* s = static_cast<const volatile uint8_t*>(from);
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
#else
    std::memcpy(to, from, n);
#endif
}

Fiber::Fiber(size_t stack_bytes, std::function<void()> body, uint8_t* stack)
    : body_(std::move(body)),
      own_stack_(stack ? nullptr : new uint8_t[stack_bytes]),
      stack_(stack ? stack : own_stack_.get()),
      stack_size_(stack_bytes) {}

Fiber::~Fiber() = default;

void Fiber::entry(Transfer t) {
    auto* self = static_cast<Fiber*>(t.data);
    self->outside_ = t.fctx;
    // The first entry has no fake stack to restore, hence the null; the bounds of the resumer's
    // stack are recorded for the switch back.
    finish_switch(nullptr, &self->outside_bottom_, &self->outside_size_);
    self->body_();
    // Both flags must be set before the last jump, as nothing on this stack runs after it;
    // finished_ then makes a later resume return at once.
    self->finished_ = true;
    self->running_ = false;
    // The stack is done with: its frames are gone.
    start_switch(nullptr, self->outside_bottom_, self->outside_size_);
    bc::jump_fcontext(self->outside_, nullptr);
}

void Fiber::resume() {
    if (finished_ || running_) return;
    if (!started_) {
        started_ = true;
        // The stack grows downwards, so the context is made at its high end.
        inside_ =
            bc::make_fcontext(stack_ + stack_size_, stack_size_, [](bc::transfer_t t) { entry(Transfer{t}); });
    }
    running_ = true;
    void* fake = nullptr;
    start_switch(&fake, stack_, stack_size_);
    const bc::transfer_t back = bc::jump_fcontext(inside_, this);
    finish_switch(fake, nullptr, nullptr);
    // A context is good for one jump only, so the next resume needs the one the body has just
    // left.
    inside_ = back.fctx;
}

void Fiber::yield() {
    running_ = false;
    start_switch(&fake_stack_, outside_bottom_, outside_size_);
    const bc::transfer_t in = bc::jump_fcontext(outside_, nullptr);
    finish_switch(fake_stack_, &outside_bottom_, &outside_size_);
    // The next resume may come from another place or depth, so the way back is taken afresh.
    outside_ = in.fctx;
    running_ = true;
}

void Fiber::save(std::vector<uint8_t>& out) const {
    if (running_) throw std::logic_error("a running stack cannot be copied");
    const uint8_t* top = stack_ + stack_size_;
    const uint8_t* low = top;
    if (started_ && !finished_) {
        low = static_cast<const uint8_t*>(inside_);
        // A context at offset 5000 is copied from 4744 up; one at offset 200 would reach below the
        // stack, so the copy starts at its base.
        low = low - stack_ > static_cast<ptrdiff_t>(kBelowContext) ? low - kBelowContext : stack_;
    }
    const uint64_t used = static_cast<uint64_t>(top - low);
    const uint64_t context = static_cast<uint64_t>(static_cast<const uint8_t*>(inside_) - stack_);
    // Bit 0 is started, bit 1 finished: 1 is a stopped body, 3 one that has returned.
    const uint8_t flags = static_cast<uint8_t>(started_ | finished_ << 1);
    const size_t at = out.size();
    out.resize(at + 1 + 2 * sizeof(uint64_t) + used);
    uint8_t* p = out.data() + at;
    *p++ = flags;
    std::memcpy(p, &context, sizeof context);
    p += sizeof context;
    std::memcpy(p, &used, sizeof used);
    p += sizeof used;
    copy_unchecked(p, low, used);
}

bool Fiber::load(const uint8_t*& p, const uint8_t* end) {
    if (running_) throw std::logic_error("a running stack cannot be put back");
    uint64_t context = 0, used = 0;
    if (end - p < static_cast<ptrdiff_t>(1 + 2 * sizeof(uint64_t))) return false;
    const uint8_t flags = p[0];
    std::memcpy(&context, p + 1, sizeof context);
    std::memcpy(&used, p + 1 + sizeof context, sizeof used);
    if (used > stack_size_ || static_cast<uint64_t>(end - p) < 1 + 2 * sizeof(uint64_t) + used) return false;
    const bool live = (flags & 1) && !(flags & 2);
    // The context must lie within the copied part: with a 65536-byte stack and 1000 used, from
    // 64536 to 65536.
    if (live && (context > stack_size_ || context < stack_size_ - used)) return false;
    started_ = flags & 1;
    finished_ = flags & 2;
    p += 1 + 2 * sizeof(uint64_t);
#if PELIXORN_ASAN
    // The frames on the stack now are gone, whatever comes back (frames of
    // their own, or a program not yet started that begins afresh at the
    // top): their guards go with them, the ones of the frames put back are
    // not kept in a state.
    ASAN_UNPOISON_MEMORY_REGION(stack_, stack_size_);
#endif
    if (live) {
        inside_ = stack_ + context;
        // The bytes return to the same distance from the top, where the saved context offset
        // expects them.
        copy_unchecked(stack_ + stack_size_ - used, p, used);
    } else {
        inside_ = nullptr;
    }
    p += used;
    return true;
}

}  // namespace pc
