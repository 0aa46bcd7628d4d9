// The rotation, scaling and two-image kernels of core/vector/Geometry.h and
// Combine.h, on every instruction set the build compiled that this
// processor runs: against
// their references on random rows of every length 0 ... 200 at offsets 0 ...
// 3, and against the rule itself on chosen values. Every row ends where its
// allocation ends, so that a read or write past it shows under the
// sanitizers.
#include "core/vector/Geometry.h"
#include "core/vector/Combine.h"
#include "VectorTestUtil.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Rng = std::mt19937;
using vectortest::OnEveryTarget;
using vectortest::Row;

using Bytes = Row<unsigned char>;

// Each byte takes the low 8 bits of its own draw, so the rows depend only on the seed and on the
// order of the calls. Adding or moving a call changes the data of every later one.
std::vector<unsigned char> Random(Rng &rng, int64_t n) {
    std::vector<unsigned char> v(static_cast<size_t>(n));
    for (auto &b : v) b = static_cast<unsigned char>(rng());
    return v;
}

// Clamps of the sums and products: below, at and past a byte, past a sum of
// two bytes and past a product.
const uint32_t kTops[] = {0, 1, 99, 254, 255, 256, 300, 509, 510, 65025, UINT32_MAX};

// A check tests one length at one offset. It returns void because the fatal assertions inside it
// leave by a plain return, which ends that check and not the test around it.
struct KernelCase {
    const char *name;
    std::function<void(Rng &, int64_t n, int offset)> check;
};

const KernelCase kKernels[] = {
    {"CombineBytes",
     [](Rng &rng, int64_t n, int offset) {
         // Operations 0 to 5 are the sum, the difference held at 0, the product, the mean rounded
         // down, the larger and the smaller, as kCombineRules pins them down.
         for (int operation = 0; operation < 6; ++operation)
             for (uint32_t top : kTops) {
                 SCOPED_TRACE("operation " + std::to_string(operation) + ", top " + std::to_string(top));
                 const auto a = Random(rng, n), b = Random(rng, n);
                 // The kernels write their result over the first operand, so the reference works
                 // on a copy and a stays intact for the run on one row below.
                 auto want = a;
                 pictra::plain::CombineBytes(want.data(), b.data(), n, operation, top);
                 // The second row gets another offset than the first, so a kernel cannot pass by
                 // relying on both having the same one.
                 Bytes got(a, offset), second(b, (offset + 1) % 4);
                 pictra::CombineBytes(got.get(), second.get(), n, operation, top);
                 ASSERT_EQ(want, got.copy());
                 // The image with itself: both operands are the same row.
                 want = a;
                 // The reference gets the same row twice as well. A kernel that stored part of a
                 // result and then read those bytes again as its second operand would differ from
                 // it here.
                 pictra::plain::CombineBytes(want.data(), want.data(), n, operation, top);
                 Bytes self(a, offset);
                 pictra::CombineBytes(self.get(), self.get(), n, operation, top);
                 ASSERT_EQ(want, self.copy());
             }
     }},
    {"CombinePixels24",
     [](Rng &rng, int64_t n, int offset) {
         for (int operation = 0; operation < 6; ++operation)
             for (uint32_t top : {0u, 255u, 0x10000u, 0xFFFFFFu, 0x1000000u, UINT32_MAX}) {
                 // The tops lie around the channel borders and the 24-bit limit. Just past that
                 // limit, a value held at 0x1000000 keeps only its low 24 bits and is stored as 0.
                 SCOPED_TRACE("operation " + std::to_string(operation) + ", top " + std::to_string(top));
                 // The length n counts pixels here, so each row holds 3 * n bytes.
                 const auto a = Random(rng, 3 * n), b = Random(rng, 3 * n);
                 auto want = a;
                 pictra::plain::CombinePixels24(want.data(), b.data(), n, operation, top);
                 Bytes got(a, offset), second(b, (offset + 3) % 4);
                 pictra::CombinePixels24(got.get(), second.get(), n, operation, top);
                 ASSERT_EQ(want, got.copy());
                 want = a;
                 pictra::plain::CombinePixels24(want.data(), want.data(), n, operation, top);
                 Bytes self(a, offset);
                 pictra::CombinePixels24(self.get(), self.get(), n, operation, top);
                 ASSERT_EQ(want, self.copy());
             }
     }},
    {"LogicBytes",
     [](Rng &rng, int64_t n, int offset) {
         // Operation 0 is one minus a and leaves b unread; 1, 2 and 3 are and, or and exclusive
         // or; 4 and 5 are one minus the and, and one minus the or.
         for (int operation = 0; operation < 6; ++operation)
             for (unsigned char one : {1, 255}) {
                 SCOPED_TRACE("operation " + std::to_string(operation) + ", one " + std::to_string(one));
                 const auto a = Random(rng, n), b = Random(rng, n);
                 auto want = a;
                 pictra::plain::LogicBytes(want.data(), b.data(), n, operation, one);
                 // With offsets 0 to 3, 3 - offset gives 3 to 0, which never equals the first
                 // row's offset.
                 Bytes got(a, offset), second(b, 3 - offset);
                 pictra::LogicBytes(got.get(), second.get(), n, operation, one);
                 ASSERT_EQ(want, got.copy());
             }
     }},
    {"CountDifferent",
     [](Rng &rng, int64_t n, int offset) {
         // Rows that differ in about one byte of four, some in the last.
         const auto a = Random(rng, n);
         auto b = a;
         int64_t want = 0;
         for (int64_t i = 0; i < n; ++i)
             if (rng() % 4 == 0 || (i == n - 1 && offset == 1)) {
                 // The amount added is 1 to 255, never a multiple of 256, so the byte surely
                 // changes even when it wraps: 200 + 100 = 300 is stored as 44. That keeps want an
                 // exact count.
                 b[size_t(i)] = static_cast<unsigned char>(b[size_t(i)] + 1 + rng() % 255);
                 ++want;
             }
         const Bytes x(a, offset), y(b, (offset + 2) % 4);
         // Kernel and reference are each held against the count made while the rows were built, so
         // an error common to both would still show.
         ASSERT_EQ(want, pictra::CountDifferent(x.get(), y.get(), n));
         ASSERT_EQ(want, pictra::plain::CountDifferent(a.data(), b.data(), n));
     }},
    {"DoubleBytes",
     [](Rng &rng, int64_t n, int offset) {
         // The source has just the (n + 1) / 2 bytes the row reads.
         const auto src = Random(rng, (n + 1) / 2);
         // For n = 5 the source has 3 bytes and the row is s0 s0 s1 s1 s2. An odd length uses its
         // last source byte once, and a kernel that reads one byte more runs past the allocation.
         const Bytes in(src, (offset + 1) % 4);
         Bytes out(n, offset);
         pictra::DoubleBytes(in.get(), out.get(), n);
         std::vector<unsigned char> want(static_cast<size_t>(n));
         for (int64_t j = 0; j < n; ++j) want[size_t(j)] = src[size_t(j / 2)];
         ASSERT_EQ(want, out.copy());
     }},
    {"GatherBytes and GatherPixels24",
     [](Rng &rng, int64_t n, int offset) {
         // Offsets anywhere in a source that ends at its allocation's end,
         // its first and last pixel among them, and some -1.
         for (int pixel : {1, 3}) {
             // The source is at least one byte longer than a pixel, so there are two or more
             // places to start from.
             const int64_t size = 1 + int64_t(rng() % 300) + pixel;
             const auto src = Random(rng, size);
             const Bytes in(src, offset);
             std::vector<int32_t> at(static_cast<size_t>(n));
             for (int64_t x = 0; x < n; ++x) {
                 const uint32_t r = rng();
                 // Offsets count bytes, not pixels, and run from 0 to size - pixel. With 3-byte
                 // pixels and a size of 10 the last start is 7, which reads bytes 7, 8 and 9.
                 at[size_t(x)] = r % 5 == 0 ? -1 : int32_t(r % uint32_t(size - pixel + 1));
             }
             // Set after the random fill, so these two replace whatever was drawn there, a -1
             // included. The last pixel of the source comes first, where a kernel that loads more
             // than the pixel's own bytes would overrun.
             if (n > 1) at[0] = int32_t(size - pixel), at[size_t(n - 1)] = 0;
             std::vector<unsigned char> want(size_t(n * pixel));
             // A negative offset gives a pixel of zeros and reads nothing from the source.
             for (int64_t x = 0; x < n; ++x)
                 for (int k = 0; k < pixel; ++k)
                     want[size_t(x * pixel + k)] = at[size_t(x)] < 0 ? 0 : src[size_t(at[size_t(x)] + k)];
             // Written over bytes that are not 0, so that every 0 is the kernel's.
             Bytes out(std::vector<unsigned char>(want.size(), 0xA5), 3 - offset);
             if (pixel == 1)
                 pictra::GatherBytes(in.get(), at.data(), n, out.get());
             else
                 pictra::GatherPixels24(in.get(), at.data(), n, out.get());
             ASSERT_EQ(want, out.copy()) << pixel << " byte pixels";
         }
     }},
};

TEST(CoreVectorGeometry, EveryKernelMatchesItsReferenceOnEveryTarget) {
    OnEveryTarget([](const char *target) {
        for (const KernelCase &k : kKernels) {
            // Seeding afresh for each kernel gives it the same rows on every target, whatever
            // stands before it in the table.
            Rng rng(11);
            if (!vectortest::EveryLengthAndOffset(std::string(target) + " " + k.name,
                                                  [&](int64_t n, int offset) { k.check(rng, n, offset); }))
                return;
        }
    });
}

// The rule itself at its edges, each value pair repeated over a row long
// enough for every vector width and its tail.
struct RuleCase {
    int operation;
    uint32_t top;
    // The expected byte is what remains after the clamp: the low 8 bits of the clamped result.
    unsigned char a, b, want;
};

// The clamp comes before the cut to a byte. 200 + 200 = 400 is held at 300 and stored as 300 - 256
// = 44, while 20 * 14 = 280 stays under 300 and is stored as 24.
const RuleCase kCombineRules[] = {
    {0, 255, 200, 100, 255}, {0, 99, 50, 49, 99},    {0, 99, 50, 50, 99},    {0, 0, 7, 9, 0},
    {0, 300, 200, 200, 44},  {0, 510, 255, 255, 254}, {1, 255, 3, 9, 0},     {1, 255, 9, 3, 6},
    {2, 255, 16, 16, 255},   {2, 255, 15, 17, 255},   {2, 255, 5, 51, 255},  {2, 99, 9, 11, 99},
    {2, 99, 9, 10, 90},      {2, 255, 0, 255, 0},     {2, 65025, 255, 255, 1}, {2, 300, 20, 14, 24},
    {3, 255, 255, 254, 254}, {3, 255, 1, 0, 0},       {3, 255, 255, 255, 255}, {4, 255, 3, 200, 200},
    {5, 255, 3, 200, 3},
};

// 24-bit pixels as blue + 256 green + 65536 red.
struct PixelRule {
    int operation;
    uint32_t top, a, b, want;
};

// Except for operation 3, a pixel is one 24-bit number, so 0x020000 is larger than 0x01FFFF
// although its green and blue are smaller. Operation 3 works by channel: 0xFE / 2 + 0x02 / 2 =
// 0x7F + 0x01 = 0x80. Halving first makes 1 and 1 give 0, unlike the mean of CombineBytes.
const PixelRule kPixelRules[] = {
    {0, 0xFFFFFF, 0x0000FF, 0x000001, 0x000100},  // the sum carries into green
    {0, 0xFFFFFF, 0xFF0000, 0x010000, 0xFFFFFF}, {0, 0x00FFFF, 0x00FF00, 0x000100, 0x00FFFF},
    {1, 0xFFFFFF, 0x010000, 0x000001, 0x00FFFF},  // and the difference borrows
    {1, 0xFFFFFF, 0x000001, 0x010000, 0},         {2, 0xFFFFFF, 0x001000, 0x001000, 0xFFFFFF},
    {2, 0xFFFFFF, 0x010000, 0x010000, 0},          // 2^32 wraps to 0
    {2, UINT32_MAX, 0x000101, 0x000101, 0x010201}, {2, UINT32_MAX, 0x123456, 0x000100, 0x345600},
    {3, 0xFFFFFF, 0x010101, 0x010101, 0},          // each channel halved first
    {3, 0xFFFFFF, 0xFEFCFA, 0x020406, 0x808080},   {4, 0xFFFFFF, 0x01FFFF, 0x020000, 0x020000},
    {5, 0xFFFFFF, 0x01FFFF, 0x020000, 0x01FFFF},
};

struct LogicRule {
    int operation;
    unsigned char one, a, b, want;
};

// The complement is a subtraction, not a flip of bits: with one = 1 and a = 5 it is 1 - 5 = -4,
// stored as 252, where flipping would give 250.
const LogicRule kLogicRules[] = {
    {0, 1, 0, 9, 1},       {0, 1, 1, 9, 0},       {0, 1, 5, 9, 252},     {0, 255, 0x0F, 0, 0xF0},
    {1, 1, 1, 1, 1},       {1, 255, 0xCC, 0xAA, 0x88}, {2, 255, 0xCC, 0xAA, 0xEE}, {3, 255, 0xCC, 0xAA, 0x66},
    {4, 1, 1, 1, 0},       {4, 1, 0, 1, 1},       {4, 255, 0xCC, 0xAA, 0x77}, {5, 1, 0, 0, 1},
    {5, 255, 0xCC, 0xAA, 0x11},
};

TEST(CoreVectorGeometry, TwoRowRulesAtTheirEdgesOnEveryTarget) {
    // 300 is no multiple of 16, 32 or 64, so byte vectors of these widths leave a tail: 12 bytes
    // after 18 vectors of 16, 44 after 4 of 64.
    constexpr int64_t kLength = 300;
    OnEveryTarget([](const char *target) {
        SCOPED_TRACE(target);
        for (const RuleCase &c : kCombineRules) {
            std::vector<unsigned char> a(kLength, c.a), b(kLength, c.b);
            pictra::CombineBytes(a.data(), b.data(), kLength, c.operation, c.top);
            ASSERT_EQ(a, std::vector<unsigned char>(kLength, c.want))
                << "operation " << c.operation << ", top " << c.top << ", " << int(c.a) << " and " << int(c.b);
        }
        for (const PixelRule &c : kPixelRules) {
            std::vector<unsigned char> a, b, want;
            for (int64_t i = 0; i < kLength; ++i)
                for (int k = 0; k < 3; ++k) {
                    // The lowest byte goes first, so blue leads: 0x000100 is laid out as 0, 1, 0.
                    a.push_back(static_cast<unsigned char>(c.a >> (8 * k)));
                    b.push_back(static_cast<unsigned char>(c.b >> (8 * k)));
                    want.push_back(static_cast<unsigned char>(c.want >> (8 * k)));
                }
            pictra::CombinePixels24(a.data(), b.data(), kLength, c.operation, c.top);
            ASSERT_EQ(a, want) << "operation " << c.operation << ", top " << c.top << ", " << c.a << " and " << c.b;
        }
        for (const LogicRule &c : kLogicRules) {
            std::vector<unsigned char> a(kLength, c.a), b(kLength, c.b);
            pictra::LogicBytes(a.data(), b.data(), kLength, c.operation, c.one);
            // The bytes are cast to int for the message, since a stream would print an unsigned
            // char as a character.
            ASSERT_EQ(a, std::vector<unsigned char>(kLength, c.want))
                << "operation " << c.operation << ", one " << int(c.one) << ", " << int(c.a) << " and " << int(c.b);
        }
    });
}

}  // namespace
