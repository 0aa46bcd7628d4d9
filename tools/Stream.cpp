// Pipelines in bands of rows: the table of how each verb streams, the plan
// of a pipeline over a picture, and the band runner, which reads each band
// with the rows the steps reach above and below it, runs the steps on it as
// an ordinary image, drops the margin and writes the rest in its place.
// Bands run on the threads, one band a thread.
#include "Stream.h"
#include "Output.h"
#include "Tiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>
#if defined(_WIN32)
#include "PosixOnWindows.h"
#else
#include <sys/resource.h>
#endif

namespace cli {

namespace {

// What one image object can hold (core/Layout.h): past it a picture is
// never read whole.
const int64_t kImageObjectBytes = PictraMaxPixelBytes();
// A band of about this much input keeps its steps in the cache.
constexpr int64_t kBandTarget = 1 << 19;
// Copies a step may hold of its band at once (its result, a blurred or
// eroded copy, a depth change): what the peak counts a band as.
constexpr int kCopiesPerBand = 4;

using Kind = Streaming::Kind;

Streaming Shape(Kind kind, int rows = 0, int columns = 0, const std::string &why = "") {
    Streaming s;
    s.kind = kind, s.rows = rows, s.columns = columns, s.why = why;
    return s;
}
Streaming Point() { return Shape(Kind::point); }
Streaming Reach(int rows, int columns) { return Shape(Kind::neighbourhood, rows, columns); }
Streaming Whole(const std::string &why) { return Shape(Kind::whole, 0, 0, why); }

// Upside down: result row y is input row height - 1 - y.
Streaming UpsideDown() {
    Streaming s = Shape(Kind::window);
    s.window = [](int height, int &lo, int &hi) {
        const int l = lo;
        lo = height - hi;
        hi = height - l;
    };
    s.order = "its rows from the bottom up";
    return s;
}

// Rows y0..y1 of the picture: result row y is input row y + y0.
Streaming CropShape(const Args &args) {
    Streaming s = Shape(Kind::window);
    const int y0 = args.Int(1), y1 = args.Int(3);
    // A rectangle the whole picture refuses: the band refuses it the same way.
    auto refused = [y0, y1](int height) { return y0 < 0 || y0 >= y1 || y1 >= height; };
    s.resultHeight = [=](int height) { return refused(height) ? height : y1 - y0 + 1; };
    s.window = [=](int height, int &lo, int &hi) {
        if (refused(height)) return;
        lo += y0, hi += y0;
    };
    s.cut = [=](CPictra &band, const Args &a, int height, int lo, int, int from, int to) {
        if (refused(height)) return band.fnPIC_Crop(a.Int(0), y0, a.Int(2), y1);
        return band.fnPIC_Crop(a.Int(0), from + y0 - lo, a.Int(2), to - 1 + y0 - lo);
    };
    s.order = "rows " + std::to_string(y0) + " to " + std::to_string(y1), s.topDown = true;
    return s;
}

// Shifted dy rows down (mode 0 onto a canvas taller by |dy|): result row y
// is input row y - shift, white where that is outside the picture.
Streaming TranslationShape(const Args &args) {
    Streaming s = Shape(Kind::window);
    const int mode = args.Int(0), dy = args.Int(2);
    const int64_t size = std::abs(int64_t(dy));
    const int shift = mode == 0 ? std::max(dy, 0) : dy;
    auto refused = [=](int height) { return size > height; };
    s.resultHeight = [=](int height) {
        return refused(height) || mode != 0 ? height : int(std::min<int64_t>(INT_MAX, height + size));
    };
    // The rows needed, and at least as many as the band gives (real rows,
    // from the picture's edge where white rows are wanted), so that one
    // shift of the band's own makes them.
    s.window = [=](int height, int &lo, int &hi) {
        if (refused(height)) return;
        const int64_t want = int64_t(hi) - lo;
        int64_t l = int64_t(lo) - shift, h = int64_t(hi) - shift;
        if (want >= height)
            l = 0, h = height;
        else if (l < 0)
            l = 0, h = want;  // white rows above: real ones from the top edge
        else if (h > height)
            h = height, l = height - want;  // white rows below: up to the bottom edge
        lo = int(l), hi = int(h);
    };
    s.cut = [=](CPictra &band, const Args &a, int height, int lo, int hi, int from, int to) {
        if (refused(height)) return band.fnPIC_Translation(mode, a.Int(1), dy);
        // A canvas taller than a header holds, which the whole member refuses
        // with its code 1 and a band alone would not see.
        if (mode == 0 && height + size > INT_MAX) return 1;
        const int n = hi - lo, m = to - from;
        if (n < m) {
            // The band is the whole picture, and the result taller than it.
            if (const int code = band.fnPIC_Translation(mode, a.Int(1), dy)) return code;
            return band.fnPIC_Crop(0, from, band.fnPIC_GetColumns() - 1, to - 1);
        }
        // The columns as the whole picture's, then the rows by a shift the
        // band can take (past its height every row is white either way).
        if (const int code = band.fnPIC_Translation(mode, a.Int(1), 0)) return code;
        const int local = int(std::max<int64_t>(-n, std::min<int64_t>(n, int64_t(shift) + lo - from)));
        if (local)
            if (const int code = band.fnPIC_Translation(1, 0, local)) return code;
        return n == m ? 0 : band.fnPIC_Crop(0, 0, band.fnPIC_GetColumns() - 1, m - 1);
    };
    s.order = "rows shifted " + std::to_string(size) + (dy < 0 ? " up" : " down"), s.topDown = true;
    return s;
}

std::function<Streaming(const Args &)> Always(Streaming s) {
    return [s](const Args &) { return s; };
}

// The catalogue's windows: 5 x 5 entries reach two rows, the rest one.
Streaming FilterShape(const Args &a) {
    const int type = a.Int(0), mode = a.Int(1);
    const bool ranked = type == 18 || type == 19 || type == 40;  // they check MODE but do not use it
    if (mode == 0 && !ranked) return Whole("output mode 0 stretches over the range of the whole picture's sums");
    static const int kFive[] = {12, 13, 14, 15, 17, 19, 22, 25, 26, 38, 39};
    const int r = std::find(std::begin(kFive), std::end(kFive), type) != std::end(kFive) ? 2 : 1;
    return Reach(r, r);
}

Streaming ConvolutionShape(const Args &a) {
    if (a.Int(2) == 0) return Whole("output mode 0 stretches over the range of the whole picture's sums");
    // An even side reaches one row further on one side than the other.
    const int side = ReadMatrix(a.Str(0), kKernelRules).height;
    return Reach(side, side);
}

// An element reaches from its origin to its far edge; the nested passes of
// opening, closing and the rest add up.
Streaming MorphologyShape(const Args &a) {
    const int op = a.Int(0);
    const Matrix e = ReadMatrix(a.Str(1), kElementRules);
    auto farEdge = [](int64_t size, int64_t origin) { return int(std::min<int64_t>(INT_MAX / 8, std::max(std::abs(origin), std::abs(size - 1 - origin)))); };
    static const int kPasses[7] = {1, 1, 2, 2, 4, 1, 2};
    const int passes = op >= 0 && op <= 6 ? kPasses[op] : 1;
    return Reach(farEdge(e.height, a.Int(3)) * passes, farEdge(e.width, a.Int(2)) * passes);
}

Streaming SmoothingShape(const Args &a) {
    int passes = 0;
    for (int f : a.Ints(0, 6)) passes += f != 0;
    return Reach(passes, passes);
}

// A reduction to 4 or 8 bits happens only when the whole picture is grey,
// which for 24 bits is a look at every pixel.
Streaming DepthShape(const Args &a) {
    const int target = a.Int(0);
    if (target != 1 && target != 2) return Point();
    Streaming s = Shape(Kind::statistics);
    s.gather = [](CPictra &rows, std::vector<long long> &colour) {
        colour.resize(1);
        if (rows.fnPIC_GetColorDepth() == 24 && !rows.fnPIC_IsGray()) colour[0] = 1;
    };
    s.map = [](Context &ctx, CPictra &img, const Args &args, const std::vector<long long> &colour) {
        // A colour picture stays as it is; a grey band of it would not.
        if (!colour.empty() && colour[0] && img.fnPIC_GetColorDepth() == 24) return 0;
        return FindVerb("change-color-depth")->run(ctx, img, args);
    };
    return s;
}

// The levels are mapped by the whole picture's histogram: every band's
// counts (and its refusal, when one is not grey), then the table of them.
Streaming EqualizeShape(const Args &) {
    Streaming s = Shape(Kind::statistics);
    s.gather = [](CPictra &rows, std::vector<long long> &stat) {
        stat.resize(257);  // the counts, then the first refusal
        unsigned long long counts[256] = {};
        const int code = PictraEqualizationCounts(rows, counts);
        if (code && !stat[256]) stat[256] = code;
        for (int i = 0; i < 256; ++i) stat[size_t(i)] += (long long)counts[i];
    };
    s.map = [](Context &, CPictra &img, const Args &args, const std::vector<long long> &stat) {
        // The first band, before the statistics: what it refuses and the shape it gives.
        if (stat.size() != 257) return img.fnPIC_EqualizeHistogram(args.Int(0));
        // Refused: told from a band that is not grey itself, as the whole
        // picture is (its words look at the image); the others pass unchanged.
        if (stat[256]) {
            unsigned long long own[256] = {};
            return PictraEqualizationCounts(img, own);
        }
        unsigned long long counts[256];
        for (int i = 0; i < 256; ++i) counts[i] = (unsigned long long)stat[size_t(i)];
        unsigned char table[256];
        if (const int code = PictraEqualizationTable(img, counts, args.Int(0), table)) return code;
        return PictraMapLevels(img, table);
    };
    return s;
}

const std::map<std::string, std::function<Streaming(const Args &)>> &Table() {
    static const std::map<std::string, std::function<Streaming(const Args &)>> t = {
        {"color-to-gray", Always(Point())},
        {"change-color-depth", DepthShape},
        {"bitplane", Always(Point())},
        {"pseudo-color", Always(Point())},
        {"threshold", Always(Point())},
        {"gray-level-slicing", Always(Point())},
        {"negative", Always(Point())},
        {"balance", Always(Point())},
        {"brightness", Always(Point())},
        {"contrast", Always(Point())},
        {"gray-scale-lineal-transform", Always(Point())},
        {"initialize", Always(Point())},
        {"flip", [](const Args &a) { return a.Int(0) == 1 ? Point() : UpsideDown(); }},
        {"filters", FilterShape},
        {"convolution", ConvolutionShape},
        {"morphological", MorphologyShape},
        {"binary-smoothing", SmoothingShape},
        {"emboss", Always(Whole("its 5 x 5 blur is stretched over the whole picture's range"))},
        {"equalize-histogram", EqualizeShape},
        {"adaptive-local-threshold", Always(Whole("its blocks and selectors read the whole picture's extremes"))},
        {"add-noise", Always(Whole("one random sequence runs over the whole picture"))},
        {"hoover", Always(Whole("random rays cross the whole picture"))},
        {"region-growing", Always(Whole("a region grows from its seed anywhere in the picture"))},
        {"fft", Always(Whole("the spectrum takes all pixels at once"))},
        {"rotation", Always(Whole("a window of the picture, not streamed yet"))},
        {"scaling", Always(Whole("a window of the picture, not streamed yet"))},
        {"translation", TranslationShape},
        {"crop", CropShape},
        {"ellipse", Always(Whole("a window of the picture, not streamed yet"))},
        {"mosaic", Always(Whole("a window of the picture, not streamed yet"))},
    };
    return t;
}

}  // namespace

std::function<Streaming(const Args &)> StreamingOf(const std::string &verb) {
    auto it = Table().find(verb);
    return it == Table().end() ? nullptr : it->second;
}

// ---- words -----------------------------------------------------------------------------

// In units of 1024, as --memory reads them.
std::string ByteWords(int64_t bytes) {
    const char *units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double v = double(bytes);
    int u = 0;
    while (v >= 1024 && u < 4) v /= 1024, ++u;
    char buf[32];
    std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", v, units[u]);
    return buf;
}

std::string StepWords(const Step &s) {
    std::string o = s.verb->name;
    for (const std::string &a : s.args) o += " " + a;
    for (const auto &opt : s.options) o += " " + opt.first + (opt.second.empty() ? "" : " " + opt.second);
    return o;
}

std::string ShapeWords(const Streaming &s) {
    auto rows = [](int n, const char *what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
    switch (s.kind) {
    case Kind::point: return "point";
    case Kind::neighbourhood: return "neighbourhood (" + rows(s.rows, "row") + ", " + rows(s.columns, "column") + ")";
    case Kind::statistics: return "statistics, then map (two passes)";
    case Kind::window: return "window (" + s.order + ")";
    default: return "whole picture: " + s.why;
    }
}

// ---- options ---------------------------------------------------------------------------

namespace {

// "512M", "2G", "1.5GB", "1000000": bytes.
bool ParseBytes(const std::string &v, int64_t &out) {
    char *end = nullptr;
    errno = 0;
    const double n = std::strtod(v.c_str(), &end);
    if (v.empty() || end == v.c_str() || errno == ERANGE || !(n > 0)) return false;
    std::string unit(end);
    for (char &c : unit) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (!unit.empty() && unit.back() == 'B' && unit.size() > 1) unit.pop_back();
    const std::map<std::string, double> scale = {{"", 1}, {"B", 1}, {"K", 1024.0}, {"M", 1048576.0}, {"G", 1073741824.0}, {"T", 1099511627776.0}};
    auto s = scale.find(unit);
    if (s == scale.end() || n * s->second > 9e18) return false;
    out = int64_t(n * s->second);
    return out > 0;
}

void CheckMemory(const std::string &v) {
    int64_t n = 0;
    if (!ParseBytes(v, n)) throw UsageError("--memory needs a size such as 512M, 2G or a number of bytes");
}

void CheckBandRows(const std::string &v) {
    char *end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end || n < 1 || n > INT_MAX / 4) throw UsageError("--band-rows needs a whole number of rows, 1 or more");
}

bool Given(const Context &ctx, const char *name) { return ctx.globals.count(name) != 0; }

}  // namespace

int64_t MemoryBudget(const Context &ctx) {
    int64_t n = 0;
    auto it = ctx.globals.find("--memory");
    if (it != ctx.globals.end() && ParseBytes(it->second, n)) return n;
#if defined(_WIN32)
    const int64_t physical = PhysicalMemory();
    return physical > 0 ? physical / 4 : int64_t(1) << 30;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    int64_t budget = pages > 0 && page > 0 ? int64_t(pages) * page / 4 : int64_t(1) << 30;
    // A limit on the address space holds the program, its threads' stacks
    // and the library's copies as well.
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        budget = std::min<int64_t>(budget, int64_t(limit.rlim_cur / 4));
    return budget;
#endif
}

// ---- the plan --------------------------------------------------------------------------

StreamPlan PlanStream(const std::vector<Step> &steps, const BandReader &in, const Context &ctx) {
    StreamPlan p;
    p.heights.push_back(in.height);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step &s = steps[i];
        Streaming shape = s.verb->streams ? s.verb->streams(Args(s.verb->name, s.args))
                                          : Whole(s.verb->outputs || s.verb->takesOutputOption ? "it writes files of its own"
                                                                                               : "it reads the whole picture");
        if (s.verb->outputs) shape = Whole("it writes files of its own");
        // Each plane would need a statistic of its own.
        if (shape.kind == Kind::statistics && s.options.count(kEachChannel)) shape = Whole("each plane has its own statistics");
        // A band's rows are cut by a crop, which keeps two columns at least
        // (no streamed step narrows a picture).
        if (shape.cut && in.width < 2) shape = Whole("a band of a picture one column wide cannot be cut to its rows");
        if (shape.kind == Kind::whole && p.wholeStep < 0) p.wholeStep = int(i);
        if (shape.kind == Kind::statistics) ++p.passes;
        p.reach = int(std::min<int64_t>(INT_MAX / 4, int64_t(p.reach) + shape.rows));
        p.heights.push_back(shape.resultHeight ? shape.resultHeight(p.heights.back()) : p.heights.back());
        p.shapes.push_back(std::move(shape));
    }
    p.pictureBytes = in.RowBytes() * in.height;
    p.budget = MemoryBudget(ctx);
    // Depths may grow to 24 bits on the way.
    const int64_t row = std::max(in.RowBytes(), int64_t(PictraRowBytes(in.width, 24)));
    auto peak = [&](int64_t rows, int threads) {
        return int64_t(threads) * ((rows + 2 * int64_t(p.reach)) * row * kCopiesPerBand + in.workBytes);
    };
    auto given = ctx.globals.find("--band-rows");
    int64_t rows = given != ctx.globals.end() ? std::atoll(given->second.c_str())
                                              : std::max<int64_t>({16, kBandTarget / std::max<int64_t>(1, row), 4 * int64_t(p.reach)});
    const int height = p.heights.back();
    rows = std::max<int64_t>(1, std::min<int64_t>(rows, height));
    int threads = std::max(1, PictraGetThreadCount());
    // Within the budget: fewer rows a band, then fewer threads.
    if (given == ctx.globals.end()) {
        while (rows > 1 && peak(rows, threads) > p.budget) rows = std::max<int64_t>(1, rows / 2);
        // Whole strips or tiles a band, when a band of them fits: each is
        // then decoded once, not once for every band that crosses it.
        const int64_t chunk = std::max(1, in.chunkRows);
        const int64_t aligned = std::min<int64_t>(in.height, (rows + chunk - 1) / chunk * chunk);
        if (chunk > 1 && peak(aligned, 1) <= p.budget) rows = aligned;
    }
    p.bandRows = int(rows);
    p.bands = int((height + rows - 1) / rows);
    threads = std::min(threads, p.bands);
    while (threads > 1 && peak(rows, threads) > p.budget) --threads;
    p.threads = threads;
    p.peakBytes = peak(rows, threads);
    return p;
}

// ---- the runner ------------------------------------------------------------------------

namespace {

struct Refusal {
    int band = INT_MAX;
    Outcome outcome;
};

// Bands done of all, the rate and the time left, on a terminal, once a run
// has taken a couple of seconds.
class Progress {
public:
    Progress(int total, int64_t bandBytes, bool on) : m_total(total), m_bandBytes(bandBytes), m_on(on) {}
    void Done() {
        if (!m_on) return;
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_done;
        const double t = Seconds();
        if (t < 2 || t - m_shown < 0.25) return;
        m_shown = t;
        const double rate = m_done / t;
        std::fprintf(stderr, "\r%s: band %d of %d, %s/s, %.0f s left   ", ProgramName(), m_done, m_total,
                     ByteWords(int64_t(rate * double(m_bandBytes))).c_str(), (m_total - m_done) / rate);
        std::fflush(stderr);
        m_printed = true;
    }
    ~Progress() {
        if (m_printed) std::fprintf(stderr, "\r%*s\r", 72, "");
    }

private:
    double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }
    int m_total, m_done = 0;
    int64_t m_bandBytes;
    bool m_on, m_printed = false;
    double m_shown = 0;
    std::mutex m_lock;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The library's own threads step aside while the bands take the cores.
struct OneThreadEach {
    int saved;
    bool on;
    explicit OneThreadEach(bool o) : saved(PictraGetThreadCount()), on(o) {
        if (on) PictraSetThreadCount(1);
    }
    ~OneThreadEach() {
        if (on) PictraSetThreadCount(saved);
    }
};

class Runner {
public:
    Runner(const Pipeline &p, const StreamPlan &plan, BandReader &in, const Context &ctx)
        : m_p(p), m_plan(plan), m_in(in), m_ctx(ctx), m_stats(p.steps.size()) {}

    // Steps [0, upto) on band b: the band with its margins, and the rows of
    // it that are the band's own.
    bool Run(int b, size_t upto, Context &ctx, CPictra &band, int &first, int &count, Refusal &r) {
        const std::vector<int> &H = m_plan.heights;  // H[i]: the picture before step i
        const int top = b * m_plan.bandRows;
        count = std::max(0, std::min(m_plan.bandRows, H[upto] - top));
        // From the band's own rows back to the input: what each step needs
        // of the rows before it (its reach, or its window); a step that
        // cuts gives the rows wanted of it, at least two (a crop keeps no fewer).
        int lo = top, hi = top + count;
        std::vector<std::pair<int, int>> wanted(upto);
        for (size_t i = upto; i-- > 0;) {
            const Streaming &shape = m_plan.shapes[i];
            if (shape.cut && hi - lo < 2 && H[i + 1] >= 2) {
                hi = std::min(H[i + 1], lo + 2);
                lo = hi - 2;
            }
            wanted[i] = {lo, hi};
            if (shape.window) {
                shape.window(H[i], lo, hi);
            } else {
                lo = std::max(0, lo - shape.rows);
                hi = int(std::min<int64_t>(H[i], int64_t(hi) + shape.rows));
            }
        }
        // And onwards: the rows the band holds after each step.
        std::vector<std::pair<int, int>> held(upto + 1);
        held[0] = {lo, hi};
        for (size_t i = 0; i < upto; ++i) {
            const Streaming &shape = m_plan.shapes[i];
            int at = held[i].first, end = held[i].second;
            if (shape.cut)
                at = wanted[i].first, end = wanted[i].second;
            else if (shape.window)
                shape.window(H[i], at, end);
            held[i + 1] = {at, end};
        }
        first = top - held[upto].first;
        Outcome why;
        if (!ReadBand(b, lo, hi - lo, band, why)) {
            why.step = "load";
            why.words = "'" + m_p.input + "': " + why.words;
            r = Refusal{b, why};
            return false;
        }
        for (size_t i = 0; i < upto; ++i) {
            const Step &s = m_p.steps[i];
            const Streaming &shape = m_plan.shapes[i];
            int code;
            if (shape.map) {
                ctx.options = s.options;
                PictraClearOutOfMemory();
                code = shape.map(ctx, band, Args(s.verb->name, s.args), m_stats[i]);
            } else if (shape.cut) {
                ctx.options = s.options;
                PictraClearOutOfMemory();
                code = shape.cut(band, Args(s.verb->name, s.args), H[i], held[i].first, held[i].second, held[i + 1].first,
                                 held[i + 1].second);
            } else {
                code = RunStep(s, ctx, band);
            }
            if (code) {
                r = Refusal{b, StepRefusal(s, band, code, ctx)};
                return false;
            }
        }
        return true;
    }

    // body(b, ctx) on every band from `from`, on the threads; the first
    // refusal in band order wins.
    bool Each(int from, const std::function<bool(int, Context &, Refusal &)> &body, Progress *progress, int bands = -1) {
        if (bands < 0) bands = m_plan.bands;
        if (from == 0) NewPass();
        std::atomic<int> next{from};
        std::atomic<bool> stop{false};
        auto work = [&]() {
            Context ctx = m_ctx;
            for (int b; !stop && (b = next++) < bands;) {
                Refusal r;
                if (!body(b, ctx, r)) {
                    std::lock_guard<std::mutex> hold(m_lock);
                    if (r.band < m_refusal.band) m_refusal = r;
                    stop = true;
                }
                if (progress) progress->Done();
            }
        };
        const int n = std::min(m_plan.threads, bands - from);
        OneThreadEach quiet(n > 1);
        std::vector<std::thread> pool;
        for (int t = 1; t < n; ++t) pool.emplace_back(work);
        work();
        for (std::thread &t : pool) t.join();
        return m_refusal.band == INT_MAX;
    }

    // The statistic of each statistics step, over every band's own rows.
    bool Gather(Progress *progress) {
        for (size_t i = 0; i < m_p.steps.size(); ++i) {
            if (!m_plan.shapes[i].gather) continue;
            std::vector<long long> stat;
            const bool ok = Each(0, [&](int b, Context &ctx, Refusal &r) {
                CPictra band;
                int first = 0, count = 0;
                if (!Run(b, i, ctx, band, first, count, r)) return false;
                CPictra rows = Own(band, first, count);
                std::lock_guard<std::mutex> hold(m_lock);
                m_plan.shapes[i].gather(rows, stat);
                return true;
            }, progress, BandsOver(m_plan.heights[i]));
            if (!ok) return false;
            m_stats[i] = stat;
        }
        return true;
    }

    // The bands of a picture of that height (before a step that cuts).
    int BandsOver(int height) const { return int((int64_t(height) + m_plan.bandRows - 1) / m_plan.bandRows); }

    // The next band read is band 0 again: a file read in order starts over.
    void NewPass() {
        std::lock_guard<std::mutex> hold(m_readLock);
        m_nextRead = 0;
    }

    const Refusal &Refused() const { return m_refusal; }
    std::mutex m_lock;

private:
    // A file read in order takes its bands' turns: band b after band b - 1.
    bool ReadBand(int b, int top, int count, CPictra &band, Outcome &why) {
        if (!m_in.sequential) return m_in.Read(top, count, band, why);
        std::unique_lock<std::mutex> hold(m_readLock);
        m_readTurn.wait(hold, [&] { return m_nextRead == b; });
        const bool ok = m_in.Read(top, count, band, why);
        m_nextRead = b + 1;
        m_readTurn.notify_all();
        return ok;
    }

    // Rows [first, first + count) of a band as an image of their own.
    static CPictra Own(CPictra &band, int first, int count) {
        const int bits = band.m_pBIH->biBitCount, rows = band.m_pBIH->biHeight;
        const int64_t stride = (int64_t(band.m_pBIH->biWidth) * bits + 31) / 32 * 4;
        CPictra own(band.m_pBits + int64_t(rows - first - count) * stride, nullptr, band.m_pBIH->biWidth, count, bits);
        if (own.m_pPalette && band.m_pPalette && bits <= 8)
            std::memcpy(own.m_pPalette, band.m_pPalette, size_t(std::min(4 << bits, std::max(0, band.fnPIC_GetPaletteSize()))));
        return own;
    }

    const Pipeline &m_p;
    const StreamPlan &m_plan;
    BandReader &m_in;
    const Context &m_ctx;
    std::vector<std::vector<long long>> m_stats;
    Refusal m_refusal;
    std::mutex m_readLock;
    std::condition_variable m_readTurn;
    int m_nextRead = 0;
};

Failure WholeStepRefusal(const Pipeline &p, const StreamPlan &plan, const BandReader &in, const std::string &reason) {
    const Step &s = p.steps[size_t(plan.wholeStep)];
    return Failure(Failed(s.verb->name, "needs the whole picture (" + plan.shapes[size_t(plan.wholeStep)].why + "): the " +
                                            std::to_string(in.width) + " x " + std::to_string(in.height) + " picture takes " +
                                            ByteWords(plan.pictureBytes) + " in memory, " + reason));
}

// A file decoded from the top only gives its rows in no other order.
void CheckOrder(const Pipeline &p, const StreamPlan &plan, const BandReader &in) {
    if (!in.sequential) return;
    for (size_t i = 0; i < plan.shapes.size(); ++i)
        if (plan.shapes[i].window && !plan.shapes[i].topDown)
            throw Failure(Refused(p.steps[i].verb->name, "reads " + plan.shapes[i].order + ", and a " + in.format +
                                                              " is decoded from the top only (a TIFF, PNM or BMP copy is read in any order)"));
}

// Why the picture cannot be read whole, or empty.
std::string TooLargeWords(const StreamPlan &plan) {
    if (plan.pictureBytes > kImageObjectBytes) return "more than an image object holds (2 GB)";
    if (plan.pictureBytes > plan.budget) return "over the budget of " + ByteWords(plan.budget) + " (--memory)";
    return "";
}

// A picture that fits runs in bands when they are the faster path
// (docs/streaming.md, measured by bench/stream.sh): always but where a
// statistics step reads the file twice on one thread, where the whole
// picture was faster. A TIFF, PNG or JPEG is read whole: the whole path
// takes what it holds besides its rows (colour profiles, metadata, other
// pages) and tells of it, which their bands do not.
bool Faster(const Pipeline &p, const BandReader &in, const Context &ctx, bool planOnly = false) {
    if (p.steps.empty() || (ctx.outputPath.empty() && !planOnly) || in.format == "TIFF" || in.sequential) return false;
    const StreamPlan plan = PlanStream(p.steps, in, ctx);
    if (plan.wholeStep >= 0 || (plan.passes > 1 && plan.threads < 2)) return false;
    std::string why;
    return ctx.outputPath.empty() || WritesInBands(ctx.outputPath, ctx, why);
}

}  // namespace

bool ChooseStreaming(const Pipeline &p, Context &ctx, bool *faster) {
    if (faster) *faster = false;
    if (Given(ctx, "--no-stream")) return false;
    const bool forced = Given(ctx, "--stream");
    std::string why;
    std::unique_ptr<BandReader> in = OpenBandReader(p.input, ctx, why);
    if (!in) {
        if (forced) throw Failure(Failed("--stream", why));
        return false;
    }
    StreamPlan size;
    size.pictureBytes = in->RowBytes() * in->height;
    size.budget = MemoryBudget(ctx);
    if (!forced && TooLargeWords(size).empty()) {
        const bool bands = Faster(p, *in, ctx);
        if (faster) *faster = bands;
        return bands;
    }
    const StreamPlan plan = PlanStream(p.steps, *in, ctx);
    const std::string tooLarge = TooLargeWords(plan);
    const std::string who = forced ? "--stream" : "the picture is " + tooLarge;
    if (plan.wholeStep >= 0) throw WholeStepRefusal(p, plan, *in, forced ? "and --stream runs in bands" : tooLarge);
    CheckOrder(p, plan, *in);
    if (!ctx.outputPath.empty() && !WritesInBands(ctx.outputPath, ctx, why)) throw Failure(Failed(who, why));
    return true;
}

void RunStreamed(const Pipeline &p, Context &ctx, std::ostream &) {
    std::string why;
    ctx.inputPath = p.input;
    std::unique_ptr<BandReader> in = OpenBandReader(p.input, ctx, why);
    if (!in) throw Failure(Failed("--stream", why));
    ctx.formatLoaded = in->format;
    const StreamPlan plan = PlanStream(p.steps, *in, ctx);
    if (plan.wholeStep >= 0) throw WholeStepRefusal(p, plan, *in, "and runs in bands");
    CheckOrder(p, plan, *in);
    Runner run(p, plan, *in, ctx);
    auto refuse = [&]() { throw Failure(run.Refused().outcome); };

    // The first band before any other work: what the steps refuse and what
    // the output cannot hold are known from it.
    Context first = ctx;
    CPictra probe;
    int own = 0, count = 0;
    Refusal r;
    if (!run.Run(0, p.steps.size(), first, probe, own, count, r)) throw Failure(r.outcome);
    const bool statistics = plan.passes > 1;
    const bool quiet = Given(ctx, "--quiet") || !isatty(2);
    Progress progress(plan.bands * plan.passes, in->RowBytes() * plan.bandRows, !quiet);
    if (ctx.outputPath.empty()) {
        if (statistics && !run.Gather(&progress)) refuse();
        const bool ok = run.Each(statistics ? 0 : 1, [&](int b, Context &c, Refusal &rr) {
            CPictra band;
            int f = 0, n = 0;
            return run.Run(b, p.steps.size(), c, band, f, n, rr);
        }, &progress);
        if (!ok) refuse();
        return;
    }
    {
        // The header the output gets, checked before any band is written.
        std::string words;
        const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::unique_ptr<BandWriter> check = MakeBandWriter(ctx.outputPath, fd, probe, plan.heights.back(), ctx, words);
        const bool made = check != nullptr;
        check.reset();
        if (fd >= 0) close(fd);
        if (!made) throw Failure(Failed("", "'" + ctx.outputPath + "': " + words));
    }
    if (statistics && !run.Gather(&progress)) refuse();
    WriteAtomically(ctx.outputPath, [&](const std::string &tmp) {
        const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) throw Failure(Failed("", "cannot write '" + ctx.outputPath + "'", errno));
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{fd};
        if (statistics) {
            // The first band again, now with the statistics of the whole.
            first = ctx;
            run.NewPass();
            if (!run.Run(0, p.steps.size(), first, probe, own, count, r)) throw Failure(r.outcome);
        }
        std::string words;
        std::unique_ptr<BandWriter> out = MakeBandWriter(ctx.outputPath, fd, probe, plan.heights.back(), ctx, words);
        if (!out) throw Failure(Failed("", "'" + ctx.outputPath + "': " + words));
        auto put = [&](int b, CPictra &band, int f, int n, Refusal &rr) {
            std::string why;
            if (out->Write(b * plan.bandRows, band, f, n, why)) return true;
            // No reason: the writer gave up after another band's refusal, which is the one told.
            rr = Refusal{why.empty() ? INT_MAX - 1 : b, Failed("", "cannot write '" + ctx.outputPath + "': " + why)};
            return false;
        };
        if (!put(0, probe, own, count, r)) throw Failure(r.outcome);
        progress.Done();
        const bool ok = run.Each(1, [&](int b, Context &c, Refusal &rr) {
            CPictra band;
            int f = 0, n = 0;
            if (run.Run(b, p.steps.size(), c, band, f, n, rr) && put(b, band, f, n, rr)) return true;
            // Bands waiting for their turn in the writer give up; their
            // refusal is never the one told.
            out->Cancel();
            return false;
        }, &progress);
        if (ok && !out->Finish(words)) throw Failure(Failed("", "cannot write '" + ctx.outputPath + "': " + words));
        if (!ok) refuse();
        return true;
    });
}

// ---- the options and the plan command ---------------------------------------------------

namespace {

int PlanCommand(const std::vector<std::string> &given) {
    // --tiles [--tile N]: the plan of pictra.distributed's tiles instead.
    std::vector<std::string> args = given;
    const bool tiles = !args.empty() && args[0] == "--tiles";
    int tile = 0;
    if (tiles) args.erase(args.begin());
    if (tiles && args.size() > 1 && args[0] == "--tile") {
        tile = std::atoi(args[1].c_str());
        if (tile < 1 || args[1].find_first_not_of("0123456789") != std::string::npos) throw UsageError("plan: --tile needs a side of 1 or more pixels");
        args.erase(args.begin(), args.begin() + 2);
    }
    auto sep = std::find(args.begin(), args.end(), "--");
    if (sep == args.end() || sep + 1 == args.end() || sep + 2 != args.end())
        throw UsageError("plan: needs PIPELINE -- FILE (e.g. pictra plan filters 20 1 -- big.pgm)");
    std::vector<std::string> tok{*(sep + 1)};
    tok.insert(tok.end(), args.begin(), sep);
    Context ctx;
    const Pipeline p = ParsePipeline(tok, ctx, std::cout);
    if (p.helpShown) return 0;
    if (tiles) return PrintTilePlan(p, tile, ctx, std::cout);
    std::string why;
    std::unique_ptr<BandReader> in = OpenBandReader(p.input, ctx, why);
    if (!in) throw Failure(Failed("plan", why));
    const StreamPlan plan = PlanStream(p.steps, *in, ctx);
    std::ostream &o = std::cout;
    o << "picture: " << p.input << " (" << in->format << "), " << in->width << " x " << in->height << ", " << in->bits
      << " bits, " << ByteWords(plan.pictureBytes) << " in memory\n";
    for (size_t i = 0; i < p.steps.size(); ++i)
        o << "step " << i + 1 << ": " << StepWords(p.steps[i]) << ": " << ShapeWords(plan.shapes[i]) << "\n";
    o << "reach: " << plan.reach << " row" << (plan.reach == 1 ? "" : "s") << " above and below each band\n"
      << "bands: " << plan.bands << " of " << plan.bandRows << " row" << (plan.bandRows == 1 ? "" : "s") << " on "
      << plan.threads << " thread" << (plan.threads == 1 ? "" : "s") << ", " << plan.passes << " pass"
      << (plan.passes == 1 ? "" : "es") << " over the file\n"
      << "peak memory: about " << ByteWords(plan.peakBytes) << " (budget " << ByteWords(plan.budget) << ")\n";
    const std::string tooLarge = TooLargeWords(plan);
    std::string order;
    try {
        CheckOrder(p, plan, *in);
    } catch (const Failure &f) {
        order = f.what();
        order = order.substr(order.find(": ") + 2);
    }
    if (!order.empty())
        o << "streams: no: " << order << "\n";
    else if (plan.wholeStep >= 0)
        o << "streams: no: " << p.steps[size_t(plan.wholeStep)].verb->name << " needs the whole picture, "
          << ByteWords(plan.pictureBytes) << (tooLarge.empty() ? "" : "; refused: the picture is " + tooLarge) << "\n";
    else
        o << "streams: "
          << (!tooLarge.empty()                    ? "yes: the picture is " + tooLarge
              : Faster(p, *in, ctx, true)          ? std::string("yes: the faster path (the picture fits in memory)")
                                                   : std::string("with --stream (the picture fits in memory; the default here is whole passes)"))
          << "\n";
    return 0;
}

struct Registration {
    Registration() {
        RegisterGlobalOption("--stream", false, "run the pipeline in bands of rows at any size (docs/streaming.md)");
        RegisterGlobalOption("--no-stream", false, "run each step over the whole picture, even one over the --memory budget");
        RegisterGlobalOption("--memory", true,
                             "SIZE: the memory budget (512M, 2G ...; default a quarter of physical memory); a picture over "
                             "it, or over the 2 GB an image holds, runs in bands",
                             CheckMemory);
        RegisterGlobalOption("--band-rows", true, "N: rows a band writes when the pipeline runs in bands (default: about 512 KB of input)",
                             CheckBandRows);
        RegisterGlobalOption("--quiet", false, "no progress line on standard error");
        RegisterCommand(Command{"plan", "[--tiles [--tile N]] PIPELINE -- FILE",
                                "prints how each step of the pipeline streams over FILE (point, neighbourhood, statistics "
                                "then map, whole picture), the rows they reach above and below a band, the band height, "
                                "the threads and the expected peak memory; reads only FILE's header. --tiles: the tiles of "
                                "pictra.distributed over a TIFF or Zarr FILE instead (margins, tasks, memory a worker)",
                                PlanCommand});
    }
};
const Registration registration;

}  // namespace

}  // namespace cli
