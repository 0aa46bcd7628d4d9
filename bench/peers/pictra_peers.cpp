// Side-by-side timings of Pictra and OpenCV on the same pictures, in one run.
//
// For every pair the two are timed alternately, several rounds, and the
// fastest round of each counts (the machine may be shared). OpenCV runs once
// limited to one thread and once with its default thread count; a memcpy of
// the input picture gives the memory-bandwidth floor. Our operations work in
// place, so each round starts from a fresh copy of the input, made outside
// the timing; OpenCV writes into an output it keeps from round to round, as
// a loop in an application would.
//
//   pictra_peers [--reps N] [--only WORD] [--sides N,N...] [--scaling] [--threads] [--list]
//
// --sides runs the pairs on grey pictures of each side in turn (default 4096;
// the colour pictures are half of it, the spectrum's a quarter).
//
// Ours runs with one thread (the library's default) and with every core
// (PictraSetThreadCount(0)). --threads times the Gaussian, the box mean and
// rotation of an 8192 x 8192 picture with 1, 2, 4, 8 and every core, and
// prints the speed-up over one thread, under that of a byte map of the
// picture in place: one read and one write of every byte, the most memory
// lets an operation in place gain.
//
// --only keeps the pairs whose name contains WORD (or one of a comma list); --scaling times a few
// operations on 1, 4, 16 and 64 megapixels instead and prints nanoseconds
// per pixel.
#include "Pictra.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double Seconds(F &&f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<RGBQUAD> GreyPalette() {
    std::vector<RGBQUAD> p(256);
    for (int i = 0; i < 256; ++i) p[size_t(i)] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    return p;
}

// A picture of the given size: pseudo-random bytes, or one level when flat.
CPictra Picture(int width, int height, int bits, unsigned seed, int flat = -1) {
    static const std::vector<RGBQUAD> grey = GreyPalette();
    CPictra img(nullptr, bits == 8 ? grey.data() : nullptr, width, height, bits);
    unsigned char *p = img.m_pBits;
    const size_t n = img.m_pBIH->biSizeImage;
    if (flat >= 0) {
        std::memset(p, flat, n);
    } else {
        // xorshift64*: quick, and the same bytes on every machine
        uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
        for (size_t i = 0; i < n; ++i) {
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            p[i] = static_cast<unsigned char>((x * 0x2545F4914F6CDD1Dull) >> 56);
        }
    }
    return img;
}

// The same pixels as an OpenCV matrix (storage order; the order of the rows
// does not matter for timing).
cv::Mat AsMat(const CPictra &img) {
    const int w = img.m_pBIH->biWidth, h = img.m_pBIH->biHeight, bits = img.m_pBIH->biBitCount;
    const size_t stride = ((size_t(w) * bits + 31) / 32) * 4;
    cv::Mat m(h, w, bits == 24 ? CV_8UC3 : CV_8UC1);
    for (int r = 0; r < h; ++r) std::memcpy(m.ptr(r), img.m_pBits + size_t(r) * stride, m.cols * m.elemSize());
    return m;
}

// A scratch folder for the file pairs (in memory when /dev/shm is there, so
// that the disk does not time the codecs), removed at exit.
struct Folder {
    std::string path;
    Folder() {
        const std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/pictra-peers-XXXXXX";
        const char *d = mkdtemp(&tmpl[0]);
        path = d ? d : base;
    }
    ~Folder() {
        if (path.find("/pictra-peers-") == std::string::npos) return;
        const std::string cmd = "rm -rf '" + path + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
};

const std::string &TempFolder() {
    static Folder folder;
    return folder.path;
}

struct Pair {
    std::string name;
    std::string size;
    size_t bytes = 0;                 // of the input picture, for the memcpy floor
    std::function<void()> prepOurs;   // untimed: a fresh working copy
    std::function<int()> ours;        // timed: returns the result code
    std::function<void()> prepCv;     // untimed, may be empty
    std::function<void()> cv;         // timed
};

struct Times {
    double ours = 1e30, oursN = 1e30, cv1 = 1e30, cvN = 1e30, copy = 1e30;
    int code = 0;
};

Times Measure(const Pair &p, int reps, int defaultThreads) {
    Times t;
    std::vector<unsigned char> from(p.bytes, 1), to(p.bytes, 2);
    // Each run starts after a pause, so that neither library's workers are
    // still awake from the run before while the other one works.
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    auto oneOurs = [&](int threads) {
        pause();
        PictraSetThreadCount(threads);
        p.prepOurs();
        int code = 0;
        const double s = Seconds([&] { code = p.ours(); });
        t.code = code;
        return s;
    };
    auto oneCv = [&](int threads) {
        pause();
        cv::setNumThreads(threads);
        if (p.prepCv) p.prepCv();
        return Seconds(p.cv);
    };
    // One warm-up round of each: first-use costs (thread pools, page tables)
    // are not what is compared.
    oneOurs(1);
    oneOurs(0);
    oneCv(1);
    oneCv(defaultThreads);
    for (int r = 0; r < reps; ++r) {
        t.ours = std::min(t.ours, oneOurs(1));
        t.oursN = std::min(t.oursN, oneOurs(0));
        t.cv1 = std::min(t.cv1, oneCv(1));
        t.cvN = std::min(t.cvN, oneCv(defaultThreads));
        t.copy = std::min(t.copy, Seconds([&] { std::memcpy(to.data(), from.data(), p.bytes); }));
        if (to[p.bytes / 2] != from[p.bytes / 2]) std::abort();
    }
    cv::setNumThreads(defaultThreads);
    PictraSetThreadCount(1);
    return t;
}

// The pairs, on pictures of the given side (4096 for 8 bits, half of it for
// 24 bits, a quarter of it for the spectrum).
std::vector<Pair> Pairs(int side) {
    std::vector<Pair> pairs;
    const std::string sq = std::to_string(side) + "x" + std::to_string(side) + " 8b";

    // The pictures are made when a pair first needs them, so that --only
    // does not pay for the others.
    struct Shared {
        int side = 0;
        CPictra work;
        cv::Mat out, out2, gx, gy, ax, ay, fwork;
        std::vector<int> hist = std::vector<int>(1024);
        CPictra &Grey() { return Made(grey, side, 8, 1); }
        CPictra &Colour() { return Made(colour, side / 2, 24, 2); }
        CPictra &Spectrum() { return Made(spectrum, side / 4, 8, 3); }
        CPictra &Flat() { return Made(flat, side, 8, 4, 100); }
        cv::Mat &MGrey() { return MatOf(mGrey, Grey()); }
        cv::Mat &MColour() { return MatOf(mColour, Colour()); }
        cv::Mat &MSpectrum() { return MatOf(mSpectrum, Spectrum()); }
        cv::Mat &MFlat() { return MatOf(mFlat, Flat()); }

    private:
        CPictra grey{nullptr, nullptr, 1, 1, 3}, colour = grey, spectrum = grey, flat = grey;
        cv::Mat mGrey, mColour, mSpectrum, mFlat;
        static CPictra &Made(CPictra &img, int w, int bits, unsigned seed, int level = -1) {
            if (!img.m_pBIH) img = Picture(w, w, bits, seed, level);
            return img;
        }
        static cv::Mat &MatOf(cv::Mat &m, const CPictra &img) {
            if (m.empty()) m = AsMat(img);
            return m;
        }
    };
    auto s = std::make_shared<Shared>();
    s->side = side;

    const size_t greyBytes = size_t(side) * size_t(side);
    auto fromGrey = [s] { s->work = s->Grey(); };

    auto filter = [&](const char *name, int type, int mode, std::function<void()> cvRun) {
        pairs.push_back({name, sq, greyBytes, fromGrey, [s, type, mode] { return s->work.fnPIC_Filters(type, mode); },
                         nullptr, std::move(cvRun)});
    };
    filter("gaussian 3x3 (20)", 20, 1, [s] { cv::GaussianBlur(s->MGrey(), s->out, cv::Size(3, 3), 0); });
    filter("box 5x5 (17)", 17, 1, [s] { cv::blur(s->MGrey(), s->out, cv::Size(5, 5)); });
    filter("median 3x3 (18)", 18, 1, [s] { cv::medianBlur(s->MGrey(), s->out, 3); });
    filter("median 5x5 (19)", 19, 1, [s] { cv::medianBlur(s->MGrey(), s->out, 5); });
    filter("sobel magnitude (30, 2)", 30, 2, [s] {
        cv::Sobel(s->MGrey(), s->gx, CV_16S, 1, 0);
        cv::Sobel(s->MGrey(), s->gy, CV_16S, 0, 1);
        cv::convertScaleAbs(s->gx, s->ax);
        cv::convertScaleAbs(s->gy, s->ay);
        cv::add(s->ax, s->ay, s->out);
    });

    static unsigned char flat3[9] = {0};
    pairs.push_back({"dilation 3x3 flat", sq, greyBytes, fromGrey,
                     [s] { return s->work.fnPIC_Morphological(0, flat3, 3, 3, 1, 1); }, nullptr,
                     [s] { cv::dilate(s->MGrey(), s->out, cv::Mat()); }});
    pairs.push_back({"erosion 3x3 flat", sq, greyBytes, fromGrey,
                     [s] { return s->work.fnPIC_Morphological(1, flat3, 3, 3, 1, 1); }, nullptr,
                     [s] { cv::erode(s->MGrey(), s->out, cv::Mat()); }});

    pairs.push_back({"histogram", sq, greyBytes, [] {}, [s] { return s->Grey().fnPIC_GetHistogram(s->hist.data(), 0); },
                     nullptr, [s] {
                         const int channels[] = {0};
                         const int bins[] = {256};
                         const float range[] = {0, 256};
                         const float *ranges[] = {range};
                         cv::calcHist(&s->MGrey(), 1, channels, cv::Mat(), s->out, 1, bins, ranges);
                     }});
    pairs.push_back({"equalisation", sq, greyBytes, fromGrey, [s] { return s->work.fnPIC_EqualizeHistogram(0); },
                     nullptr, [s] { cv::equalizeHist(s->MGrey(), s->out); }});
    pairs.push_back({"threshold", sq, greyBytes, fromGrey, [s] { return s->work.fnPIC_Threshold(128, 0, 255); },
                     nullptr, [s] { cv::threshold(s->MGrey(), s->out, 127, 255, cv::THRESH_BINARY); }});

    // Byte-table point operations: the negative against a bitwise not, and
    // a contrast curve against a table lookup with the same table.
    pairs.push_back({"negative", sq, greyBytes, fromGrey, [s] { return s->work.fnPIC_Negative(); }, nullptr,
                     [s] { cv::bitwise_not(s->MGrey(), s->out); }});
    auto squares = std::make_shared<cv::Mat>(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) squares->at<unsigned char>(v) = static_cast<unsigned char>(v * v / 255);
    pairs.push_back({"contrast table (0)", sq, greyBytes, fromGrey, [s] { return s->work.fnPIC_Contrast(0, 1.0f); },
                     nullptr, [s, squares] { cv::LUT(s->MGrey(), *squares, s->out); }});

    // The rotation's canvas: our enlarged size, found once, given to OpenCV
    // with the map from the canvas back to the source that ours uses.
    struct Canvas {
        int w = 0, h = 0;
        cv::Mat m;
    };
    auto canvas = std::make_shared<Canvas>();
    pairs.push_back({"rotation 30 deg", sq, greyBytes, fromGrey, [s] { return s->work.fnPIC_Rotation(0, 30.0); },
                     [s, canvas, side] {
                         if (canvas->w) return;
                         CPictra probe(s->Grey());
                         probe.fnPIC_Rotation(0, 30.0);
                         canvas->w = probe.fnPIC_GetColumns();
                         canvas->h = probe.fnPIC_GetRows();
                         const double a = 30.0 * 3.141592653589793 / 180.0, c = std::cos(a), sn = std::sin(a);
                         const int w2 = canvas->w / 2, h2 = canvas->h / 2;
                         canvas->m = (cv::Mat_<double>(2, 3) << c, sn, side / 2 - c * w2 - sn * h2, -sn, c,
                                      side / 2 + sn * w2 - c * h2);
                     },
                     [s, canvas] {
                         cv::warpAffine(s->MGrey(), s->out, canvas->m, cv::Size(canvas->w, canvas->h),
                                        cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
                     }});
    pairs.push_back({"scaling x2", sq, greyBytes, fromGrey, [s] { return s->work.fnPIC_Scaling(2.0, 2.0); }, nullptr,
                     [s] { cv::resize(s->MGrey(), s->out, cv::Size(), 2.0, 2.0, cv::INTER_NEAREST); }});
    pairs.push_back({"flip top-bottom", sq, greyBytes, fromGrey, [s] { return s->work.fnPIC_Flip(0); }, nullptr,
                     [s] { cv::flip(s->MGrey(), s->out, 0); }});
    pairs.push_back({"flip left-right", sq, greyBytes, fromGrey, [s] { return s->work.fnPIC_Flip(1); }, nullptr,
                     [s] { cv::flip(s->MGrey(), s->out, 1); }});

    const std::string half = std::to_string(side / 2) + "x" + std::to_string(side / 2) + " 24b";
    pairs.push_back({"grey of 24 bits", half, size_t(side / 2) * size_t(side / 2) * 3, [s] { s->work = s->Colour(); },
                     [s] { return s->work.fnPIC_ColorToGray(0); }, nullptr,
                     [s] { cv::cvtColor(s->MColour(), s->out, cv::COLOR_BGR2GRAY); }});

    // One transform over all the pixels taken as one sequence, as ours does,
    // then the same log-magnitude picture.
    const std::string quarter = std::to_string(side / 4) + "x" + std::to_string(side / 4) + " 8b";
    pairs.push_back({"spectrum", quarter, size_t(side / 4) * size_t(side / 4), [s] { s->work = s->Spectrum(); },
                     [s] { return s->work.fnPIC_FFT(0); }, nullptr, [s] {
                         cv::Mat line = s->MSpectrum().reshape(1, 1), real;
                         line.convertTo(real, CV_64F);
                         cv::dft(real, s->fwork, cv::DFT_COMPLEX_OUTPUT);
                         std::vector<cv::Mat> parts;
                         cv::split(s->fwork, parts);
                         cv::Mat mag;
                         cv::magnitude(parts[0], parts[1], mag);
                         mag += 1.0;
                         cv::log(mag, mag);
                         double lo = 0, hi = 0;
                         cv::minMaxLoc(mag, &lo, &hi);
                         mag.convertTo(s->out, CV_8U, hi > 0 ? 255.0 / hi : 0.0);
                     }});

    const std::string ourFile = TempFolder() + "/ours.bmp", cvFile = TempFolder() + "/opencv.bmp";
    pairs.push_back({"bmp save", sq, greyBytes, [] {}, [s, ourFile] { return s->Grey().fnPIC_SaveBMP(CString(ourFile.c_str())); },
                     nullptr, [s, cvFile] { cv::imwrite(cvFile, s->MGrey()); }});
    pairs.push_back({"bmp load", sq, greyBytes,
                     [s, ourFile] {
                         if (access(ourFile.c_str(), R_OK) != 0) s->Grey().fnPIC_SaveBMP(CString(ourFile.c_str()));
                     },
                     [s, ourFile] { return s->work.fnPIC_LoadBMP(CString(ourFile.c_str())); },
                     [s, cvFile] {
                         if (access(cvFile.c_str(), R_OK) != 0) cv::imwrite(cvFile, s->MGrey());
                     },
                     [s, cvFile] { s->out = cv::imread(cvFile, cv::IMREAD_UNCHANGED); }});

    pairs.push_back({"region growing, flat", sq, greyBytes, [s] { s->work = s->Flat(); },
                     [s, side] { return s->work.fnPIC_RegionGrowing(side / 2, side / 2, 1, 0, 0, 200); },
                     [s] { s->MFlat().copyTo(s->fwork); },
                     [s, side] {
                         cv::floodFill(s->fwork, cv::Point(side / 2, side / 2), cv::Scalar(200), nullptr, cv::Scalar(0),
                                       cv::Scalar(0), 8);
                     }});
    // The rotation that keeps the picture's size: the same centre turned on both sides.
    pairs.push_back({"rotation 30, same size", sq, greyBytes, fromGrey,
                     [s] { return s->work.fnPIC_Rotation(1, 30.0); }, nullptr, [s, side] {
                         const double a = 30.0 * 3.141592653589793 / 180.0, c = std::cos(a), sn = std::sin(a);
                         const double m = side / 2.0;
                         const cv::Mat map = (cv::Mat_<double>(2, 3) << c, sn, m - c * m - sn * m, -sn, c, m + sn * m - c * m);
                         cv::warpAffine(s->MGrey(), s->out, map, cv::Size(side, side),
                                        cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
                     }});

    // Region growing from the centre over other shapes: one large disc, a
    // grid of small squares (the seed's square alone), a thin spiral and
    // noise, each at tolerance 0 as floodFill's zero differences.
    struct Shape {
        const char *name;
        std::function<int(int, int, int)> level;  // of pixel (x, y) of a side
    };
    const Shape shapes[] = {
        {"region growing, disc", [](int x, int y, int n) {
             const double dx = x - n / 2.0, dy = y - n / 2.0;
             return dx * dx + dy * dy < 0.2 * n * n ? 100 : 0;
         }},
        {"region growing, squares", [](int x, int y, int) { return (x % 8 < 6 && y % 8 < 6) ? 100 : 0; }},
        {"region growing, spiral", [](int x, int y, int n) {
             // Rings 3 pixels apart as the angle turns: one thin arm from the centre out.
             const double dx = x - n / 2.0, dy = y - n / 2.0, r = std::sqrt(dx * dx + dy * dy);
             const double turn = std::atan2(dy, dx) / (2 * 3.141592653589793) + 0.5;
             return std::fmod(r / 3.0 - turn + 8.0, 1.0) < 0.4 || r < 2 ? 100 : 0;
         }},
        {"region growing, noise", [](int x, int y, int) {
             return int((unsigned(x) * 2654435761u ^ unsigned(y) * 40503u) >> 29 & 1) * 100;
         }},
    };
    for (const Shape &shape : shapes) {
        struct Made {
            CPictra img{nullptr, nullptr, 1, 1, 8};
            cv::Mat mat, work;
        };
        auto made = std::make_shared<Made>();
        auto level = shape.level;
        auto make = [made, level, side] {
            if (made->img.m_pBIH->biWidth == side) return;
            made->img = Picture(side, side, 8, 6, 0);
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) made->img.m_pBits[size_t(y) * size_t(side) + size_t(x)] = BYTE(level(x, y, side));
            made->img.m_pBits[size_t(side / 2) * size_t(side) + size_t(side / 2)] = 100;  // the seed inside
            made->mat = AsMat(made->img);
        };
        pairs.push_back({shape.name, sq, greyBytes, [s, made, make] { make(); s->work = made->img; },
                         // Our y counts from the top: storage row side / 2, OpenCV's seed.
                         [s, side] { return s->work.fnPIC_RegionGrowing(side / 2, side - 1 - side / 2, 1, 0, 0, 200); },
                         [made, make] { make(); made->mat.copyTo(made->work); },
                         [made, side] {
                             cv::floodFill(made->work, cv::Point(side / 2, side / 2), cv::Scalar(200), nullptr,
                                           cv::Scalar(0), cv::Scalar(0), 8);
                         }});
    }
    return pairs;
}

// True when no words were given or the name holds one of them (a comma list).
bool Selected(const std::string &name, const std::string &words) {
    if (words.empty()) return true;
    size_t start = 0;
    while (start <= words.size()) {
        const size_t end = std::min(words.find(',', start), words.size());
        const std::string word = words.substr(start, end - start);
        if (!word.empty() && name.find(word) != std::string::npos) return true;
        start = end + 1;
    }
    return false;
}

void PrintPairs(int reps, const std::string &only, int defaultThreads, int side) {
    std::printf("%-24s %-14s %9s %9s %9s %9s %9s %9s %11s\n", "operation", "picture", "ours ms", "oursN ms", "cv1 ms",
                "cvN ms", "ours/cv1", "oursN/cvN", "ours/memcpy");
    for (const Pair &p : Pairs(side)) {
        if (!Selected(p.name, only)) continue;
        const Times t = Measure(p, reps, defaultThreads);
        std::printf("%-24s %-14s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %11.1f%s\n", p.name.c_str(), p.size.c_str(),
                    t.ours * 1e3, t.oursN * 1e3, t.cv1 * 1e3, t.cvN * 1e3, t.ours / t.cv1, t.oursN / t.cvN, t.ours / t.copy,
                    t.code ? "  (refused!)" : "");
        std::fflush(stdout);
    }
}

// Time per pixel of a few operations as the picture grows.
void PrintScaling(int reps) {
    struct Op {
        const char *name;
        std::function<int(CPictra &)> run;
    };
    static unsigned char flat3[9] = {0};
    const Op ops[] = {
        {"gaussian 3x3", [](CPictra &i) { return i.fnPIC_Filters(20, 1); }},
        {"median 5x5", [](CPictra &i) { return i.fnPIC_Filters(19, 1); }},
        {"dilation 3x3", [](CPictra &i) { return i.fnPIC_Morphological(0, flat3, 3, 3, 1, 1); }},
        {"rotation 30 deg", [](CPictra &i) { return i.fnPIC_Rotation(0, 30.0); }},
        {"threshold", [](CPictra &i) { return i.fnPIC_Threshold(128, 0, 255); }},
        {"equalisation", [](CPictra &i) { return i.fnPIC_EqualizeHistogram(0); }},
    };
    const int sides[] = {1024, 2048, 4096, 8192};
    std::printf("%-18s", "ns per pixel");
    for (int side : sides) std::printf(" %8d MP", side / 1024 * side / 1024);
    std::printf("\n");
    for (const Op &op : ops) {
        std::printf("%-18s", op.name);
        for (int side : sides) {
            CPictra src = Picture(side, side, 8, 5), work;
            double best = 1e30;
            for (int r = 0; r <= reps; ++r) {
                work = src;
                const double t = Seconds([&] { op.run(work); });
                if (r) best = std::min(best, t);  // the first round warms up
            }
            std::printf(" %11.2f", best * 1e9 / (double(side) * side));
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

// Speed-up over one thread of the largest operations on 8192 x 8192.
void PrintThreads(int reps) {
    struct Op {
        const char *name;
        std::function<int(CPictra &)> run;
    };
    const Op ops[] = {
        // The floor: one split pass that reads and writes every byte once
        // (the threshold, vector code), so the scaling memory allows in place.
        {"floor: threshold", [](CPictra &i) { return i.fnPIC_Threshold(128, 0, 255); }},
        {"gaussian 3x3", [](CPictra &i) { return i.fnPIC_Filters(20, 1); }},
        {"box 5x5", [](CPictra &i) { return i.fnPIC_Filters(17, 1); }},
        {"rotation 30 deg", [](CPictra &i) { return i.fnPIC_Rotation(0, 30.0); }},
    };
    const int counts[] = {1, 2, 4, 8, 0};
    const CPictra src = Picture(8192, 8192, 8, 5);
    PictraSetThreadCount(0);
    const int all = PictraGetThreadCount();
    std::printf("%-18s %10s", "8192x8192", "1 thr ms");
    for (int n : counts) std::printf(" %7d", n ? n : all);
    std::printf("   (speed-up over 1 thread)\n");
    // A split on a small picture after each change of count: the arena of
    // the new count is made outside the timing, as in a program that keeps
    // its count. The copy that follows lets the workers fall asleep again.
    CPictra settle = Picture(1024, 1024, 8, 9);
    // Written after each copy of the picture, so that every count starts with
    // it out of the caches: a copy leaves its last part in the shared cache,
    // which would favour whichever stripes lie there.
    std::vector<unsigned char> evict(size_t(128) << 20);
    const size_t k = sizeof counts / sizeof counts[0];
    for (const Op &op : ops) {
        std::printf("%-18s", op.name);
        // Every count in turn within each round, so that the other load on
        // a shared machine falls on all of them alike.
        std::vector<double> best(k, 1e30);
        CPictra work;
        for (int r = 0; r <= reps; ++r)
            for (size_t c = 0; c < k; ++c) {
                PictraSetThreadCount(counts[c]);
                settle.fnPIC_Threshold(128, 0, 255);
                work = src;
                std::memset(evict.data(), r & 0xFF, evict.size());
                const double t = Seconds([&] { op.run(work); });
                if (r) best[c] = std::min(best[c], t);  // the first round warms up
            }
        std::printf(" %10.2f", best[0] * 1e3);
        for (size_t c = 0; c < k; ++c) std::printf(" %7.2f", best[0] / best[c]);
        // The times themselves: one thread's varies from run to run on a
        // shared machine, and every ratio with it.
        std::printf("\n%-18s %10s", "", "ms");
        for (size_t c = 0; c < k; ++c) std::printf(" %7.2f", best[c] * 1e3);
        std::printf("\n");
        std::fflush(stdout);
    }
    PictraSetThreadCount(1);
}

}  // namespace

int main(int argc, char **argv) {
    int reps = 7;
    std::string only;
    bool scaling = false, list = false, threads = false;
    std::vector<int> sides = {4096};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--scaling") scaling = true;
        else if (a == "--threads") threads = true;
        else if (a == "--list") list = true;
        else if (a == "--sides" && i + 1 < argc) {
            sides.clear();
            for (const char *at = argv[++i]; *at;) {
                char *end = nullptr;
                const long v = std::strtol(at, &end, 10);
                if (v >= 64 && v <= 16384) sides.push_back(int(v) / 4 * 4);
                at = *end ? end + 1 : end;
            }
        }
        else {
            std::fprintf(stderr, "usage: %s [--reps N] [--only WORD] [--sides N,N...] [--scaling] [--threads] [--list]\n",
                         argv[0]);
            return 1;
        }
    }
    if (list) {
        for (const Pair &p : Pairs(64)) std::printf("%s\n", p.name.c_str());
        return 0;
    }
    const int defaultThreads = cv::getNumThreads();
    std::printf("Pictra %s against OpenCV %s; OpenCV default threads: %d; fastest of %d rounds\n", PICTRA_VERSION_STRING,
                CV_VERSION, defaultThreads, reps);
    if (threads) PrintThreads(reps);
    else if (scaling) PrintScaling(reps);
    else
        for (int side : sides) PrintPairs(reps, only, defaultThreads, side);
    return 0;
}
