// Plain values into a save state's bytes and back out, checked against the
// end of the bytes on the way out.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace pc {

template <class T>
void put(std::vector<uint8_t>& out, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const size_t at = out.size();
    out.resize(at + sizeof v);
    std::memcpy(out.data() + at, &v, sizeof v);
}

template <class T>
bool take(const uint8_t*& p, const uint8_t* end, T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (static_cast<size_t>(end - p) < sizeof v) return false;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return true;
}

}  // namespace pc
