// The image data of a PNG, filtered and deflated in bands of rows on the
// library's threads. Each band is a raw deflate stream, primed with the
// last 32 KiB of the band before it (but for runs, which look one byte
// back), ended with a full flush (the last band finished), so the bands
// joined are one zlib stream; its Adler-32 is the bands' combined. Bands are cut by bytes alone, never by the thread count,
// so every count writes the same file.
#include "IoInternal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

#if PICTRA_IO_THREADS
#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#endif

using namespace pictraio;

namespace {

// 128 KiB of filtered rows a band: a 12-megapixel grey picture makes some
// 90 bands, enough to even out 16 threads, and the flushes cost well under
// a tenth of a percent of the file.
constexpr size_t kBandBytes = size_t(1) << 17;
constexpr size_t kWindow = size_t(1) << 15;

using u8 = unsigned char;

inline u8 Distance(u8 x, u8 y) { return static_cast<u8>((x > y ? x : y) - (x < y ? x : y)); }

// The residuals of the four predicting filters over a row, in bytes only so
// that the loop runs on vectors, and the sizes of all five as signed bytes
// summed. Left (a) and upper left (c) are 0 before the first pixel.
// Paeth's |a + b - 2c| is |b - c| + |a - c| when the two differences have
// one sign, else their distance; saturated at 255 it still compares the
// same with |b - c| and |a - c|.
inline u8 Size(u8 r) { return std::min(r, static_cast<u8>(-r)); }

template <int Bpp>
void Residuals(const u8 *__restrict cur, const u8 *__restrict prev, size_t n, u8 *__restrict sub, u8 *__restrict up,
               u8 *__restrict avg, u8 *__restrict paeth, unsigned *sums) {
    const size_t head = std::min<size_t>(Bpp, n);
    unsigned s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (size_t i = 0; i < head; ++i) {
        sub[i] = cur[i];
        up[i] = paeth[i] = static_cast<u8>(cur[i] - prev[i]);
        avg[i] = static_cast<u8>(cur[i] - (prev[i] >> 1));
        s0 += Size(cur[i]), s1 += Size(sub[i]), s2 += Size(up[i]), s3 += Size(avg[i]), s4 += Size(paeth[i]);
    }
    for (size_t i = head; i < n; ++i) {
        const u8 x = cur[i], a = cur[i - Bpp], b = prev[i], c = prev[i - Bpp];
        const u8 rs = static_cast<u8>(x - a), ru = static_cast<u8>(x - b),
                 ra = static_cast<u8>(x - ((a & b) + ((a ^ b) >> 1)));
        const u8 pa = Distance(b, c), pb = Distance(a, c);
        const unsigned both = unsigned(pa) + pb;
        const u8 pc = (b > c) == (a > c) ? static_cast<u8>(both > 255 ? 255 : both) : Distance(pa, pb);
        // Masks, not branches: a when pa is least, else b when pb is, else c.
        const u8 takeA = static_cast<u8>(-((pa <= pb) & (pa <= pc))), takeB = static_cast<u8>(-(pb <= pc));
        const u8 bc = static_cast<u8>((b & takeB) | (c & ~takeB));
        const u8 rp = static_cast<u8>(x - ((a & takeA) | (bc & ~takeA)));
        sub[i] = rs, up[i] = ru, avg[i] = ra, paeth[i] = rp;
        s0 += Size(x), s1 += Size(rs), s2 += Size(ru), s3 += Size(ra), s4 += Size(rp);
    }
    sums[0] = s0, sums[1] = s1, sums[2] = s2, sums[3] = s3, sums[4] = s4;
}

// n bytes of a row as PNG stores them: colour (Bpp 3) turned from BGR to RGB.
template <int Bpp>
void Store(const u8 *__restrict from, size_t n, u8 *__restrict to) {
    if (Bpp == 1) {
        std::memcpy(to, from, n);
        return;
    }
    for (size_t i = 0; i + 2 < n; i += 3) {
        to[i] = from[i + 2];
        to[i + 1] = from[i + 1];
        to[i + 2] = from[i];
    }
}

// The row with its filter byte first: the filter whose residuals are
// smallest as signed bytes, the choice libpng makes by default; ties go to
// the simpler filter. The filters never mix the bytes of a pixel, so colour
// is filtered as the image holds it and turned on the way out. `work`
// holds four rows.
template <int Bpp>
void FilterRow(const u8 *cur, const u8 *prev, size_t n, bool adaptive, u8 *work, u8 *out) {
    int best = 0;
    const u8 *chosen = cur;
    // Without the choice there are no work rows (work may be null).
    if (adaptive) {
        unsigned sums[5];
        Residuals<Bpp>(cur, prev, n, work, work + n, work + 2 * n, work + 3 * n, sums);
        for (int t = 1; t < 5; ++t)
            if (sums[t] < sums[best]) best = t;
        if (best) chosen = work + size_t(best - 1) * n;
    }
    out[0] = static_cast<u8>(best);
    Store<Bpp>(chosen, n, out + 1);
}

struct Deflate {
    int level, strategy;
};

// Level 1 looks for runs only (zlib's run-length strategy): the quickest,
// and on photographs no larger than zlib's levels 4..9 with libpng's
// filtered strategy, which the higher levels keep (docs/io.md).
Deflate DeflateFor(int level) {
    return Deflate{level, level == 1 ? Z_RLE : level == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED};
}

using Buffer = std::unique_ptr<u8[]>;
Buffer Get(size_t n) { return Buffer(new (std::nothrow) u8[n]); }

struct Job {
    const CPictra *img;
    size_t rowBytes, bandRows, primedRows;
    int bpp, height, bands;
    bool adaptive, threaded;
    Deflate d;
};

// What one thread keeps from band to band, made at its first band.
struct Worker {
    z_stream z{};
    bool ready = false;
    Buffer filtered, work, packed;  // work: four rows of residuals; packed: a band's, on one thread
    ~Worker() {
        if (ready) deflateEnd(&z);
    }
    size_t Filtered(const Job &j) const { return (j.primedRows + j.bandRows) * (j.rowBytes + 1) + j.rowBytes; }
    bool Ready(const Job &j) {
        if (ready) return true;
        filtered = Get(Filtered(j));
        if (j.adaptive) work = Get(4 * j.rowBytes);
        if (!filtered || (j.adaptive && !work)) return false;
        // The row above the first is zeros, kept at the end.
        std::memset(filtered.get() + Filtered(j) - j.rowBytes, 0, j.rowBytes);
        ready = deflateInit2(&z, j.d.level, Z_DEFLATED, -15, 9, j.d.strategy) == Z_OK;
        return ready;
    }
};

struct Band {
    Buffer own;  // with threads; on one thread the band is written out at once from its worker's
    const u8 *packed = nullptr;
    size_t produced = 0;
    uLong adler = 0, crc = 0, length = 0;
    bool failed = true;
};

void EncodeBand(const Job &j, int index, Band &b, Worker &w) {
    if (!w.Ready(j)) return;
    const size_t line = j.rowBytes + 1;
    const int first = int(size_t(index) * j.bandRows), end = int(std::min<size_t>(size_t(first) + j.bandRows, j.height));
    // Rows of the band before, filtered again, to prime the window.
    const int primed = std::min<int>(first, int(j.primedRows));
    const u8 *zeros = w.filtered.get() + w.Filtered(j) - j.rowBytes;
    u8 *at = w.filtered.get();
    for (int y = first - primed; y < end; ++y, at += line) {
        const u8 *row = RowOf(*j.img, y), *above = y == 0 ? zeros : RowOf(*j.img, y - 1);
        if (j.bpp == 3) FilterRow<3>(row, above, j.rowBytes, j.adaptive, w.work.get(), at);
        else FilterRow<1>(row, above, j.rowBytes, j.adaptive, w.work.get(), at);
    }
    const size_t dict = std::min(size_t(primed) * line, kWindow), length = size_t(end - first) * line;
    const u8 *data = w.filtered.get() + size_t(primed) * line;
    b.length = length;
    b.adler = adler32(1, data, uInt(length));
    if (deflateReset(&w.z) != Z_OK || (dict && deflateSetDictionary(&w.z, data - dict, uInt(dict)) != Z_OK)) return;
    const size_t room = deflateBound(&w.z, uLong(j.bandRows * line)) + 64;  // and the flush's marker
    if (j.threaded) b.own = Get(room);
    else if (!w.packed) w.packed = Get(room);
    u8 *packed = j.threaded ? b.own.get() : w.packed.get();
    if (!packed) return;
    b.packed = packed;
    w.z.next_in = const_cast<Bytef *>(data);
    w.z.avail_in = uInt(length);
    w.z.next_out = packed;
    w.z.avail_out = uInt(room);
    const bool last = index == j.bands - 1;
    const int rc = deflate(&w.z, last ? Z_FINISH : Z_FULL_FLUSH);
    b.failed = last ? rc != Z_STREAM_END : rc != Z_OK || w.z.avail_in != 0 || w.z.avail_out == 0;
    b.produced = room - w.z.avail_out;
    b.crc = crc32(0, packed, uInt(b.produced));
}

void Put32(Bytes &out, uLong v) {
    const u8 b[4] = {static_cast<u8>(v >> 24), static_cast<u8>(v >> 16), static_cast<u8>(v >> 8), static_cast<u8>(v)};
    out.insert(out.end(), b, b + 4);
}

// One IDAT chunk: head, the band's bytes (whose CRC the band has), tail.
void PutChunk(Bytes &out, const u8 *head, size_t headLength, const Band &b, const u8 *tail, size_t tailLength) {
    static const u8 kName[4] = {'I', 'D', 'A', 'T'};
    Put32(out, uLong(headLength + b.produced + tailLength));
    out.insert(out.end(), kName, kName + 4);
    out.insert(out.end(), head, head + headLength);
    out.insert(out.end(), b.packed, b.packed + b.produced);
    out.insert(out.end(), tail, tail + tailLength);
    uLong crc = crc32(crc32(0, kName, 4), head, uInt(headLength));
    crc = crc32(crc32_combine(crc, b.crc, z_off_t(b.produced)), tail, uInt(tailLength));
    Put32(out, crc);
}

int Threads() {
#if PICTRA_IO_THREADS
    return std::max(1, std::min(PictraGetThreadCount(), tbb::info::default_concurrency()));
#else
    return 1;
#endif
}

// body(band, worker) for every band, each worker on one thread at a time.
template <class Body>
void ForBands(int count, int threads, Body &&body) {
#if PICTRA_IO_THREADS
    if (count > 1 && threads > 1) {
        tbb::task_arena arena(threads);
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, count, 1),
                              [&](const tbb::blocked_range<int> &r) {
                                  const int worker = tbb::this_task_arena::current_thread_index();
                                  for (int i = r.begin(); i < r.end(); ++i) body(i, worker);
                              },
                              tbb::simple_partitioner());
        });
        return;
    }
#endif
    for (int i = 0; i < count; ++i) body(i, 0);
}

}  // namespace

int pictraio::WritePngData(const CPictra &img, int level, Bytes &out) {
    const int bits = img.m_pBIH->biBitCount;
    Job j{};
    j.img = &img;
    j.height = img.m_pBIH->biHeight;
    j.rowBytes = (size_t(img.m_pBIH->biWidth) * bits + 7) / 8;
    j.bpp = bits == 24 ? 3 : 1;
    j.d = DeflateFor(level);
    // libpng's default: every filter for grey and colour, none for indices;
    // none either for stored blocks, which filters cannot make smaller.
    j.adaptive = level > 0 && (bits == 24 || (bits == 8 && ViewPalette(img).greyRamp));
    const size_t line = j.rowBytes + 1;
    j.bandRows = std::min<size_t>(std::max<size_t>(1, kBandBytes / line), size_t(j.height));
    j.bands = int((size_t(j.height) + j.bandRows - 1) / j.bandRows);
    // Runs look one byte back, and a window primed would only cost time.
    j.primedRows = j.d.strategy == Z_RLE ? 0 : std::min<size_t>((kWindow + line - 1) / line, size_t(j.height));

    const int threads = Threads();
    j.threaded = threads > 1 && j.bands > 1;
    std::vector<Worker> workers;
    std::vector<Band> bands;
    try {
        workers = std::vector<Worker>(size_t(threads));
        bands = std::vector<Band>(size_t(j.bands));
    } catch (const std::bad_alloc &) {
        return PICTRA_IO_NO_MEMORY;
    }
    // zlib's header for a 32 KiB window, with the level's flag as zlib sets it.
    const unsigned flag = j.d.level < 2 || j.d.strategy >= Z_HUFFMAN_ONLY ? 0 : j.d.level < 6 ? 1 : j.d.level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (flag << 6);
    header += 31 - header % 31;
    const u8 head[2] = {static_cast<u8>(header >> 8), static_cast<u8>(header)};
    uLong adler = adler32(0, nullptr, 0);
    // Band k as its IDAT chunk, the first with zlib's header, the last with the checksum.
    auto put = [&](int k) -> int {
        Band &b = bands[size_t(k)];
        if (b.failed) return b.packed ? PICTRA_IO_ENCODER_FAILED : PICTRA_IO_NO_MEMORY;
        adler = adler32_combine(adler, b.adler, z_off_t(b.length));
        u8 tail[4] = {};
        const bool last = k == j.bands - 1;
        for (int i = 0; last && i < 4; ++i) tail[i] = static_cast<u8>(adler >> (24 - 8 * i));
        PutChunk(out, head, k == 0 ? 2 : 0, b, tail, last ? 4 : 0);
        b.own.reset();
        return 0;
    };
    try {
        // Room for the most the bands may make: pages never written cost nothing.
        out.reserve(out.size() + (size_t(j.height) * line / 1024 + 1) * 1040 + size_t(j.bands) * 80);
        if (j.threaded) {
            ForBands(j.bands, threads,
                     [&](int band, int worker) { EncodeBand(j, band, bands[size_t(band)], workers[size_t(worker)]); });
            for (int k = 0; k < j.bands; ++k)
                if (int code = put(k)) return code;
        } else {
            for (int k = 0; k < j.bands; ++k) {
                EncodeBand(j, k, bands[size_t(k)], workers[0]);
                if (int code = put(k)) return code;
            }
        }
        static const u8 kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        out.insert(out.end(), kEnd, kEnd + sizeof kEnd);
    } catch (const std::bad_alloc &) {
        return PICTRA_IO_NO_MEMORY;
    }
    return 0;
}
