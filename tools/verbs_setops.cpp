// The set-ops verb: set operations on binary images, the second image
// read from a file for union, intersection and difference.
#include "Cli.h"

namespace cli {
namespace {

struct Registration {
    Registration() {
        RegisterVerb(Verb{"set-ops", "two images",
                          {arg::Integer("CODE", 0, 4, "0 complement, 1 reflection, 2 union, 3 intersection, 4 difference"),
                           arg::Optional(1, arg::Of(Arg::Kind::image, "FILE", "the second 1-bit image, for codes 2 to 4"))},
                          "treats a 1-bit image as the set of its 0 pixels: 0 complement, 1 reflection through the centre, "
                          "2 union, 3 intersection, 4 difference (this image minus FILE); codes 2 to 4 need the 1-bit image "
                          "FILE and visit the top-left part the two images share",
                          {},
                          Codes("fnPIC_SetOps", {{2, " (FILE is the second image)"}}),
                          [](Context &ctx, CPictra &img, const Args &a) {
                              const int code = a.Int(0);
                              if (code < 2 || code > 4) return img.fnPIC_SetOps(code, nullptr);
                              if (!a.has(1)) throw UsageError("set-ops: codes 2 to 4 need a second image FILE");
                              CPictra second;
                              LoadSecondImage(second, a.Str(1), ctx);
                              return img.fnPIC_SetOps(code, &second);
                          }});
    }
};
const Registration registration;

}  // namespace
}  // namespace cli
