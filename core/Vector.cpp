// The switch between the dispatched kernels and their scalar references.
#include "core/vector/Dispatch.h"

#include <cstdlib>

namespace pictra {

bool NoVector() {
    // Read once: a kernel must not change its mind within a run.
    static const bool off = [] {
        const char *v = std::getenv("PICTRA_NOVECTOR");
        return v && *v && !(v[0] == '0' && v[1] == 0);
    }();
    return off;
}

}  // namespace pictra
