// The program's own stack in a browser: Emscripten's fibers, which unwind a
// stack's frames into a buffer and wind them back (Asyncify).  The browser
// calls the page once a frame and the call must return: the machine's run
// switches to the program and back as it does on a PC.  Save states are for
// the PC's own builds; a page keeps none.
#include <emscripten/fiber.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/fiber.h"

namespace pc {

namespace {
// What a stack's frames take when unwound: the game's are few and small.
constexpr size_t kUnwoundBytes = 64 * 1024;
}  // namespace

struct Fiber::Contexts {
    emscripten_fiber_t inside{};
    emscripten_fiber_t outside{};
    std::unique_ptr<uint8_t[]> inside_unwound{new uint8_t[kUnwoundBytes]};
    std::unique_ptr<uint8_t[]> outside_unwound{new uint8_t[kUnwoundBytes]};
};

void copy_unchecked(void* to, const void* from, size_t n) { std::memcpy(to, from, n); }

Fiber::Fiber(size_t stack_bytes, std::function<void()> body, uint8_t* stack)
    : body_(std::move(body)),
      own_stack_(stack ? nullptr : new uint8_t[stack_bytes]),
      stack_(stack ? stack : own_stack_.get()),
      stack_size_(stack_bytes) {
    web_ = std::make_unique<Contexts>();
}

Fiber::~Fiber() = default;

void Fiber::resume() {
    if (finished_ || running_) return;
    if (!started_) {
        started_ = true;
        // On the 16 bytes the compiler takes a stack's frames to be aligned
        // to (a long double's alignment, printf's digits among its users);
        // the allocator gives 8.
        auto* low = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(stack_) + 15) & ~uintptr_t{15});
        const size_t size = (stack_size_ - static_cast<size_t>(low - stack_)) & ~size_t{15};
        emscripten_fiber_init(
            &web_->inside,
            [](void* self) {
                auto* f = static_cast<Fiber*>(self);
                f->body_();
                f->abandon();
            },
            this, low, size, web_->inside_unwound.get(), kUnwoundBytes);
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

void Fiber::save(std::vector<uint8_t>&) const {
    std::fputs("pelixorn: a page keeps no save states\n", stderr);
    std::abort();
}

bool Fiber::load(const uint8_t*&, const uint8_t*) { return false; }

}  // namespace pc
