// What the kernel tests share: rows that end exactly where their allocation
// ends (so a read or write past them shows under the sanitizers), and a run
// of a body on every compiled instruction set this processor has.
#ifndef PICTRA_TESTS_VECTOR_TEST_UTIL_H
#define PICTRA_TESTS_VECTOR_TEST_UTIL_H

#include "core/vector/Dispatch.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vectortest {

// count elements of T, placed offset bytes past an aligned start and ending
// where the allocation ends.
template <class T>
class Row {
public:
    Row(int64_t count, int offset)
        : count_(count), block_(new unsigned char[std::max<size_t>(1, size_t(offset) + sizeof(T) * size_t(count))]) {
        data_ = reinterpret_cast<T *>(block_.get() + offset);
    }
    Row(const std::vector<T> &values, int offset) : Row(int64_t(values.size()), offset) {
        std::copy(values.begin(), values.end(), data_);
    }
    T *get() const { return data_; }
    std::vector<T> copy() const { return copy(count_); }
    std::vector<T> copy(int64_t count) const { return std::vector<T>(data_, data_ + count); }

private:
    int64_t count_;
    std::unique_ptr<unsigned char[]> block_;
    T *data_;
};

// Runs body once on each compiled instruction set this processor has, with
// the kernels dispatched to it; then lets the best one run again.
inline void OnEveryTarget(const std::function<void(const char *)> &body) {
#if PICTRA_HWY_HEADERS_ONLY
    // Highway's headers alone (the Windows build): the one set compiled.
    const char *name = hwy::TargetName(HWY_STATIC_TARGET);
    if (!pictra::NoVector()) {
        ASSERT_STREQ(pictra::VectorTarget(), name);
    }
    body(name);
#else
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_FALSE(targets.empty());
    for (int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        const char *name = hwy::TargetName(target);
        if (!pictra::NoVector()) {
            ASSERT_STREQ(pictra::VectorTarget(), name);
        }
        body(name);
        if (::testing::Test::HasFatalFailure()) break;
    }
    hwy::SetSupportedTargetsForTest(0);
#endif
}

// Runs check(n, offset) for every length n of 0 ... 200 at offsets 0 ... 3,
// each named in a failure after what; false once a fatal failure stops it.
template <class Check>
bool EveryLengthAndOffset(const std::string &what, const Check &check) {
    for (int64_t n = 0; n <= 200; ++n)
        for (int offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE(what + ", length " + std::to_string(n) + ", offset " + std::to_string(offset));
            check(n, offset);
            if (::testing::Test::HasFatalFailure()) return false;
        }
    return true;
}

}  // namespace vectortest

#endif
