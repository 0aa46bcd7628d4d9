// Raw deflate of literals and runs of the byte before (matches at distance
// 1), what zlib's run-length strategy finds, coded here with one 64-bit bit
// buffer and no hash tables: a photograph's PNG is saved in about two
// thirds of the time it takes through zlib, at the same size (docs/io.md).
// Each block is the smaller of dynamic Huffman codes and stored bytes, so
// noise grows by a few bytes a block at most.
#include "IoInternal.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <vector>

namespace {

using u8 = unsigned char;

constexpr size_t kBlock = size_t(1) << 15;  // input bytes a block: a stored one holds them
constexpr int kEnd = 256, kLiterals = 286, kDistances = 2, kLengthCodes = 19;
constexpr int kMinRun = 3, kMaxRun = 258;

// Length 3..258 to its code (257..285 less 257), extra bits and base.
struct Lengths {
    u8 code[kMaxRun + 1];
    u8 extra[29];
    uint16_t base[29];
    Lengths() {
        int start = kMinRun;
        for (int c = 0; c < 28; ++c) {
            extra[c] = static_cast<u8>(c < 8 ? 0 : c / 4 - 1);
            base[c] = static_cast<uint16_t>(start);
            for (int k = 0; k < (1 << extra[c]) && start + k < kMaxRun; ++k) code[start + k] = static_cast<u8>(c);
            start += 1 << extra[c];
        }
        extra[28] = 0, base[28] = kMaxRun, code[kMaxRun] = 28;
    }
};
const Lengths kLengths;

struct Bits {
    u8 *out;
    uint64_t buffer = 0;
    int count = 0;
    // Up to 56 bits at a time, without a branch: the whole bytes go out
    // and stay written; out has 8 bytes of room beyond what it writes.
    void Put(uint64_t value, int n) {
        buffer |= value << count;
        count += n;
        std::memcpy(out, &buffer, 8);  // little-endian: the stream's order
        out += count >> 3;
        buffer >>= count & ~7;
        count &= 7;
    }
    void Align() {
        while (count > 0) {
            *out++ = static_cast<u8>(buffer);
            buffer >>= 8;
            count = count > 8 ? count - 8 : 0;
        }
        buffer = 0;
    }
};

// Code lengths of at most `limit` bits for the counts (Huffman's, with the
// counts halved until they fit), at least two codes given a length.
void CodeLengths(const uint32_t *counts, int n, int limit, u8 *lengths) {
    std::vector<uint32_t> c(counts, counts + n);
    int used = 0;
    for (int i = 0; i < n; ++i) used += c[i] != 0;
    for (int i = 0; used < 2 && i < n; ++i)
        if (!c[i]) c[i] = 1, ++used;
    for (;;) {
        // Nodes: 0..n-1 leaves, then the joined; parent of each.
        std::vector<int> parent(size_t(2 * n), -1);
        using Node = std::pair<uint64_t, int>;
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
        for (int i = 0; i < n; ++i)
            if (c[i]) heap.push({c[i], i});
        int next = n;
        while (heap.size() > 1) {
            const Node a = heap.top();
            heap.pop();
            const Node b = heap.top();
            heap.pop();
            parent[size_t(a.second)] = parent[size_t(b.second)] = next;
            heap.push({a.first + b.first, next++});
        }
        int longest = 0;
        for (int i = 0; i < n; ++i) {
            int depth = 0;
            if (c[i])
                for (int p = i; parent[size_t(p)] >= 0; p = parent[size_t(p)]) ++depth;
            lengths[i] = static_cast<u8>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= limit) return;
        for (uint32_t &v : c)
            if (v) v = (v + 1) / 2;
    }
}

// Canonical codes for the lengths, bit-reversed as the stream sends them.
void Codes(const u8 *lengths, int n, uint16_t *codes) {
    int perLength[16] = {};
    for (int i = 0; i < n; ++i) ++perLength[lengths[i]];
    perLength[0] = 0;
    int next[16] = {}, code = 0;
    for (int b = 1; b < 16; ++b) next[b] = code = (code + perLength[b - 1]) << 1;
    for (int i = 0; i < n; ++i) {
        const int len = lengths[i];
        if (!len) continue;
        unsigned v = unsigned(next[len]++), r = 0;
        for (int k = 0; k < len; ++k, v >>= 1) r = (r << 1) | (v & 1);
        codes[i] = static_cast<uint16_t>(r);
    }
}

// A token: a literal 0..255, or 256 + a run's length.
size_t Tokens(const u8 *__restrict data, size_t from, size_t to, uint16_t *__restrict tokens,
              uint32_t *__restrict counts) {
    // The literals counted in two tables by turns: a byte that comes again
    // soon waits less for its count's last increment.
    uint32_t spare[2][256] = {};
    size_t k = 0;
    for (size_t i = from; i < to;) {
        const u8 x = data[i];
        if (i > 0 && x == data[i - 1] && i + 2 < to && data[i + 1] == x && data[i + 2] == x) {
            size_t end = i + 3;
            const size_t most = std::min(to, i + kMaxRun);
            while (end < most && data[end] == x) ++end;
            const size_t run = end - i;
            tokens[k++] = static_cast<uint16_t>(256 + run);
            ++counts[257 + kLengths.code[run]];
            i = end;
        } else {
            tokens[k] = x;
            ++spare[k & 1][x];
            ++k, ++i;
        }
    }
    for (int v = 0; v < 256; ++v) counts[v] += spare[0][v] + spare[1][v];
    return k;
}

constexpr u8 kLengthOrder[kLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The code lengths of both alphabets run-length coded: (symbol, extra value).
size_t LengthSymbols(const u8 *lengths, int n, uint16_t *symbols) {
    size_t k = 0;
    for (int i = 0; i < n;) {
        const u8 v = lengths[i];
        int run = 1;
        while (i + run < n && lengths[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            for (; run >= 11; run -= std::min(run, 138)) symbols[k++] = static_cast<uint16_t>(18 | (std::min(run, 138) - 11) << 8);
            if (run >= 3) symbols[k++] = static_cast<uint16_t>(17 | (run - 3) << 8), run = 0;
        } else {
            symbols[k++] = v, --run;
            for (; run >= 3; run -= std::min(run, 6)) symbols[k++] = static_cast<uint16_t>(16 | (std::min(run, 6) - 3) << 8);
        }
        for (; run > 0; --run) symbols[k++] = v;
    }
    return k;
}

constexpr int ExtraOfLengthSymbol(int s) { return s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0; }

void Stored(Bits &bits, const u8 *data, size_t n, bool final) {
    bits.Put(final ? 1 : 0, 3);
    bits.Align();
    const u8 head[4] = {static_cast<u8>(n), static_cast<u8>(n >> 8), static_cast<u8>(~n), static_cast<u8>(~n >> 8)};
    std::memcpy(bits.out, head, 4);
    if (n) std::memcpy(bits.out + 4, data, n);
    bits.out += 4 + n;
}

void Block(Bits &bits, const u8 *data, size_t from, size_t to, bool final) {
    static thread_local uint16_t tokens[kBlock];
    uint32_t counts[kLiterals] = {};
    const size_t n = Tokens(data, from, to, tokens, counts);
    counts[kEnd] = 1;
    u8 lengths[kLiterals + kDistances];
    CodeLengths(counts, kLiterals, 15, lengths);
    int literals = kLiterals;
    while (literals > 257 && !lengths[literals - 1]) --literals;
    // The distances' lengths follow the literals' directly: distance 1, and
    // one unused code to complete the tree.
    lengths[literals] = lengths[literals + 1] = 1;
    uint16_t symbols[kLiterals + kDistances];
    const size_t m = LengthSymbols(lengths, literals + kDistances, symbols);
    uint32_t lengthCounts[kLengthCodes] = {};
    for (size_t i = 0; i < m; ++i) ++lengthCounts[symbols[i] & 31];
    u8 lengthLengths[kLengthCodes];
    CodeLengths(lengthCounts, kLengthCodes, 7, lengthLengths);
    int sent = kLengthCodes;
    while (sent > 4 && !lengthLengths[kLengthOrder[sent - 1]]) --sent;

    // The dynamic block's size in bits, to weigh against storing.
    uint64_t size = 3 + 14 + 3 * uint64_t(sent);
    for (int s = 0; s < kLengthCodes; ++s) size += uint64_t(lengthCounts[s]) * (lengthLengths[s] + ExtraOfLengthSymbol(s));
    for (int s = 0; s < literals; ++s) size += uint64_t(counts[s]) * lengths[s];
    for (int c = 0; c < 29; ++c) size += uint64_t(counts[257 + c]) * (kLengths.extra[c] + 1);  // and the distance's bit
    if (size > 8 * (to - from) + 42) {
        Stored(bits, data + from, to - from, final);
        return;
    }
    uint16_t codes[kLiterals + kDistances] = {}, lengthCodes[kLengthCodes] = {};
    Codes(lengths, literals, codes);
    Codes(lengthLengths, kLengthCodes, lengthCodes);
    bits.Put((final ? 1 : 0) | 2 << 1, 3);
    bits.Put(uint32_t(literals - 257) | uint32_t(kDistances - 1) << 5 | uint32_t(sent - 4) << 10, 14);
    for (int i = 0; i < sent; ++i) bits.Put(lengthLengths[kLengthOrder[i]], 3);
    for (size_t i = 0; i < m; ++i) {
        const int s = symbols[i] & 31;
        bits.Put(lengthCodes[s], lengthLengths[s]);
        if (ExtraOfLengthSymbol(s)) bits.Put(symbols[i] >> 8, ExtraOfLengthSymbol(s));
    }
    // A copy that the bytes written cannot alias, kept in registers.
    Bits local = bits;
    for (size_t i = 0; i < n; ++i) {
        const unsigned t = tokens[i];
        if (t < 256) {
            local.Put(codes[t], lengths[t]);
        } else {
            const int run = int(t - 256), c = kLengths.code[run], s = 257 + c;
            // length code, its extra bits, then distance code 0 ('0', one bit)
            local.Put(codes[s] | uint32_t(run - kLengths.base[c]) << lengths[s], lengths[s] + kLengths.extra[c] + 1);
        }
    }
    local.Put(codes[kEnd], lengths[kEnd]);
    bits = local;
}

}  // namespace

size_t pictraio::RunDeflateBound(size_t n) { return n + (n / kBlock + 2) * 8 + 32; }

size_t pictraio::RunDeflate(const unsigned char *data, size_t n, bool last, unsigned char *out) {
    Bits bits{out};
    for (size_t from = 0; from < n; from += kBlock) {
        const size_t to = std::min(n, from + kBlock);
        Block(bits, data, from, to, last && to == n);
    }
    // A full flush: an empty stored block leaves the stream on a byte.
    if (!last || n == 0) Stored(bits, nullptr, 0, last);
    bits.Align();
    return size_t(bits.out - out);
}
