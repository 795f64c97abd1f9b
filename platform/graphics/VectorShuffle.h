#pragma once

// Lanes of a vector picked by indices known only at run time, as GCC's __builtin_shuffle does:
// one vector (indices modulo its lane count) or two (modulo twice that, the second's lanes
// after the first's). GCC compiles the builtin itself; clang, which builds the fuzzing targets,
// has no such builtin (its shufflevector wants constant indices), so there each lane is picked
// in turn: slower, and the same lanes.

#if defined(__clang__)
template <typename Vector, typename Indices>
inline Vector vectorShuffle(Vector v, Indices index)
{
    constexpr int lanes = int(sizeof(Vector) / sizeof(v[0]));
    Vector out;
    for (int i = 0; i < lanes; ++i)
        out[i] = v[int(index[i]) & (lanes - 1)];
    return out;
}
template <typename Vector, typename Indices>
inline Vector vectorShuffle(Vector a, Vector b, Indices index)
{
    constexpr int lanes = int(sizeof(Vector) / sizeof(a[0]));
    Vector out;
    for (int i = 0; i < lanes; ++i) {
        const int lane = int(index[i]) & (2 * lanes - 1);
        out[i] = lane < lanes ? a[lane] : b[lane - lanes];
    }
    return out;
}
#else
// The builtin itself, so that GCC's code is what it was; as a function taking wide vectors by
// value it would also warn, in sources built without the wide instruction sets, that their
// passing differs from the wide forms'.
#define vectorShuffle __builtin_shuffle
#endif
