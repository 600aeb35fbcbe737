// Deterministic placement for the saver styles: an integer hash mapped to
// [0, 1), so a frame depends only on its arguments.
#pragma once

#include <cstdint>

namespace zd_shell {

constexpr std::uint32_t hash_spread = 0x9e3779b1u;

// Spreads an index before it is combined with a per-quantity constant.
constexpr std::uint32_t spread_index(std::uint32_t index)
{
    return index * hash_spread;
}

// xxHash32's final avalanche; the low 24 bits as a fraction in [0, 1).
constexpr double unit_hash(std::uint32_t x)
{
    x ^= x >> 15;
    x *= 0x85ebca77u;
    x ^= x >> 13;
    x *= 0xc2b2ae3du;
    x ^= x >> 16;
    return static_cast<double>(x & 0xffffffu) / 16777216.0;
}

}  // namespace zd_shell
