// The vector layer: the one place that decides which instruction sets the
// library's row loops are compiled for and which of them runs. Every hot row
// loop is an entry point declared in the header of its family beside this
// one (Bytes.h, Extremes.h, Grey.h, Geometry.h, Convolution.h, Ranks.h,
// Fourier.h, Combine.h), written once with Highway in core/Vector*.cpp and
// dispatched at run time.
//
// Each entry point is compiled for every instruction set of the build's
// list (SSSE3, SSE4, AVX2, AVX-512 on x86-64; NEON, SVE on 64-bit ARM; and a
// fallback: Highway's emulated 128-bit vectors, or with compilers whose code
// for those is unsafe, the scalar references themselves); the first call
// picks the best one the processor runs. Highway's per-function attributes
// enable each set, so the library needs no optimisation flags of its own
// and -O2 builds get the vector code too. Beside each kernel, in namespace
// plain, is its exact scalar reference: the tests hold every compiled target
// to it, and PICTRA_NOVECTOR=1 in the environment (read once) makes every
// entry point run it instead.
#ifndef PICTRA_CORE_VECTOR_DISPATCH_H
#define PICTRA_CORE_VECTOR_DISPATCH_H

namespace pictra {

// True when PICTRA_NOVECTOR asks for the scalar references.
bool NoVector();

// The name of the instruction set the kernels run on ("AVX2", "NEON", ...,
// "plain" under PICTRA_NOVECTOR).
const char *VectorTarget();

}  // namespace pictra

// Declares the entry point `name` (params) and its scalar reference
// plain::name alike.
#define PICTRA_VECTOR_DECLARE(result, name, params) \
    result name params;                             \
    namespace plain {                               \
    result name params;                             \
    }

// The entry point `name` (params), forwarded with (args) to its scalar
// reference plain::name under PICTRA_NOVECTOR, else to the best compiled
// target of `kernel`. Written once in a kernel file, after HWY_EXPORT(kernel).
#define PICTRA_VECTOR_ENTRY(result, name, kernel, params, args) \
    result name params {                                          \
        if (NoVector()) return plain::name args;                  \
        return HWY_DYNAMIC_DISPATCH(kernel) args;                 \
    }

#endif
