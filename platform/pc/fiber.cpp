#include "platform/pc/fiber.h"

#include <cstring>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define PELIXORN_ASAN 1
#else
#define PELIXORN_ASAN 0
#endif

namespace pc {

namespace {
// What is below the yielding frame when a stack is copied: the switch's own
// return address and whatever a leaf call keeps under the stack pointer.
constexpr size_t kBelowFrame = 1024;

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
    auto* d = static_cast<volatile uint8_t*>(to);
    const auto* s = static_cast<const volatile uint8_t*>(from);
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
#else
    std::memcpy(to, from, n);
#endif
}

Fiber::Fiber(size_t stack_bytes, std::function<void()> body)
    : body_(std::move(body)), stack_(new uint8_t[stack_bytes]), stack_size_(stack_bytes) {}

Fiber::~Fiber() = default;

void Fiber::entry(unsigned lo, unsigned hi) {
    auto* self = reinterpret_cast<Fiber*>((uintptr_t{hi} << 32) | uintptr_t{lo});
    finish_switch(nullptr, &self->outside_bottom_, &self->outside_size_);
    self->body_();
    self->finished_ = true;
    self->running_ = false;
    // The stack is done with: its frames are gone.
    start_switch(nullptr, self->outside_bottom_, self->outside_size_);
    swapcontext(&self->inside_, &self->outside_);
}

void Fiber::resume() {
    if (finished_ || running_) return;
    if (!started_) {
        started_ = true;
        getcontext(&inside_);
        inside_.uc_stack.ss_sp = stack_.get();
        inside_.uc_stack.ss_size = stack_size_;
        inside_.uc_link = nullptr;
        const auto v = reinterpret_cast<uintptr_t>(this);
        makecontext(&inside_, reinterpret_cast<void (*)()>(&Fiber::entry), 2, static_cast<unsigned>(v & 0xFFFFFFFFu),
                    static_cast<unsigned>(v >> 32));
    }
    running_ = true;
    void* fake = nullptr;
    start_switch(&fake, stack_.get(), stack_size_);
    swapcontext(&outside_, &inside_);
    finish_switch(fake, nullptr, nullptr);
}

void Fiber::yield() {
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const auto base = reinterpret_cast<uintptr_t>(stack_.get());
    low_mark_ = stack_.get() + (here - base > kBelowFrame ? here - base - kBelowFrame : 0);
    running_ = false;
    start_switch(&fake_stack_, outside_bottom_, outside_size_);
    swapcontext(&inside_, &outside_);
    finish_switch(fake_stack_, &outside_bottom_, &outside_size_);
    running_ = true;
}

void Fiber::save(std::vector<uint8_t>& out) const {
    if (running_) throw std::logic_error("a running stack cannot be copied");
    const uint8_t* top = stack_.get() + stack_size_;
    const uint8_t* low = started_ && !finished_ ? low_mark_ : top;
    const uint64_t used = static_cast<uint64_t>(top - low);
    const uint8_t flags = static_cast<uint8_t>(started_ | finished_ << 1);
    const size_t at = out.size();
    out.resize(at + 1 + sizeof inside_ + sizeof used + used);
    uint8_t* p = out.data() + at;
    *p++ = flags;
    std::memcpy(p, &inside_, sizeof inside_);
    p += sizeof inside_;
    std::memcpy(p, &used, sizeof used);
    p += sizeof used;
    copy_unchecked(p, low, used);
}

bool Fiber::load(const uint8_t*& p, const uint8_t* end) {
    if (running_) throw std::logic_error("a running stack cannot be put back");
    uint64_t used = 0;
    if (end - p < static_cast<ptrdiff_t>(1 + sizeof inside_ + sizeof used)) return false;
    const uint8_t flags = p[0];
    std::memcpy(&used, p + 1 + sizeof inside_, sizeof used);
    if (used > stack_size_ || static_cast<uint64_t>(end - p) < 1 + sizeof inside_ + sizeof used + used) return false;
    started_ = flags & 1;
    finished_ = flags & 2;
    // In place: the registers point into this very context and stack.
    std::memcpy(&inside_, p + 1, sizeof inside_);
    p += 1 + sizeof inside_ + sizeof used;
    uint8_t* top = stack_.get() + stack_size_;
    low_mark_ = top - used;
#if PELIXORN_ASAN
    // The frames put back are not the ones whose guards are marked now.
    ASAN_UNPOISON_MEMORY_REGION(stack_.get(), stack_size_);
#endif
    copy_unchecked(low_mark_, p, used);
    p += used;
    return true;
}

}  // namespace pc
