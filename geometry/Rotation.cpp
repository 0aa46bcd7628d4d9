// Rotation in the image plane about the centre, and of the plane in space
// about its vertical and horizontal axes. Pixels are moved, never blended.
#include "core/Allocation.h"
#include "core/Parallel.h"
#include "core/vector/Geometry.h"
#include "geometry/GeometryHelpers.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using namespace pictra;

namespace {

// Degrees to radians in this order: (d / 180) * pi.
inline double Radians(double degrees) { return (degrees * 0.005555555555555556) * 3.141592653589793; }

// NaN fails as well: it would make every later size and coordinate meaningless.
inline bool AngleInRange(double a) { return a >= -360.0 && a <= 360.0; }

// 1 and 4 bits: the result starts at 0, so only set pixels need writing.
template <int Bits>
inline void CopyPx(const unsigned char *src, int64_t sx, unsigned char *dst, int64_t x) {
    const unsigned v = ReadValue(src, sx, Bits);
    if (v) WriteValue(dst, x, Bits, v);
}

// Inverse mapping of every result pixel to its source pixel. Each result
// pixel depends only on its own coordinates, so rows may be visited in any
// order; the products are precomputed per column and per row, which gives
// the same doubles as forming them in place.
// The source offset of every result pixel of one row, or -1 outside the
// source: the same doubles as the per-pixel formula, a row at a time in
// vector code (core/vector/Geometry.h).
void SourceOffsets(const double *dxc, const double *dxs, int64_t n, double dys, double dyc, double halfW, double halfH,
                   double dW, double dH, double lastRow, double rowBytes, double pixelBytes, int32_t *offsets) {
    pictra::SourceOffsets(dxc, dxs, n, RotatedRow{dys, dyc, halfW, halfH, dW, dH, lastRow, rowBytes, pixelBytes},
                          offsets);
}

// Narrows [first, last) to the columns of result row dy whose source pixel
// may lie inside the source. In exact arithmetic the source column is
// (x - W'/2) c - dy s + W/2 and the source row H/2 - dy c - (x - W'/2) s;
// the doubles of the per-pixel formula differ from these by far less than
// a pixel, and a rounded coordinate inside the source needs the exact one
// within -1 ... W (or H). Each bound is solved for x and widened by a
// column, so no column that reaches the source is left out.
void Reach(double dy, double c, double s, double halfW, double halfH, double W, double H, int64_t halfW2,
           int64_t &first, int64_t &last) {
    double lo = static_cast<double>(first), hi = static_cast<double>(last);
    // a + b t within [low, high] for t = x - W'/2.
    auto within = [&](double a, double b, double low, double high) {
        if (b == 0.0) {
            if (a < low || a > high) hi = lo;  // no column
            return;
        }
        double t1 = (low - a) / b, t2 = (high - a) / b;
        if (t1 > t2) std::swap(t1, t2);
        lo = std::max(lo, std::floor(t1 + static_cast<double>(halfW2)) - 1.0);
        hi = std::min(hi, std::ceil(t2 + static_cast<double>(halfW2)) + 2.0);
    };
    within(halfW - dy * s, c, -1.0, W);
    within(halfH - dy * c, -s, -1.0, H);
    if (!(hi > lo)) {
        last = first;
        return;
    }
    first = static_cast<int64_t>(lo);
    last = static_cast<int64_t>(hi);
}

// Sizes and centres of a rotation, and the per-column products dx c and
// dx s that every result row shares; ready is false when their memory
// could not be had.
struct Frame {
    int64_t W, H, W2, H2, srcStride, dstStride, halfW2, halfH2;
    double halfW, halfH;
    std::vector<double> dxc, dxs;
    bool ready = false;

    Frame(const CPictra &src, const CPictra &dst, int bits, double c, double s)
        : W(src.m_pBIH->biWidth), H(src.m_pBIH->biHeight), W2(dst.m_pBIH->biWidth), H2(dst.m_pBIH->biHeight),
          srcStride(AlignedWidth64(W, bits)), dstStride(AlignedWidth64(W2, bits)), halfW2(W2 / 2), halfH2(H2 / 2),
          halfW(static_cast<double>(W / 2)), halfH(static_cast<double>(H / 2)) {
        if (!Resize(dxc, static_cast<size_t>(W2)) || !Resize(dxs, static_cast<size_t>(W2))) return;
        ready = true;
        for (int64_t x = 0; x < W2; ++x) {
            const double dx = static_cast<double>(x - halfW2);
            dxc[static_cast<size_t>(x)] = dx * c;
            dxs[static_cast<size_t>(x)] = dx * s;
        }
    }
};

// 8 and 24 bits: the offsets of a row, then the bytes they point at.
template <int Bits>
bool RotateBytes(CPictra &src, CPictra &dst, double c, double s) {
    const Frame f(src, dst, Bits, c, s);
    if (!f.ready) return false;
    const int64_t W = f.W, H = f.H, W2 = f.W2, H2 = f.H2, srcStride = f.srcStride, dstStride = f.dstStride;
    const int64_t halfW2 = f.halfW2, halfH2 = f.halfH2;
    const double halfW = f.halfW, halfH = f.halfH;
    const std::vector<double> &dxc = f.dxc, &dxs = f.dxs;
    // Tiles of the result: a rotated row crosses many source rows, each in
    // its own memory page; a tile keeps the source pixels it reads within a
    // few hundred rows, which the caches and address translation hold.
    constexpr int64_t kTileWidth = 256, kTileHeight = 64;
    const unsigned char *in = src.m_pBits;
    // Each stripe of result rows is tiled on its own; every result pixel is
    // written once, from the source alone.
    ForRows(H2, W2 * 64, [&](int64_t top, int64_t bottom) {
    int32_t offsets[kTileWidth];
    // Tiles go down a column of tiles first: a tile's source pixels then
    // overlap most of those the tile above read, still in the cache.
    for (int64_t x0 = 0; x0 < W2; x0 += kTileWidth)
        for (int64_t y0 = top; y0 < bottom; y0 += kTileHeight) {
            const int64_t n = std::min(kTileWidth, W2 - x0);
            for (int64_t y = y0; y < std::min(bottom, y0 + kTileHeight); ++y) {
                const double dy = static_cast<double>(halfH2 - y);
                // Only the columns that can reach the source; the others stay 0.
                int64_t first = x0, last = x0 + n;
                Reach(dy, c, s, halfW, halfH, static_cast<double>(W), static_cast<double>(H), halfW2, first, last);
                if (first >= last) continue;
                const int64_t count = last - first;
                int32_t *o = offsets;
                SourceOffsets(dxc.data() + first, dxs.data() + first, count, dy * s, dy * c, halfW, halfH,
                              static_cast<double>(W), static_cast<double>(H), static_cast<double>(H - 1),
                              static_cast<double>(srcStride), Bits / 8, o);
                unsigned char *out = dst.m_pBits + (H2 - 1 - y) * dstStride + first * (Bits / 8);
                // The result starts at 0: pixels outside the source get 0 again.
                if (Bits == 8)
                    GatherBytes(in, o, count, out);
                else
                    GatherPixels24(in, o, count, out);
            }
        }
    });
    return true;
}

template <int Bits>
bool RotateRows(CPictra &src, CPictra &dst, double c, double s) {
    if (Bits == 8 || Bits == 24) return RotateBytes<Bits>(src, dst, c, s);
    const Frame f(src, dst, Bits, c, s);
    if (!f.ready) return false;
    const int64_t W = f.W, H = f.H, W2 = f.W2, H2 = f.H2, srcStride = f.srcStride, dstStride = f.dstStride;
    const int64_t halfH2 = f.halfH2;
    const double halfW = f.halfW, halfH = f.halfH;
    const std::vector<double> &dxc = f.dxc, &dxs = f.dxs;
    const double dW = static_cast<double>(W), dH = static_cast<double>(H);
    // Each result row is written from the source alone.
    ForRows(H2, W2 * 64, [&](int64_t top, int64_t bottom) {
        for (int64_t y = top; y < bottom; ++y) {
            const double dy = static_cast<double>(halfH2 - y);
            const double dys = dy * s, dyc = dy * c;
            unsigned char *out = dst.m_pBits + (H2 - 1 - y) * dstStride;
            for (int64_t x = 0; x < W2; ++x) {
                const double sx = RoundHalfDownD((dxc[static_cast<size_t>(x)] - dys) + halfW);
                if (!(sx >= 0.0 && sx < dW)) continue;
                const double sy = RoundHalfDownD(halfH - (dyc + dxs[static_cast<size_t>(x)]));
                if (!(sy >= 0.0 && sy < dH)) continue;
                const int64_t isy = static_cast<int64_t>(sy);
                CopyPx<Bits>(src.m_pBits + (H - 1 - isy) * srcStride, static_cast<int64_t>(sx), out, x);
            }
        }
    });
    return true;
}

// Forward mapping of every source pixel, top row first and left to right;
// a later pixel landing on the same place overwrites an earlier one.
// One thread: a later pixel may land where an earlier one did and replaces
// it, so the order of the walk is part of the result.
template <int Bits>
bool TiltRows(CPictra &src, CPictra &dst, double a1, double a2) {
    const int64_t W = src.m_pBIH->biWidth, H = src.m_pBIH->biHeight;
    const int64_t stride = AlignedWidth64(W, Bits);
    const double cx = static_cast<double>(W / 2), cy = static_cast<double>(H / 2);
    const double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2);
    const double dW = static_cast<double>(W), dH = static_cast<double>(H);

    // Per column: the target column (or -1 when it falls outside) and the
    // column's share of the target row.
    std::vector<int64_t> column;
    std::vector<double> rowShare;
    if (!Resize(column, static_cast<size_t>(W)) || !Resize(rowShare, static_cast<size_t>(W))) return false;
    for (int64_t x = 0; x < W; ++x) {
        const double dx = static_cast<double>(x) - cx;
        const double X = std::trunc(dx * c1 + cx);
        column[static_cast<size_t>(x)] = (X >= 0.0 && X < dW) ? static_cast<int64_t>(X) : -1;
        rowShare[static_cast<size_t>(x)] = (dx * s1) * s2;
    }
    for (int64_t y = 0; y < H; ++y) {
        const double dyc = (static_cast<double>(y) - cy) * c2;
        const unsigned char *in = src.m_pBits + (H - 1 - y) * stride;
        for (int64_t x = 0; x < W; ++x) {
            const int64_t X = column[static_cast<size_t>(x)];
            if (X < 0) continue;
            const double Y = std::trunc(dyc + rowShare[static_cast<size_t>(x)] + cy);
            if (!(Y >= 0.0 && Y < dH)) continue;
            unsigned char *out = dst.m_pBits + (H - 1 - static_cast<int64_t>(Y)) * stride;
            // WriteValue clears bits as well as setting them, so a later pixel
            // replaces an earlier one in packed rows too.
            WriteValue(out, X, Bits, ReadValue(in, x, Bits));
        }
    }
    return true;
}

// False when the work's memory could not be had.
template <template <int> class Op, class... A>
bool ByDepth(int bits, A &&...args) {
    switch (bits) {
    case 1: return Op<1>::Run(args...);
    case 4: return Op<4>::Run(args...);
    case 8: return Op<8>::Run(args...);
    default: return Op<24>::Run(args...);
    }
}

template <int Bits>
struct RotateOp {
    static bool Run(CPictra &s, CPictra &d, double c, double sn) { return RotateRows<Bits>(s, d, c, sn); }
};
template <int Bits>
struct TiltOp {
    static bool Run(CPictra &s, CPictra &d, double a1, double a2) { return TiltRows<Bits>(s, d, a1, a2); }
};

// |R(a) + R(b)| and |R(b) - R(a)|, the larger one, in 64 bits.
inline int64_t SpanOf(double a, double b) {
    const int64_t ra = static_cast<int64_t>(RoundHalfDownD(a));
    const int64_t rb = static_cast<int64_t>(RoundHalfDownD(b));
    const int64_t s1 = ra + rb < 0 ? -(ra + rb) : ra + rb;
    const int64_t s2 = rb - ra < 0 ? -(rb - ra) : rb - ra;
    return s1 > s2 ? s1 : s2;
}

}  // namespace

int CPictra::fnPIC_Rotation(int sizeMode, double angle) {
    if (!m_pBIH || !AngleInRange(angle)) return 1;
    const int bits = m_pBIH->biBitCount;
    if (!IsPixelDepth(bits)) return 2;
    if (sizeMode != 0 && sizeMode != 1) return 3;

    const double rad = Radians(angle);
    const double s = std::sin(rad), c = std::cos(rad);
    const int64_t W = m_pBIH->biWidth, H = m_pBIH->biHeight;
    int64_t W2 = W, H2 = H;
    if (sizeMode == 0) {
        const double dW = static_cast<double>(W), dH = static_cast<double>(H);
        W2 = SpanOf(dW * c, dH * s);
        H2 = SpanOf(dH * c, dW * s);
    }
    // An enlarged canvas may not fit the header or the memory: refuse whole.
    if (!ImageSizeFits(W2, H2, bits)) return 1;
    const ResultEntries palette = ResultPalette(*this);
    CPictra result(nullptr, PaletteOrNull(palette), static_cast<int>(W2), static_cast<int>(H2), bits);
    if (!result.m_pBIH) return 1;
    if (!ByDepth<RotateOp>(bits, *this, result, c, s)) return 1;
    return ReplaceImage(*this, result) ? 0 : 1;
}

int CPictra::fnPIC_Rotation(int sizeMode, double angleVertical, double angleHorizontal, double anglePlane) {
    if (!m_pBIH || !AngleInRange(angleVertical) || !AngleInRange(angleHorizontal) || !AngleInRange(anglePlane))
        return 1;
    const int bits = m_pBIH->biBitCount;
    if (!IsPixelDepth(bits)) return 2;
    // The mode matters only for the in-plane step; test it before anything
    // moves, so that a refusal never leaves the image half transformed.
    const bool turnInPlane = anglePlane != 0.0;
    if (turnInPlane && sizeMode != 0 && sizeMode != 1) return 3;

    const ResultEntries palette = ResultPalette(*this);
    CPictra result(nullptr, PaletteOrNull(palette), m_pBIH->biWidth, m_pBIH->biHeight, bits);
    if (!result.m_pBIH) return 1;
    if (!ByDepth<TiltOp>(bits, *this, result, Radians(angleVertical), Radians(angleHorizontal))) return 1;
    result.m_strFileName = m_strFileName;
    // The in-plane step works on the tilted copy, so that the image changes
    // only when both steps have succeeded.
    if (turnInPlane) {
        const int code = result.fnPIC_Rotation(sizeMode, anglePlane);
        if (code) return code;
    }
    return ReplaceImage(*this, result) ? 0 : 1;
}
