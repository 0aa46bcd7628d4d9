// Verbs of the geometric transforms: rotation, scaling, translation, crop,
// flip and the ellipse, mosaic and random-ray effects.
#include "Cli.h"

#include <iostream>

namespace cli {
namespace {

// One round of 50000 steps took about 2.2 ms here (256 x 256 and 1024 x 1024
// 8-bit images alike): an estimate, to warn before a run of over a minute.
constexpr double kSecondsPerHooverRound = 0.0022;

// Prints a note and does not stop the run. The limit of 60 s is passed from 27273 rounds on, as
// 27273 x 0.0022 is 60.0006; 100000 rounds are announced as about 220 s. The product is a double,
// so a large count of rounds cannot overflow an int.
void NoteLongHoover(int rounds) {
    const double seconds = rounds * kSecondsPerHooverRound;
    // Adding 0.5 before the cast rounds to the nearest second. The note goes to standard error,
    // which keeps it out of any output sent to standard output.
    if (seconds > 60)
        std::cerr << ProgramName() << ": hoover: " << rounds << " rounds of 50000 steps, about " << static_cast<long long>(seconds + 0.5)
                  << " s\n";
}

// An angle of rotation: the member refuses one beyond a whole turn.
Arg Angle(const char *name, const char *words) { return arg::Number(name, -360, 360, words); }

// Every verb here works on img alone. The lambdas pass their arguments on in the order of the
// declared list, so a change to that order has to be made in both places.
struct Registration {
    Registration() {
        const std::string fam = "geometry";
        // The arguments have two forms sharing MODE: ANGLE belongs to form 1, and VERTICAL,
        // HORIZONTAL and PLANE to form 2. That gives two or four numbers, and the lambda tells the
        // forms apart by that count alone.
        RegisterVerb(Verb{"rotation", fam,
                          {arg::Integer("MODE", 0, 1, "0 enlarges the canvas to hold it all, 1 keeps the size"),
                           arg::InForm(1, Angle("ANGLE", "degrees clockwise as shown")),
                           arg::InForm(2, Angle("VERTICAL", "degrees about the vertical axis")),
                           arg::InForm(2, Angle("HORIZONTAL", "degrees about the horizontal axis")),
                           arg::InForm(2, Angle("PLANE", "degrees in the plane afterwards"))},
                          "turns the image: with two numbers in its plane by ANGLE degrees (clockwise as shown) about "
                          "the centre, MODE 0 enlarging the canvas to hold it all, 1 keeping the size; with four numbers "
                          "first about the vertical and the horizontal axis (size kept), then in the plane by PLANE "
                          "degrees when PLANE is not 0. Angles are -360..360",
                          {},
                          "fnPIC_Rotation",
                          [](Context &, CPictra &img, const Args &a) {
                              // The parser lets only 2 or 4 through, as the synopsis says.
                              if (a.size() == 2) return img.fnPIC_Rotation(a.Int(0), a.Double(1));
                              // In this form argument 1 is the turn about the vertical axis, not
                              // the angle in the plane, which has moved to argument 3.
                              return img.fnPIC_Rotation(a.Int(0), a.Double(1), a.Double(2), a.Double(3));
                          }});
        // The factors are independent: 2 and 0.5 turn a picture of 100 x 80 into one of 200 x 40.
        // Unlike the angles of rotation they are declared without bounds, so their limits are left
        // to fnPIC_Scaling.
        RegisterVerb(Verb{"scaling", fam,
                          {arg::Number("FACTOR_X", "the horizontal factor"), arg::Number("FACTOR_Y", "the vertical factor")},
                          "resizes the image by a horizontal and a vertical factor, nearest neighbour (2 doubles, 0.5 halves)",
                          {},
                          "fnPIC_Scaling",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Scaling(a.Double(0), a.Double(1)); }});
        // With MODE 0, DX 10 and DY 5, a picture of 100 x 80 grows to 110 x 85; with MODE 1 it
        // stays 100 x 80 and what is shifted past the edge is lost.
        RegisterVerb(Verb{"translation", fam,
                          {arg::Integer("MODE", 0, 1, "0 enlarges the canvas by the shift, 1 keeps the size"),
                           arg::Integer("DX", "columns to the right"), arg::Integer("DY", "rows down")},
                          "shifts the picture DX columns right and DY rows down onto a white (highest index) background; "
                          "MODE 0 enlarges the canvas by the shift, 1 keeps the size",
                          {},
                          "fnPIC_Translation",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Translation(a.Int(0), a.Int(1), a.Int(2)); }});
        // Both corners belong to the result, so X0 10 and X1 19 keep ten columns. A TileRect
        // leaves its end out and would write the same columns as 10 and 20; converting between the
        // two needs that step of one.
        RegisterVerb(Verb{"crop", fam,
                          {arg::Integer("X0", "the first column kept"), arg::Integer("Y0", "the first row kept, from the top"),
                           arg::Integer("X1", "the last column kept"), arg::Integer("Y1", "the last row kept")},
                          "keeps the rectangle from column X0, row Y0 to column X1, row Y1, inclusive",
                          {}, "fnPIC_Crop",
                          [](Context &, CPictra &img, const Args &a) {
                              return img.fnPIC_Crop(a.Int(0), a.Int(1), a.Int(2), a.Int(3));
                          }});
        // Either flip undoes itself when it is run twice.
        RegisterVerb(Verb{"flip", fam, {arg::Integer("CODE", 0, 1, "0 top to bottom, 1 left to right")},
                          "mirrors the image in place: 0 top to bottom, 1 left to right", {},
                          "fnPIC_Flip",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Flip(a.Int(0)); }});
        RegisterVerb(Verb{"ellipse", fam, {}, "squeezes the picture into the ellipse inscribed in its frame; the corners take the highest value",
                          {}, "fnPIC_Ellipse", [](Context &, CPictra &img, const Args &) { return img.fnPIC_Ellipse(); }});
        // Height comes before width here, the reverse of scaling and translation, which take the
        // horizontal value first: "8 16" means blocks of 8 rows by 16 columns.
        RegisterVerb(Verb{"mosaic", fam,
                          {arg::Integer("BLOCK_HEIGHT", "rows of each block"), arg::Integer("BLOCK_WIDTH", "columns of each block")},
                          "replaces blocks of pixels by their mean value (palette images: mean index)", {},
                          "fnPIC_Mosaic",
                          [](Context &, CPictra &img, const Args &a) { return img.fnPIC_Mosaic(a.Int(0), a.Int(1)); }});
        RegisterVerb(Verb{"hoover", fam,
                          {arg::Integer("DIRECTION", 0, 1, "0 inwards, 1 outwards"), arg::Integer("CX", "the centre's column"),
                           arg::Integer("CY", "the centre's row"), arg::Integer("ROUNDS", "rounds of 50000 steps")},
                          "smears pixels along random rays through column CX, row CY: DIRECTION 0 inwards, 1 outwards, "
                          "50000 steps a round (--seed makes it repeatable); more rounds than take about a minute print an "
                          "estimate of the time on standard error first",
                          {},
                          "fnPIC_Hoover",
                          [](Context &ctx, CPictra &img, const Args &a) {
                              // The seed is optional and is read only when it was given. It has to
                              // be set before fnPIC_Hoover draws its random rays, or the run would
                              // not be repeatable.
                              if (ctx.seed) PictraSetRandomSeed(*ctx.seed);
                              // Called ahead of the work, so that the estimate is seen before the
                              // wait and not after it.
                              NoteLongHoover(a.Int(3));
                              return img.fnPIC_Hoover(a.Int(0), a.Int(1), a.Int(2), a.Int(3));
                          }});
    }
};
// Built during static initialisation; without this object the geometry verbs would be compiled but
// not registered.
const Registration registration;

}  // namespace
}  // namespace cli
