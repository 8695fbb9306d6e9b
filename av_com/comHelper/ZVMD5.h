// MD5 (RFC 1321) written as lower-case hexadecimal: the master login and the
// web API's request signature carry it as text.
#pragma once

#include <cstddef>
#include <cstdint>

// The digest of length bytes of data as hexadecimal, two characters per
// digest byte in digest order, 32 characters in all; no NUL is written.
// Characters go out in whole pairs and never past out_length: an odd
// out_length leaves its last byte untouched.  Returns the number of
// characters written (32 when out_length is 32 or more).
int ZVMD5_HexDigest(const void* data, size_t length, char* out, size_t out_length);
