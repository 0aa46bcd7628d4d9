// Memory that cannot be had: every allocation of a member is made to fail in
// turn, alone and together with all that follow it (through the library's
// test seam); each failure must give the member's documented code, leave the
// image as it was and set the record, unless the member got around it, in
// which case it must give the same image as a normal run and leave the
// record clear.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "core/Allocation.h"

using testutil::Dib;

namespace {

// The refusal setting and the out-of-memory record outlive a single test. Both are cleared on the
// way in and on the way out, so a test can start without resetting them itself.
class Memory : public ::testing::Test {
protected:
    // The seam reads the environment at its first use: that happens here,
    // before any test sets the variable for the command.
    void SetUp() override { Reset(); }
    // This runs even when an ASSERT leaves a test early with refusals still switched on, so the
    // next test does not inherit them.
    void TearDown() override { Reset(); }
    static void Reset() {
        pictra::FailAllocations(0);
        PictraClearOutOfMemory();
    }
};

// Repeated calls with the same size must give the same picture: tests build the expected image and
// the tried one by separate calls and then compare them byte for byte.
CPictra Grey8(int w = 24, int h = 20) { return testutil::Random(w, h, 8, 3); }

// Level 5 cut by diagonal lines of 9 that an 8-connected region crosses,
// with pixels of 7 in every third row.
CPictra OneLevelRegion() {
    CPictra img = Grey8(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) img.fnPIC_SetPixel(x, y, (x + y) % 7 == 0 ? 9 : (y % 3 == 1 && x % 5 == 2) ? 7 : 5);
    return img;
}

// The folder is made at the first call and stays until the program ends. The cases keep paths into
// it in static variables, so a folder tied to one test would be gone too early.
const std::string &Folder() {
    static testutil::TempDir dir;
    return dir.path();
}

// A file holding img in the format of the name's extension.
std::string Saved(CPictra img, const std::string &name) {
    // A name without .bmp in it is written as RAW. The writers' codes are not looked at; a file
    // that could not be written shows up as a failing load in the normal run of its case.
    const std::string path = Folder() + "/" + name;
    if (name.find(".bmp") != std::string::npos) img.fnPIC_SaveBMP(path.c_str());
    else img.fnPIC_SaveRAW(path.c_str());
    return path;
}

// One member under test. make builds a fresh input for each attempt, and call must give the same
// result whenever it is repeated on an equal input, because the result of a normal run is the
// yardstick for the attempts in which memory is refused.
struct Case {
    const char *name;
    std::function<CPictra()> make;
    std::function<int(CPictra &)> call;
    int code;  // the documented code of a memory failure
};

const int kElement[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};

// The element is copied into a local array of the type the member takes, so kElement can stay
// constant and a call cannot affect the next one. It is a plus sign: the middle cell and its four
// direct neighbours.
int Morph(CPictra &img, int op) {
    unsigned char e[9];
    for (int i = 0; i < 9; ++i) e[i] = static_cast<unsigned char>(kElement[i]);
    return img.fnPIC_Morphological(op, e, 3, 3, 1, 1);
}

const Case kCases[] = {
    {"Rotation 8 bits", [] { return Grey8(); }, [](CPictra &i) { return i.fnPIC_Rotation(0, 30.0); }, 1},
    {"Rotation 1 bit kept size", [] { return testutil::Random(21, 13, 1); },
     [](CPictra &i) { return i.fnPIC_Rotation(1, -50.0); }, 1},
    {"Rotation 24 bits", [] { return testutil::Random(17, 11, 24); }, [](CPictra &i) { return i.fnPIC_Rotation(0, 100.0); }, 1},
    {"Rotation in space", [] { return testutil::Random(16, 12, 4); },
     [](CPictra &i) { return i.fnPIC_Rotation(0, 20.0, 30.0, 40.0); }, 1},
    {"Scaling", [] { return Grey8(); }, [](CPictra &i) { return i.fnPIC_Scaling(2.5, 0.5); }, 1},
    {"Scaling 24 bits", [] { return testutil::Random(9, 9, 24); }, [](CPictra &i) { return i.fnPIC_Scaling(2.0, 3.0); }, 1},
    {"Translation", [] { return Grey8(); }, [](CPictra &i) { return i.fnPIC_Translation(0, 3, -2); }, 1},
    {"Crop", [] { return testutil::Random(12, 10, 4); }, [](CPictra &i) { return i.fnPIC_Crop(1, 1, 6, 4); }, 1},
    {"Ellipse", [] { return Grey8(); }, [](CPictra &i) { return i.fnPIC_Ellipse(); }, 1},
    {"Ellipse 24 bits", [] { return testutil::Random(15, 9, 24); }, [](CPictra &i) { return i.fnPIC_Ellipse(); }, 1},
    {"ChangeColorDepth to 24", [] { return Grey8(); }, [](CPictra &i) { return i.fnPIC_ChangeColorDepth(3); }, 1},
    {"ChangeColorDepth to 1", [] { return testutil::Random(13, 7, 24); },
     [](CPictra &i) { return i.fnPIC_ChangeColorDepth(0); }, 1},
    {"Convolution clamped", [] { return Grey8(); },
     [](CPictra &i) {
         int k[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
         return i.fnPIC_Convolution(k, 3, 16, 1);
     },
     1},
    {"Convolution stretched", [] { return Grey8(); },
     [](CPictra &i) {
         int k[9] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
         return i.fnPIC_Convolution(k, 3, 1, 0);
     },
     1},
    {"Filters box", [] { return Grey8(); }, [](CPictra &i) { return i.fnPIC_Filters(17, 0); }, 1},
    {"Filters summed", [] { return Grey8(); }, [](CPictra &i) { return i.fnPIC_Filters(27, 1); }, 1},
    {"Filters median", [] { return Grey8(); }, [](CPictra &i) { return i.fnPIC_Filters(19, 0); }, 1},
    {"Filters local maximum", [] { return Grey8(); }, [](CPictra &i) { return i.fnPIC_Filters(40, 0); }, 1},
    {"Emboss", [] { return Grey8(); }, [](CPictra &i) { return i.fnPIC_Emboss(3); }, 2},
    {"Morphological dilation", [] { return Grey8(); }, [](CPictra &i) { return Morph(i, 0); }, 1},
    {"Morphological closing", [] { return Grey8(); }, [](CPictra &i) { return Morph(i, 3); }, 1},
    {"Morphological gradient", [] { return Grey8(); }, [](CPictra &i) { return Morph(i, 5); }, 1},
    {"Morphological top hat", [] { return testutil::Random(14, 9, 4); }, [](CPictra &i) { return Morph(i, 6); }, 1},
    {"Morphological binary", [] { return testutil::Random(14, 9, 1); }, [](CPictra &i) { return Morph(i, 1); }, 1},
    {"BinarySmoothing", [] { return testutil::Random(14, 9, 1); },
     [](CPictra &i) { return i.fnPIC_BinarySmoothing(CPictra::CualesSuavizadoBinario{1, 1, 0, 1, 0, 0}); }, 1},
    {"FFT", [] { return Grey8(16, 8); }, [](CPictra &i) { return i.fnPIC_FFT(1); }, 1},
    {"AdaptiveLocalThreshold", [] { return Grey8(); },
     [](CPictra &i) { return i.fnPIC_AdaptiveLocalThreshold(4, 5, -1, 0); }, 2},
    {"RegionGrowing chessboard", [] { return Grey8(); },
     [](CPictra &i) { return i.fnPIC_RegionGrowing(3, 4, 1, 0, 120, 7); }, 1},
    // One level, the fill outside it: the runs are painted as they are taken,
    // and put back when memory runs out; some rows hold the fill already.
    {"RegionGrowing chessboard painted along", [] { return OneLevelRegion(); },
     [](CPictra &i) { return i.fnPIC_RegionGrowing(1, 1, 1, 0, 0, 7); }, 1},
    {"RegionGrowing city block", [] { return Grey8(); },
     [](CPictra &i) { return i.fnPIC_RegionGrowing(3, 4, 0, 0, 120, 7); }, 1},
    {"LoadBMP", [] { return CPictra(); },
     [](CPictra &i) {
         static const std::string path = Saved(testutil::Random(7, 5, 4), "in.bmp");
         return i.fnPIC_LoadBMP(path.c_str());
     },
     6},
    {"LoadBMPFromBuffer", [] { return CPictra(); },
     [](CPictra &i) {
         static std::vector<unsigned char> bytes = testutil::ReadFile(Saved(testutil::Random(7, 5, 24), "b.bmp"));
         return i.fnPIC_LoadBMPFromBuffer(bytes.data(), static_cast<int>(bytes.size()));
     },
     6},
    {"LoadRAW", [] { return CPictra(); },
     [](CPictra &i) {
         static const std::string path = Saved(Grey8(32, 32), "in.raw");
         return i.fnPIC_LoadRAW(path.c_str());
     },
     3},
    {"LoadRAWFromBuffer", [] { return CPictra(); },
     [](CPictra &i) {
         static std::vector<unsigned char> bytes(1024, 9);
         return i.fnPIC_LoadRAWFromBuffer(bytes.data(), 1024);
     },
     3},
    {"LoadPGMFromBuffer", [] { return CPictra(); },
     [](CPictra &i) {
         static std::string text = std::string("P5\n4 2\n255\n") + std::string(8, 'x');
         return i.fnPIC_LoadPGMFromBuffer(reinterpret_cast<unsigned char *>(&text[0]), static_cast<int>(text.size()));
     },
     6},
    {"SaveRAW colour", [] { return testutil::Random(8, 4, 24); },
     [](CPictra &i) { return i.fnPIC_SaveRAW((Folder() + "/out.raw").c_str()); }, 1},
};

TEST_F(Memory, EveryAllocationOfAMemberFailsInTurn) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        CPictra expected = c.make();
        ASSERT_EQ(c.call(expected), 0);
        ASSERT_EQ(PictraOutOfMemory(), 0);
        int refusals = 0;
        for (long count : {1L, -1L})
            for (long k = 0; k < 64; ++k) {
                SCOPED_TRACE("allocation " + std::to_string(k + 1) + (count < 0 ? " and the rest" : " alone"));
                CPictra img = c.make();
                const testutil::Snapshot before(img);
                PictraClearOutOfMemory();
                pictra::FailAllocations(count, 0, k);
                const int code = c.call(img);
                const bool failed = pictra::AllocationsRefused() > 0;
                pictra::FailAllocations(0);
                if (!failed) {  // the member made no more than k allocations
                    EXPECT_EQ(code, 0);
                    break;
                }
                if (code == 0) {  // got around it
                    EXPECT_EQ(Dib(img), Dib(expected));
                    EXPECT_EQ(PictraOutOfMemory(), 0);
                    continue;
                }
                ++refusals;
                EXPECT_EQ(code, c.code);
                EXPECT_TRUE(before.Same(img));
                EXPECT_NE(PictraOutOfMemory(), 0);
            }
        EXPECT_GT(refusals, 0) << "no allocation of this member was seen to fail";
    }
}

// The four the command's users met first, on the members behind the verbs.
TEST_F(Memory, SplitRgbRefusesBeforeAnyTargetChanges) {
    CPictra img = testutil::Random(10, 6, 24);
    // The first, second and third allocations are refused in turn, and each must make the split
    // fail. At k = 2 two allocations have already succeeded, yet red and green must still be
    // untouched: no target may be altered until everything needed is in hand.
    for (long k = 0; k < 3; ++k) {
        // Made anew in each round and before the refusal is set. The three depths differ, so a
        // target replaced by a fresh channel image would not go unnoticed.
        CPictra red(nullptr, nullptr, 10, 6, 8), green(nullptr, nullptr, 10, 6, 4), blue(nullptr, nullptr, 10, 6, 24);
        const auto r = Dib(red), g = Dib(green), b = Dib(blue), self = Dib(img);
        PictraClearOutOfMemory();
        pictra::FailAllocations(1, 0, k);
        EXPECT_EQ(img.fnPIC_SplitRGB(&red, &green, &blue), 1);
        pictra::FailAllocations(0);
        EXPECT_NE(PictraOutOfMemory(), 0);
        EXPECT_EQ(Dib(red), r);
        EXPECT_EQ(Dib(green), g);
        EXPECT_EQ(Dib(blue), b);
        EXPECT_EQ(Dib(img), self);
    }
}

// Channel images whose own memory could not be had have no block: their
// size differs (3), and the record tells why.
TEST_F(Memory, SplitRgbIntoImagesThatCouldNotBeMade) {
    CPictra img = testutil::Random(10, 6, 24);
    pictra::FailAllocations(1);
    CPictra red(nullptr, nullptr, 10, 6, 8);
    pictra::FailAllocations(0);
    CPictra green(nullptr, nullptr, 10, 6, 8), blue(nullptr, nullptr, 10, 6, 8);
    EXPECT_EQ(red.m_pDIB, nullptr);
    // The split itself runs with memory available. The record checked next was set by the
    // constructor of red, which is why it is not cleared in between.
    EXPECT_EQ(img.fnPIC_SplitRGB(&red, &green, &blue), 3);
    EXPECT_NE(PictraOutOfMemory(), 0);
}

// Constructors and assignment return no code, so a failure shows as a null m_pDIB or an unchanged
// target, together with the record. A count of 1 is used up by the first refusal, so the images
// made between the steps get their memory without the seam being switched off. The record is
// cleared before each new step so that it speaks for that step.
TEST_F(Memory, ObjectsCopiesAndHandles) {
    CPictra img = testutil::Random(9, 5, 8);
    const auto before = Dib(img);

    pictra::FailAllocations(1);
    CPictra made(nullptr, nullptr, 9, 5, 8);
    EXPECT_EQ(made.m_pDIB, nullptr);
    EXPECT_NE(PictraOutOfMemory(), 0);

    PictraClearOutOfMemory();
    pictra::FailAllocations(1);
    CPictra copy(img);
    EXPECT_EQ(copy.m_pDIB, nullptr);
    EXPECT_NE(PictraOutOfMemory(), 0);

    CPictra target = testutil::Random(4, 4, 24);
    const auto kept = Dib(target);
    PictraClearOutOfMemory();
    pictra::FailAllocations(1);
    // Target and source differ in size and depth, 4 by 4 at 24 bits against 9 by 5 at 8, so even a
    // partly done assignment would change the bytes. The new block must therefore be obtained
    // before the old one is given up.
    target = img;
    EXPECT_EQ(Dib(target), kept);
    EXPECT_NE(PictraOutOfMemory(), 0);

    PictraClearOutOfMemory();
    pictra::FailAllocations(1);
    EXPECT_EQ(img.fnPIC_CopyToHandle(), nullptr);
    EXPECT_NE(PictraOutOfMemory(), 0);

    // The refusal above is spent, so this copy succeeds. The handle belongs to the test:
    // fnPIC_CopyFromHandle reads from it without taking it over, and it is freed below.
    void *handle = img.fnPIC_CopyToHandle();
    ASSERT_NE(handle, nullptr);
    target = CPictra(nullptr, nullptr, 3, 3, 1);
    const auto small = Dib(target);
    PictraClearOutOfMemory();
    pictra::FailAllocations(1);
    target.fnPIC_CopyFromHandle(handle);
    EXPECT_EQ(Dib(target), small);
    EXPECT_NE(PictraOutOfMemory(), 0);
    GlobalFree(static_cast<HGLOBAL>(handle));
    EXPECT_EQ(Dib(img), before);
}

// A writer that cannot have its memory does not even open the file: one
// already there keeps its bytes.
TEST_F(Memory, RawWriterLeavesAnExistingFileAlone) {
    testutil::TempDir dir;
    const std::string path = dir / "kept.raw";
    // The 100 old bytes differ in number from the 32 of a finished write, so the two outcomes
    // cannot be confused.
    const std::vector<unsigned char> old(100, 42);
    testutil::WriteFile(path, old);
    CPictra colour = testutil::Random(8, 4, 8, 5);
    colour.m_pPalette[3] = RGBQUAD{0, 0, 255, 0};  // a colour palette: written through a grey copy
    // Both the first and the second allocation are refused in turn, so the file must stay closed
    // until the last of the memory has been obtained.
    for (long k = 0; k < 2; ++k) {
        pictra::FailAllocations(1, 0, k);
        EXPECT_EQ(colour.fnPIC_SaveRAW(path.c_str()), 1);
        EXPECT_EQ(testutil::ReadFile(path), old);
    }
    pictra::FailAllocations(0);
    EXPECT_EQ(colour.fnPIC_SaveRAW(path.c_str()), 0);
    // One byte for each of the 8 * 4 pixels and no header; the old 100 bytes are gone.
    EXPECT_EQ(testutil::ReadFile(path).size(), 32u);
}

// What the pages list as needing no memory keeps working with none at all.
TEST_F(Memory, MembersThatNeedNoMemory) {
    // Each entry adds up the codes of its members. The sum need not be 0: it is compared with that
    // of the same calls made with memory available.
    const std::function<int(CPictra &)> calls[] = {
        [](CPictra &i) { return i.fnPIC_Initialize(3) + i.fnPIC_SetPixel(1, 2, 7); },
        [](CPictra &i) {
            RGBQUAD c{}, p[256];
            return i.fnPIC_GetRGBPixel(1, 1, &c) + i.fnPIC_GetPalette(p) + i.fnPIC_SetPalette(p);
        },
        [](CPictra &i) {
            int h[1024];
            CPictra::InformacionHistograma info;
            RGBQUAD c;
            return i.fnPIC_GetHistogram(h, 50) + i.fnPIC_GetInfoHistogram(&info) + (i.fnPIC_AveragePic(&c) < 0);
        },
        [](CPictra &i) { return i.fnPIC_EqualizeHistogram(0) + i.fnPIC_Contrast(2, 1.5f) + i.fnPIC_Brightness(20); },
        [](CPictra &i) { return i.fnPIC_Balance(3, -4, 5) + i.fnPIC_Negative(); },
        [](CPictra &i) { return i.fnPIC_GrayScaleLinealTransform(10, 200, 0, 255, CPictra::CualesRGB{1, 0, 0, 0}); },
        [](CPictra &i) {
            // Seeding inside the call makes both runs draw the same noise; without it the two
            // images would differ for a reason that has nothing to do with memory.
            PictraSetRandomSeed(4);
            return i.fnPIC_AddNoise(0, 0, -20, 20, 0, 255, 0) + i.fnPIC_Hoover(0, 5, 5, 1);
        },
        [](CPictra &i) { return i.fnPIC_Flip(0) + i.fnPIC_Flip(1) + i.fnPIC_Mosaic(2, 3); },
        [](CPictra &i) { return i.fnPIC_ColorToGray(1) + i.fnPIC_Bitplane(5); },
        [](CPictra &i) { return i.fnPIC_PseudoColor(); },
        [](CPictra &i) { return i.fnPIC_Threshold(100, 0, 255) + i.fnPIC_GrayLevelSlicing(0, 50, 150, 255, 0); },
    };
    for (size_t n = 0; n < sizeof calls / sizeof calls[0]; ++n) {
        SCOPED_TRACE("call " + std::to_string(n));
        CPictra expected = Grey8(), img = Grey8();
        const int code = calls[n](expected);
        // Both images exist by now, so from here the members under test must manage with every
        // allocation refused.
        pictra::FailAllocations(-1);
        EXPECT_EQ(calls[n](img), code);
        pictra::FailAllocations(0);
        EXPECT_EQ(Dib(img), Dib(expected));
        EXPECT_EQ(PictraOutOfMemory(), 0);
    }
    // Two images, and the writers and the palette file.
    CPictra a = Grey8(), b = testutil::Random(24, 20, 8, 9), bits = testutil::Random(24, 20, 1);
    CPictra bits2 = testutil::Random(24, 20, 1, 4);
    testutil::TempDir dir;
    pictra::FailAllocations(-1);
    EXPECT_EQ(a.fnPIC_Arithmetic(0, &b), 0);
    // The result is a number and not a code with 0 for success, so it is merely required not to be
    // negative.
    EXPECT_GE(a.fnPIC_GetDifferentPixels(&b), 0);
    EXPECT_EQ(bits.fnPIC_Logic(2, &bits2), 0);
    EXPECT_EQ(bits.fnPIC_SetOps(3, &bits2), 0);
    EXPECT_EQ(a.fnPIC_SaveBMP((dir / "a.bmp").c_str()), 0);
    EXPECT_EQ(a.fnPIC_SavePalette((dir / "a.pal").c_str()), 0);
    // Reads the palette file written by the line before, so these two must stay in this order.
    EXPECT_EQ(a.fnPIC_LoadPalette((dir / "a.pal").c_str()), 0);
    pictra::FailAllocations(0);
    EXPECT_EQ(PictraOutOfMemory(), 0);
}

// The record holds until it is cleared, and only failures set it: a member
// refused for another reason, or one that succeeded, leaves it alone.
TEST_F(Memory, TheRecordIsClearedOnlyByItsCaller) {
    CPictra img = Grey8();
    // An angle of 400 is refused with code 1, the same code a memory failure gives, so the record
    // is what tells the two apart.
    EXPECT_EQ(img.fnPIC_Rotation(0, 400.0), 1);
    EXPECT_EQ(PictraOutOfMemory(), 0);
    pictra::FailAllocations(1);
    EXPECT_EQ(img.fnPIC_Scaling(2.0, 2.0), 1);
    EXPECT_NE(PictraOutOfMemory(), 0);
    EXPECT_EQ(img.fnPIC_Scaling(2.0, 2.0), 0);
    EXPECT_NE(PictraOutOfMemory(), 0);
    PictraClearOutOfMemory();
    EXPECT_EQ(PictraOutOfMemory(), 0);
}

// Allocations below the size given go through; the rest fail.
TEST_F(Memory, TheSeamCanSpareSmallAllocations) {
    CPictra img = Grey8(8, 8);
    // Doubling 8 by 8 gives 16 by 16, 256 pixel bytes plus header and palette, far below the
    // limit. Thirty times that is 480 by 480, or 230400 bytes, and is refused. The 16 columns at
    // the end show that the first scaling was kept and the second changed nothing.
    pictra::FailAllocations(-1, 100000);
    EXPECT_EQ(img.fnPIC_Scaling(2.0, 2.0), 0);
    EXPECT_EQ(PictraOutOfMemory(), 0);
    EXPECT_EQ(img.fnPIC_Scaling(30.0, 30.0), 1);
    EXPECT_NE(PictraOutOfMemory(), 0);
    EXPECT_EQ(img.fnPIC_GetColumns(), 16);
}

#ifdef PICTRA_EXE
// Keeps a path with spaces as one word for the shell; it does not cope with a single quote inside
// s.
std::string Q(const std::string &s) { return "'" + s + "'"; }

// The command with the seam set for it: allocations of at least 3000 bytes
// fail, once the one that loads the 3112-byte input has gone through.
testutil::CliResult RunStarved(const std::string &args) {
    // The fields follow the order of FailAllocations: count, smallest size, number let through.
    // The variable is removed again right after the run, so later commands of the same test have
    // their memory.
    setenv("PICTRA_FAIL_ALLOCATIONS", "-1:3000:1", 1);
    testutil::CliResult r = testutil::RunCli(args);
    unsetenv("PICTRA_FAIL_ALLOCATIONS");
    return r;
}

TEST_F(Memory, TheCommandSaysOutOfMemory) {
    testutil::TempDir dir;
    const std::string in = dir / "in.bmp";
    // 32 * 32 * 3 = 3072 pixel bytes and a 40-byte header make the 3112 bytes of the loaded image;
    // rows of 96 bytes need no padding.
    testutil::Random(32, 32, 24).fnPIC_SaveBMP(in.c_str());
    struct Verb {
        std::string args, message;
    };
    // split-rgb gives 3 because the channel images it is to fill could not be made, as in
    // SplitRgbIntoImagesThatCouldNotBeMade. The 24 bits matter: at 8 bits a channel image takes 40
    // + 1024 + 1024 = 2088 bytes and would slip under the 3000-byte limit.
    const Verb verbs[] = {
        {"rotation 0 45", "pictra: rotation: out of memory (code 1)"},
        {"scaling 2 2", "pictra: scaling: out of memory (code 1)"},
        {"ellipse", "pictra: ellipse: out of memory (code 1)"},
        {"split-rgb --bits 24", "pictra: split-rgb: out of memory (code 3)"},
    };
    for (const Verb &v : verbs) {
        SCOPED_TRACE(v.args);
        // rfind with position 0 tests whether the verb starts with split. The braces in the name
        // are replaced by the channel's letter, giving c-r.bmp and its fellows.
        const std::string out = v.args.rfind("split", 0) == 0 ? dir / "c-{}.bmp" : dir / "out.bmp";
        auto r = RunStarved(Q(in) + " " + v.args + " -o " + Q(out));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(v.message), std::string::npos) << r.err;
        EXPECT_FALSE(testutil::Exists(dir / "out.bmp"));
        EXPECT_FALSE(testutil::Exists(dir / "c-r.bmp"));
        // With the memory there, the same verb is carried out.
        r = testutil::RunCli(Q(in) + " " + v.args + " -o " + Q(out));
        EXPECT_EQ(r.status, 0) << r.err;
        // Whatever this verb wrote is removed, since the next one checks that no output exists
        // after its refusal. Names that were not written are tried too, and removing them simply
        // fails.
        std::remove((dir / "out.bmp").c_str());
        for (const char *c : {"r", "g", "b"}) std::remove((dir / ("c-" + std::string(c) + ".bmp")).c_str());
    }
    // A refusal for another reason keeps its own words.
    auto r = RunStarved(Q(in) + " rotation 0 400 -o " + Q(dir / "out.bmp"));
    // The exit status is 2 here as well as for lack of memory, so the message has to make the
    // difference.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("out of memory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("rotation: an angle lies outside"), std::string::npos) << r.err;
}

TEST_F(Memory, BatchNamesTheFileThatRanOutOfMemory) {
    testutil::TempDir dir;
    const std::string in = dir / "in.bmp";
    testutil::Random(32, 32, 24).fnPIC_SaveBMP(in.c_str());
    auto r = RunStarved("batch --jobs 1 rotation 0 45 -- " + Q(in));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("rotation: out of memory (code 1)"), std::string::npos) << r.err;
    // Memory is the surroundings' doing: failed, as a thrown bad_alloc is.
    EXPECT_NE(r.err.find("1 files: 0 done, 0 refused, 1 failed"), std::string::npos) << r.err;
    EXPECT_FALSE(testutil::Exists(dir / "in-out.bmp"));
}
#endif

}  // namespace
