// Verbs of the geometric transforms: rotation, scaling, translation, crop,
// flip and the ellipse, mosaic and random-ray effects.
#include "Cli.h"

#include <iostream>

namespace cli {
namespace {

// One round of 50000 steps took about 2.2 ms here (256 x 256 and 1024 x 1024
// 8-bit images alike): an estimate, to warn before a run of over a minute.
constexpr double kSecondsPerHooverRound = 0.0022;

// The estimate only informs; the run goes ahead whatever it says. 27272 rounds come to 59.9984 s
// and stay silent, 27273 come to 60.0006 s and print "about 60 s". Adding 0.5 before the cast
// rounds to the nearest second. A zero or negative count prints nothing and is left for the
// library to judge.
void NoteLongHoover(int rounds) {
    const double seconds = rounds * kSecondsPerHooverRound;
    if (seconds > 60)
        std::cerr << ProgramName() << ": hoover: " << rounds << " rounds of 50000 steps, about " << static_cast<long long>(seconds + 0.5)
                  << " s\n";
}

// Each handler turns its arguments into int or double and makes one library call that works on the
// image in place, so the next verb in a chain sees the changed size and pixels. Ranges are not
// checked here.
struct Registration {
    Registration() {
        const std::string fam = "geometry";
        RegisterVerb(Verb{"rotation", fam, "MODE ANGLE | MODE VERTICAL HORIZONTAL PLANE",
                          "turns the image: with two numbers in its plane by ANGLE degrees (clockwise as shown) about "
                          "the centre, MODE 0 enlarging the canvas to hold it all, 1 keeping the size; with four numbers "
                          "first about the vertical and the horizontal axis (size kept), then in the plane by PLANE "
                          "degrees when PLANE is not 0. Angles are -360..360",
                          2, 4, {},
                          "fnPIC_Rotation",
                          [](Context &, CPictra &img, const Args &a) {
                              // The parser lets only 2 or 4 through, as the synopsis says.
                              if (a.size() == 2) return img.fnPIC_Rotation(a.Int(0), a.Double(1));
                              // The overload follows from the argument count alone: "rotation 0
                              // 90" uses the one-angle form above, "rotation 1 30 0 15" this one
                              // with vertical 30, horizontal 0 and plane 15. MODE is read as an
                              // integer and the angles as doubles, so fractions of a degree are
                              // possible.
                              return img.fnPIC_Rotation(a.Int(0), a.Double(1), a.Double(2), a.Double(3));
                          }});
        // The factors are read as doubles, so enlarging and shrinking use one verb and the two
        // axes may differ.
        RegisterVerb(Verb{"scaling", fam, "FACTOR_X FACTOR_Y",
                          "resizes the image by a horizontal and a vertical factor, nearest neighbour (2 doubles, 0.5 halves)",
                          2, 2, {},
                          "fnPIC_Scaling",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Scaling(a.Double(0), a.Double(1)); }});
        // DX comes before DY, both as whole pixels; the sign gives the direction, so a negative DX
        // asks for a shift to the left.
        RegisterVerb(Verb{"translation", fam, "MODE DX DY",
                          "shifts the picture DX columns right and DY rows down onto a white (highest index) background; "
                          "MODE 0 enlarges the canvas by the shift, 1 keeps the size",
                          3, 3, {},
                          "fnPIC_Translation",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Translation(a.Int(0), a.Int(1), a.Int(2)); }});
        RegisterVerb(Verb{"crop", fam, "X0 Y0 X1 Y1", "keeps the rectangle from column X0, row Y0 to column X1, row Y1, inclusive", 4, 4,
                          {}, "fnPIC_Crop",
                          [](Context &, CPictra &img, const Args &a) {
                              // Both corners belong to the result, so a width is X1 - X0 + 1:
                              // "crop 10 20 19 24" keeps 10 columns and 5 rows.
                              return img.fnPIC_Crop(a.Int(0), a.Int(1), a.Int(2), a.Int(3));
                          }});
        RegisterVerb(Verb{"flip", fam, "CODE", "mirrors the image in place: 0 top to bottom, 1 left to right", 1, 1, {},
                          "fnPIC_Flip",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Flip(a.Int(0)); }});
        RegisterVerb(Verb{"ellipse", fam, "", "squeezes the picture into the ellipse inscribed in its frame; the corners take the highest value",
                          0, 0, {}, "fnPIC_Ellipse", [](Context &, CPictra &img, const Args &) { return img.fnPIC_Ellipse(); }});
        // The height comes first here, unlike the column-first order of the other verbs: "mosaic 4
        // 8" means blocks 4 rows high and 8 columns wide.
        RegisterVerb(Verb{"mosaic", fam, "BLOCK_HEIGHT BLOCK_WIDTH",
                          "replaces blocks of pixels by their mean value (palette images: mean index)", 2, 2, {},
                          "fnPIC_Mosaic",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Mosaic(a.Int(0), a.Int(1)); }});
        RegisterVerb(Verb{"hoover", fam, "DIRECTION CX CY ROUNDS",
                          "smears pixels along random rays through column CX, row CY: DIRECTION 0 inwards, 1 outwards, "
                          "50000 steps a round (--seed makes it repeatable); more rounds than take about a minute print an "
                          "estimate of the time on standard error first",
                          4, 4, {},
                          "fnPIC_Hoover",
                          [](Context &ctx, CPictra &img, const Args &a) {
                              // The seed is optional, so it is tested before it is dereferenced.
                              // It has to be set before fnPIC_Hoover draws its first random
                              // number, or the run would not be repeatable.
                              if (ctx.seed) PictraSetRandomSeed(*ctx.seed);
                              // The note must come before the call, which does not return until
                              // all rounds are done.
                              NoteLongHoover(a.Int(3));
                              return img.fnPIC_Hoover(a.Int(0), a.Int(1), a.Int(2), a.Int(3));
                          }});
    }
};
const Registration registration;

}  // namespace
}  // namespace cli
