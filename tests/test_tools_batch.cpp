// The command for real work: batches, JSON for scripts, the gallery.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>

using testutil::RunCli;
using testutil::TempDir;

namespace {
std::string Q(const std::string &s) { return "'" + s + "'"; }

// Just enough JSON to read back what `info --json` prints: objects, strings,
// numbers and booleans; nested objects flatten to "outer.inner" keys.
class Json {
public:
    explicit Json(const std::string &s) : m_s(s) {}
    bool Parse(std::map<std::string, std::string> &out) {
        Space();
        return Object("", out) && (Space(), m_i == m_s.size());
    }

private:
    void Space() {
        while (m_i < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_i]))) ++m_i;
    }
    bool String(std::string &v) {
        if (m_i >= m_s.size() || m_s[m_i] != '"') return false;
        for (++m_i; m_i < m_s.size() && m_s[m_i] != '"'; ++m_i) {
            if (m_s[m_i] == '\\') ++m_i;
            v += m_s[m_i];
        }
        return m_i++ < m_s.size();
    }
    bool Object(const std::string &prefix, std::map<std::string, std::string> &out) {
        if (m_s[m_i] != '{') return false;
        ++m_i;
        for (;;) {
            Space();
            std::string key;
            if (!String(key)) return false;
            Space();
            if (m_s[m_i++] != ':') return false;
            Space();
            std::string full = prefix.empty() ? key : prefix + "." + key;
            if (m_s[m_i] == '{') {
                if (!Object(full, out)) return false;
            } else if (m_s[m_i] == '"') {
                std::string v;
                if (!String(v)) return false;
                out[full] = v;
            } else {
                size_t start = m_i;
                while (m_i < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[m_i])) || m_s[m_i] == '-' || m_s[m_i] == '.')) ++m_i;
                if (start == m_i) return false;
                out[full] = m_s.substr(start, m_i - start);
            }
            Space();
            if (m_s[m_i] == ',') {
                ++m_i;
                continue;
            }
            return m_s[m_i++] == '}';
        }
    }
    const std::string &m_s;
    size_t m_i = 0;
};
}  // namespace

TEST(ToolJson, InfoParsesBack) {
    TempDir dir;
    CPictra img = testutil::Make(6, 4, 8, [](int x, int) { return static_cast<unsigned>(10 + x); });
    std::string path = dir / "we\"ird.bmp";
    img.fnPIC_SaveBMP(CString(path.c_str()));
    auto r = RunCli("info --json " + Q(path));
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> v;
    ASSERT_TRUE(Json(r.out).Parse(v)) << r.out;
    EXPECT_EQ(v["width"], "6");
    EXPECT_EQ(v["height"], "4");
    EXPECT_EQ(v["bitCount"], "8");
    EXPECT_EQ(v["paletteEntries"], "256");
    EXPECT_EQ(v["gray"], "true");
    EXPECT_EQ(v["format"], "BMP");
    EXPECT_EQ(v["name"], "we\"ird.bmp");
    EXPECT_EQ(v["histogram.minLevel"], "10");
    EXPECT_EQ(v["histogram.maxLevel"], "15");
}

TEST(ToolBatch, MixOfGoodAndBrokenFiles) {
    TempDir dir;
    std::vector<std::string> good;
    for (int i = 0; i < 6; ++i) {
        CPictra img = testutil::Random(5 + i, 4, 8, static_cast<unsigned>(i));
        good.push_back(dir / ("g" + std::to_string(i) + ".bmp"));
        img.fnPIC_SaveBMP(CString(good.back().c_str()));
    }
    testutil::WriteFile(dir / "broken.bmp", {'B', 'M', 0, 0});
    std::string files;
    for (auto &g : good) files += " " + Q(g);
    files += " " + Q(dir / "broken.bmp") + " " + Q(dir / "missing.bmp");
    auto r = RunCli("batch --jobs 3 initialize 7 --" + files);
    EXPECT_EQ(r.status, 2);  // not all succeeded
    EXPECT_NE(r.err.find("8 files: 6 done, 2 refused, 0 failed"), std::string::npos) << r.err;
    for (int i = 0; i < 6; ++i) {
        CPictra out;
        ASSERT_EQ(out.fnPIC_LoadBMP(CString((dir / ("g" + std::to_string(i) + "-out.bmp")).c_str())), 0);
        EXPECT_EQ(out.fnPIC_GetPixel(0, 0), 7u);
        CPictra in;  // inputs untouched
        in.fnPIC_LoadBMP(CString(good[static_cast<size_t>(i)].c_str()));
        EXPECT_EQ(testutil::Pixels(in), testutil::Pixels(*std::make_unique<CPictra>(testutil::Random(5 + i, 4, 8, static_cast<unsigned>(i)))));
    }
    EXPECT_FALSE(testutil::Exists(dir / "broken-out.bmp"));
}

TEST(ToolBatch, AllGoodExitsZeroAndReadsFilesFromStdin) {
    TempDir dir;
    std::string list = dir / "list.txt", outDir = dir / "out";
    std::string names;
    for (int i = 0; i < 3; ++i) {
        std::string p = dir / ("f" + std::to_string(i) + ".bmp");
        CPictra().fnPIC_SaveBMP(CString(p.c_str()));
        names += p + "\n";
    }
    testutil::WriteFile(list, std::vector<unsigned char>(names.begin(), names.end()));
    ASSERT_EQ(std::system(("mkdir " + Q(outDir)).c_str()), 0);
    auto r = RunCli("batch --out " + Q(outDir) + " set-pixel 0 0 9", list);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 files: 3 done, 0 refused, 0 failed"), std::string::npos) << r.err;
    EXPECT_TRUE(testutil::Exists(outDir + "/f2.bmp"));
}

TEST(ToolBatch, NeverOverwritesAnInputUnlessAsked) {
    TempDir dir;
    std::string p = dir / "a.bmp";
    CPictra().fnPIC_SaveBMP(CString(p.c_str()));
    auto before = testutil::ReadFile(p);
    auto r = RunCli("batch --suffix '' initialize 1 -- " + Q(p));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--in-place"), std::string::npos) << r.err;
    EXPECT_EQ(testutil::ReadFile(p), before);
    r = RunCli("batch --in-place initialize 1 -- " + Q(p));
    EXPECT_EQ(r.status, 0) << r.err;
    CPictra img;
    img.fnPIC_LoadBMP(CString(p.c_str()));
    EXPECT_EQ(img.fnPIC_GetPixel(3, 3), 1u);
}

TEST(ToolBatch, UsageErrorsStopEverything) {
    TempDir dir;
    std::string p = dir / "a.bmp";
    CPictra().fnPIC_SaveBMP(CString(p.c_str()));
    EXPECT_EQ(RunCli("batch no-such-verb -- " + Q(p)).status, 1);
    EXPECT_EQ(RunCli("batch initialize notanumber -- " + Q(p)).status, 1);
    EXPECT_EQ(RunCli("batch --jobs 0 initialize 1 -- " + Q(p)).status, 1);
    EXPECT_FALSE(testutil::Exists(dir / "a-out.bmp"));
}

TEST(ToolDemo, GalleryHasEveryPanelAndEveryImageLoads) {
    TempDir dir;
    auto r = RunCli("demo " + Q(dir / "g"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("skipped"), std::string::npos) << r.out;  // every verb of the gallery exists
    EXPECT_NE(r.out.find("index.html"), std::string::npos);
    auto page = testutil::ReadFile(dir / "g/index.html");
    std::string html(page.begin(), page.end());
    EXPECT_EQ(html.find("src=\"http"), std::string::npos);  // nothing fetched from a network
    EXPECT_EQ(html.find("href=\"http"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("<svg"), std::string::npos);  // the histogram charts
    size_t images = 0;
    for (size_t at = html.find("<img src=\""); at != std::string::npos; at = html.find("<img src=\"", at + 1)) {
        size_t start = at + 10, end = html.find('"', start);
        std::string file = html.substr(start, end - start);
        CPictra img;
        EXPECT_EQ(img.fnPIC_LoadBMP(CString((dir / ("g/" + file)).c_str())), 0) << file;
        ++images;
    }
    EXPECT_GT(images, 100u);
}
