// Text compared as the command line and file extensions are: ASCII letters
// without regard to case, every other byte as it is (so the UTF-8 bytes of
// a name are never folded, whatever the system's locale).
#pragma once

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the two texts are the same but for the case of ASCII letters.
inline bool same_ignoring_case(const char* a, const char* b) {
    for (; *a && ascii_lower(*a) == ascii_lower(*b); ++a, ++b) {
    }
    return ascii_lower(*a) == ascii_lower(*b);
}
