#pragma once

namespace Base {

// Whether the processor runs AVX2: kernels built for it run beside the portable baseline the
// library is built for.
inline bool HasAvx2() noexcept
{
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

}  // namespace Base
