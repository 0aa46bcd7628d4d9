// The results lock of operations on two images (see regression_fixture.h).
#include "regression_fixture.h"

using namespace regression;

namespace {

Family CombineCases() {
    Family f;
    // Order matters: the first name becomes the image the member is called on, the second its
    // argument. That is why g8o with g8e and g8e with g8o are separate cases, and why "none"
    // appears on either side.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"g8o", "g8e"}, {"g8e", "g8o"}, {"g8e", "g8e"}, {"s8o", "l8e"}, {"c8o", "g8o"}, {"g8o", "c8o"},
        {"c24o", "c24e"}, {"y24o", "y24o"}, {"c24e", "y24o"}, {"g4o", "g4e"}, {"c4o", "g4o"}, {"b1o", "b1e"},
        {"b1e", "p1o"}, {"g8o", "c24o"}, {"b1o", "g8o"}, {"g8o", "none"}, {"none", "g8o"}, {"t3x3", "g8o"}};
    for (const auto &pr : pairs) {
        // These are copies, not references into pairs, because the lambdas capture them by value
        // and run after this function has returned and pairs is gone.
        const std::string a = pr.first, b = pr.second;
        f.push_back({"arithmetic." + a + "." + b, [a, b](Digest &d) {
                         // The range runs one past each end: operation 6 is refused with code 1,
                         // as the result code tests show, and -1 lies below the first. Both
                         // operands are copied anew for each operation, so no result feeds the
                         // next.
                         for (int op = -1; op <= 6; ++op) {
                             CPictra x = Copy(a), y = Copy(b);
                             d.Int(x.fnPIC_Arithmetic(op, &y)).Image(x).Image(y);
                             // The image is its own second operand here, which locks what happens
                             // when source and target share the same pixels.
                             CPictra z = Copy(a);
                             d.Int(z.fnPIC_Arithmetic(op, &z)).Image(z);
                         }
                     }});
        f.push_back({"logic." + a + "." + b, [a, b](Digest &d) {
                         for (int op = -1; op <= 6; ++op) {
                             CPictra x = Copy(a), y = Copy(b);
                             d.Int(x.fnPIC_Logic(op, &y)).Image(x).Image(y);
                         }
                         CPictra x = Copy(a);
                         d.Int(x.fnPIC_Logic(0, nullptr)).Image(x);
                     }});
        f.push_back({"different." + a + "." + b, [a, b](Digest &d) {
                         CPictra x = Copy(a), y = Copy(b);
                         // Only the counts go into the digest here, first against the other image
                         // and then against the image itself.
                         d.Int(x.fnPIC_GetDifferentPixels(&y)).Int(x.fnPIC_GetDifferentPixels(&x));
                         // A negated copy keeps size and depth as they were, so this count
                         // compares pixels and not formats. Where the negation is refused, z stays
                         // as copied by Copy or as the refusal left it.
                         CPictra z = Copy(a);
                         z.fnPIC_Negative();
                         d.Int(x.fnPIC_GetDifferentPixels(&z));
                     }});
        f.push_back({"setops." + a + "." + b, [a, b](Digest &d) {
                         for (int op = -1; op <= 5; ++op) {
                             CPictra x = Copy(a), y = Copy(b);
                             d.Int(x.fnPIC_SetOps(op, &y)).Image(x).Image(y);
                         }
                         // Operations 0 and 1 also run without a second image; the result code
                         // test covers operation 2 with a null pointer.
                         for (int op : {0, 1}) {
                             CPictra x = Copy(a);
                             d.Int(x.fnPIC_SetOps(op, nullptr)).Image(x);
                         }
                     }});
    }
    return f;
}

}  // namespace

PICTRA_REGRESSION_TESTS(Combine, "combine", CombineCases)
