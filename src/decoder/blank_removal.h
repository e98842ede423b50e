#pragma once

#include <cstddef>

namespace qualt1::detail {

// The inner loop of line normalisation: copies [in, end) to out with the letters a-z raised and every blank
// left out, and returns the end of the output. Sets *nonAscii when any byte is 0x80 or above, *hasQ when any
// byte is 'Q' or 'q' and *hasOne when any is '1' (the rare characters of the beacon marker, so that a line
// without both needs no search).
// out must have room for end - in bytes plus 16.
char* upperCaseWithoutBlanks(const char* in, const char* end, char* out, bool* nonAscii, bool* hasQ, bool* hasOne);

// The portable form, and on x86-64 the SSSE3 form, which the function above picks at run time.
char* upperCaseWithoutBlanksPortable(const char* in, const char* end, char* out, bool* nonAscii, bool* hasQ,
                                     bool* hasOne);
#if defined(__x86_64__)
bool haveSsse3();
char* upperCaseWithoutBlanksSsse3(const char* in, const char* end, char* out, bool* nonAscii, bool* hasQ, bool* hasOne);
#endif

}  // namespace qualt1::detail
