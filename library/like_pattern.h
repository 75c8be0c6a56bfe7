// The asset search's LIKE, answered in memory with the same results SQLite
// gives for "text LIKE pattern" without an ESCAPE clause:
//
//   %  any run of characters (also none);  _  exactly one character;
//   ASCII letters match either case, every other character only itself.
//
// Characters are read the way SQLite reads UTF-8: a lead byte takes every
// continuation byte that follows it, and overlong forms, surrogates and
// U+FFFE/U+FFFF read as U+FFFD. Both texts end at their first NUL byte.
#pragma once

#include <cstddef>
#include <string>

namespace sqed {

// True when `text` (NUL-terminated) matches `pattern` (NUL-terminated).
bool LikeMatch(const char* pattern, const char* text);

// True when `text` is well-formed UTF-8 that SQLite reads character for
// character as written: no overlong forms, surrogates, U+FFFE or U+FFFF,
// nothing above U+10FFFF, no stray continuation bytes. For such texts two
// characters are equal exactly when their bytes are, which lets a byte
// search stand in for a character search.
bool IsPlainUtf8(const char* text, size_t size);

// SQLite refuses LIKE patterns longer than this many bytes (its default
// limit); such a comparison is an error, and the search returns no rows.
constexpr size_t kLikePatternLimit = 50000;

} // namespace sqed
