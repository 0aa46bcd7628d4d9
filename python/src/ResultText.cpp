// The one place the binding turns a member's result code into words: the
// library's own table.
#include "ResultText.h"

#include "Pictra.h"

namespace pictra_py {

std::string ResultText(const char *member, int code) {
    const char *words = PictraResultText(member, code);
    return words ? words : "refused";
}

}  // namespace pictra_py
