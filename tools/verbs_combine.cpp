// Verbs of the two-image operations: arithmetic, logic and the count of
// differing pixels, each against a second image file.
#include "Cli.h"

namespace cli {
namespace {

// Registers the verbs that set the current image against a second one. Each lambda loads FILE into
// a local CPictra through LoadSecondImage and passes its address to the library, so the second
// image lives just as long as the call. arithmetic and logic change the current image and return
// the library's code, while get-different-pixels prints a number and leaves the return value for
// success or failure.
struct Registration {
    Registration() {
        const std::string fam = "two images";
        RegisterVerb(Verb{"arithmetic", fam,
                          {arg::Integer("OP", 0, 5, "0 add, 1 subtract, 2 multiply, 3 average, 4 maximum, 5 minimum"),
                           arg::Of(Arg::Kind::image, "FILE", "the second image")},
                          "combines the image with FILE pixel by pixel over their common top-left rectangle: OP 0 "
                          "add (capped at the top level), 1 subtract (floored at 0), 2 multiply (capped), 3 average, "
                          "4 maximum, 5 minimum; 24-bit pixels count as one number except in the average",
                          {},
                          "fnPIC_Arithmetic",
                          [](Context &ctx, CPictra &img, const Args &a) {
                              // Args counts from 0 in the order declared above: OP is argument 0
                              // and FILE argument 1.
                              const int op = a.Int(0);
                              CPictra other;
                              LoadSecondImage(other, a.Str(1), ctx);
                              return img.fnPIC_Arithmetic(op, &other);
                          }});
        RegisterVerb(Verb{"logic", fam,
                          {arg::Integer("OP", 0, 5, "0 NOT, 1 AND, 2 OR, 3 XOR, 4 NAND, 5 NOR"),
                           arg::Optional(1, arg::Of(Arg::Kind::image, "FILE", "the second 1-bit image, for OP 1 to 5"))},
                          "1-bit images: OP 0 NOT (no FILE needed), 1 AND, 2 OR, 3 XOR, 4 NAND, 5 NOR with FILE over "
                          "the common top-left rectangle",
                          {}, "fnPIC_Logic",
                          [](Context &ctx, CPictra &img, const Args &a) {
                              const int op = a.Int(0);
                              // NOT works on one image, so OP 0 goes to the library with a null
                              // second image, and a FILE given with it is not loaded.
                              if (op < 1 || op > 5) return img.fnPIC_Logic(op, nullptr);
                              // The parser has to accept a missing FILE because of OP 0, so the
                              // other operations check for it here, before argument 1 is read.
                              if (!a.has(1)) throw UsageError("logic: operation " + std::to_string(op) + " needs a FILE");
                              CPictra other;
                              LoadSecondImage(other, a.Str(1), ctx);
                              return img.fnPIC_Logic(op, &other);
                          }});
        RegisterVerb(Verb{"get-different-pixels", fam, {arg::Of(Arg::Kind::image, "FILE", "the image compared")},
                          "prints how many pixels of the common top-left rectangle differ from FILE's (values "
                          "compared as numbers)",
                          {}, "fnPIC_GetDifferentPixels",
                          [](Context &ctx, CPictra &img, const Args &a) {
                              CPictra other;
                              LoadSecondImage(other, a.Str(0), ctx);
                              const int count = img.fnPIC_GetDifferentPixels(&other);
                              // A negative result is a refusal code, not a count; it is passed on
                              // and nothing is printed.
                              if (count < 0) return count;
                              *ctx.out << count << "\n";
                              // The count must not be returned, since any value but 0 reads as a
                              // failure: 12 differing pixels print "12" and return 0.
                              return 0;
                          }});
    }
};

// Constructed before main's work begins, which puts the three verbs in the table.
const Registration registration;

}  // namespace
}  // namespace cli
