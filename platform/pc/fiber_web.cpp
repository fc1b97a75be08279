// The program's own stack in a browser: Emscripten's fibers, which unwind a
// stack's frames into a buffer and wind them back (Asyncify).  The browser
// calls the page once a frame and the call must return: the machine's run
// switches to the program and back as it does on a PC.
//
// A program stopped at a wait stands in two places: its frames' own values
// (the locals the compiler keeps out of memory, and where each frame was)
// unwound into its buffer, and the part of its C stack in use, from where
// the stack pointer stood at the switch up to the stack's base.  Those two,
// with where each ends and which entry winds it back, are its state.
#include <emscripten/fiber.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/pc/fiber.h"

namespace pc {

namespace {
// What a stack's frames take when unwound: the game's are few and small.
constexpr size_t kUnwoundBytes = 64 * 1024;

// A state's header: the flags, the C stack's bytes in use, the unwound
// bytes, the entry that winds them back.
constexpr size_t kHeader = 1 + 2 * sizeof(uint64_t) + sizeof(int32_t);

template <class T>
void put_at(uint8_t*& p, T v) {
    std::memcpy(p, &v, sizeof v);
    p += sizeof v;
}
template <class T>
T take_at(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
}  // namespace

struct Fiber::Contexts {
    emscripten_fiber_t inside{};
    emscripten_fiber_t outside{};
    std::unique_ptr<uint8_t[]> inside_unwound{new uint8_t[kUnwoundBytes]};
    std::unique_ptr<uint8_t[]> outside_unwound{new uint8_t[kUnwoundBytes]};
    // The program's C stack: on the 16 bytes the compiler takes a stack's
    // frames to be aligned to (a long double's alignment, printf's digits
    // among its users); the allocator gives 8.
    uint8_t* low = nullptr;
    size_t size = 0;
    uint8_t* base() const { return low + size; }
};

void copy_unchecked(void* to, const void* from, size_t n) { std::memcpy(to, from, n); }

Fiber::Fiber(size_t stack_bytes, std::function<void()> body, uint8_t* stack)
    : body_(std::move(body)),
      own_stack_(stack ? nullptr : new uint8_t[stack_bytes]),
      stack_(stack ? stack : own_stack_.get()),
      stack_size_(stack_bytes) {
    web_ = std::make_unique<Contexts>();
    web_->low = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(stack_) + 15) & ~uintptr_t{15});
    web_->size = (stack_size_ - static_cast<size_t>(web_->low - stack_)) & ~size_t{15};
}

Fiber::~Fiber() = default;

void Fiber::resume() {
    if (finished_ || running_) return;
    if (!started_) {
        started_ = true;
        emscripten_fiber_init(
            &web_->inside,
            [](void* self) {
                auto* f = static_cast<Fiber*>(self);
                f->body_();
                f->abandon();
            },
            this, web_->low, web_->size, web_->inside_unwound.get(), kUnwoundBytes);
    }
    emscripten_fiber_init_from_current_context(&web_->outside, web_->outside_unwound.get(), kUnwoundBytes);
    running_ = true;
    emscripten_fiber_swap(&web_->outside, &web_->inside);
}

void Fiber::yield() {
    running_ = false;
    emscripten_fiber_swap(&web_->inside, &web_->outside);
    running_ = true;
}

void Fiber::abandon() {
    finished_ = true;
    running_ = false;
    emscripten_fiber_swap(&web_->inside, &web_->outside);
    std::abort();  // never resumed
}

void Fiber::save(std::vector<uint8_t>& out) const {
    if (running_) throw std::logic_error("a running stack cannot be copied");
    const bool live = started_ && !finished_;
    const emscripten_fiber_t& in = web_->inside;
    const auto* sp = live ? static_cast<const uint8_t*>(in.stack_ptr) : web_->base();
    const auto* unwound_end = live ? static_cast<const uint8_t*>(in.asyncify_data.stack_ptr) : web_->inside_unwound.get();
    const auto c_used = static_cast<uint64_t>(web_->base() - sp);
    const auto unwound = static_cast<uint64_t>(unwound_end - web_->inside_unwound.get());
    const size_t at = out.size();
    out.resize(at + kHeader + c_used + unwound);
    uint8_t* p = out.data() + at;
    put_at(p, static_cast<uint8_t>(started_ | finished_ << 1));
    put_at(p, c_used);
    put_at(p, unwound);
    put_at(p, static_cast<int32_t>(live ? in.asyncify_data.rewind_id : 0));
    std::memcpy(p, sp, c_used);
    std::memcpy(p + c_used, web_->inside_unwound.get(), unwound);
}

bool Fiber::load(const uint8_t*& p, const uint8_t* end) {
    if (running_) throw std::logic_error("a running stack cannot be put back");
    if (end - p < static_cast<ptrdiff_t>(kHeader)) return false;
    const auto flags = take_at<uint8_t>(p);
    const auto c_used = take_at<uint64_t>(p + 1);
    const auto unwound = take_at<uint64_t>(p + 1 + sizeof(uint64_t));
    const auto rewind_id = take_at<int32_t>(p + 1 + 2 * sizeof(uint64_t));
    if (c_used > web_->size || unwound > kUnwoundBytes ||
        static_cast<uint64_t>(end - p) - kHeader < c_used + unwound)
        return false;
    const bool live = (flags & 1) && !(flags & 2);
    if (!live && (c_used || unwound)) return false;
    started_ = flags & 1;
    finished_ = flags & 2;
    p += kHeader;
    if (live) {
        // Switched to, the stack winds its frames back from the buffer (no
        // entry to call) onto the C stack as it stood.
        emscripten_fiber_t& in = web_->inside;
        emscripten_fiber_init(&in, nullptr, this, web_->low, web_->size, web_->inside_unwound.get(), kUnwoundBytes);
        in.stack_ptr = web_->base() - c_used;
        std::memcpy(in.stack_ptr, p, c_used);
        std::memcpy(web_->inside_unwound.get(), p + c_used, unwound);
        in.asyncify_data.stack_ptr = web_->inside_unwound.get() + unwound;
        in.asyncify_data.rewind_id = rewind_id;
    }
    p += c_used + unwound;
    return true;
}

}  // namespace pc
