/*
 * Substring and comparison helpers that tolerate out-of-range positions.
 */
#include "platform/PictraPlatform.h"

#include <cstring>

CString CString::Left(int n) const {
    if (n <= 0) return CString();
    return CString(m_s.substr(0, static_cast<size_t>(n)));
}

CString CString::Mid(int n) const {
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) >= m_s.size()) return CString();
    return CString(m_s.substr(static_cast<size_t>(n)));
}

// Reduces strcmp's result to -1, 0 or 1; null compares as an empty string.
int CString::Compare(const char *text) const {
    int c = std::strcmp(m_s.c_str(), text ? text : "");
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
