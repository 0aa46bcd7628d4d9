// The library's allocations, in one place: every block, array and container
// the library obtains goes through these helpers, so that memory that cannot
// be had is refused like any other failure and recorded on the calling
// thread for PictraOutOfMemory. Not installed.
#ifndef PICTRA_CORE_ALLOCATION_H
#define PICTRA_CORE_ALLOCATION_H

#include "platform/PictraPlatform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>

namespace pictra {

// Records on the calling thread that an allocation failed.
void RecordOutOfMemory();

// Asked once for every allocation before it is tried; false, recorded, when
// it must fail. Only the test seam below makes it fail.
bool MayAllocate(size_t bytes);

// Test seam, not for applications. Of the allocations of at least `atLeast`
// bytes, the next `skip` go through, then `count` fail as if memory had run
// out (count below 0: all the rest, 0: none). PICTRA_FAIL_ALLOCATIONS=
// "count[:atLeast[:skip]]" in the environment sets it at the first
// allocation, for tests of the command. AllocationsRefused counts the
// allocations it has made fail since it was last set.
void FailAllocations(long count, size_t atLeast = 0, long skip = 0);
long AllocationsRefused();

// A zero-filled movable block; null when it cannot be had.
HGLOBAL NewHandle(size_t bytes);

inline size_t BytesOf(size_t count, size_t size) { return count > SIZE_MAX / size ? SIZE_MAX : count * size; }

// count default-initialised elements; null when they cannot be had.
template <class T>
std::unique_ptr<T[]> NewArray(int64_t count) {
    if (count < 0 || uint64_t(count) > SIZE_MAX / sizeof(T)) {
        RecordOutOfMemory();
        return nullptr;
    }
    const size_t n = count > 0 ? static_cast<size_t>(count) : 1;
    if (!MayAllocate(n * sizeof(T))) return nullptr;
    std::unique_ptr<T[]> p(new (std::nothrow) T[n]);
    if (!p) RecordOutOfMemory();
    return p;
}

// Runs grow(), which sizes or fills containers and may throw std::bad_alloc
// (std::length_error for sizes no container takes); false, recorded, when
// the memory could not be had. `bytes` is about what grow asks for.
template <class Grow>
bool Obtain(size_t bytes, Grow &&grow) {
    if (!MayAllocate(bytes)) return false;
    try {
        grow();
        return true;
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    RecordOutOfMemory();
    return false;
}

// v.resize(n), or v.assign(n, value); false when the memory cannot be had.
template <class V>
bool Resize(V &v, size_t n) {
    return Obtain(BytesOf(n, sizeof(typename V::value_type)), [&] { v.resize(n); });
}
template <class V>
bool Resize(V &v, size_t n, const typename V::value_type &value) {
    return Obtain(BytesOf(n, sizeof(typename V::value_type)), [&] { v.assign(n, value); });
}

// Allocations made only to go faster: the work goes another way when they
// fail, so what fails within this scope leaves the record as it was.
class SpareAllocations {
public:
    SpareAllocations();
    ~SpareAllocations();
    SpareAllocations(const SpareAllocations &) = delete;
    SpareAllocations &operator=(const SpareAllocations &) = delete;

private:
    bool m_before;
};

}  // namespace pictra

#endif
