// Words for the library's result codes, as the binding reports them.
#ifndef PICTRA_PY_RESULT_TEXT_H
#define PICTRA_PY_RESULT_TEXT_H

#include <string>

namespace pictra_py {

// The library's words for result code `code` of `member` (e.g.
// "fnPIC_Filters"); "refused" when the code has none.
std::string ResultText(const char *member, int code);

}  // namespace pictra_py

#endif
