// The DES cipher of the session's password fields and the room records'
// stored passwords, in single and two-key triple form.
//
// This is not bit-exact FIPS 46 DES: bits are numbered from the least
// significant end of each byte, each S-box entry is written into the round
// function's result least significant bit first, and the halves are not
// exchanged before the final permutation.  The servers use the same cipher,
// so the passwords in those records only match with exactly this variant.
//
// Every call works on its own state, so any thread may call at any time.
#pragma once

#include <cstddef>
#include <cstdint>

// ECB over length / 8 blocks; out may be the same buffer as in.  The key is
// its first 16 bytes (fewer when shorter) zero-filled to 16: a key length up
// to 8 gives single DES with bytes 1-8, 9 or more two-key triple DES
// (E K1, D K2, E K1) with K2 = bytes 9-16.  A non-zero decrypt flag decrypts.
// Returns 1, or 0 (writing nothing) for a null buffer or key, a zero length
// or a length that is not a multiple of 8.
int ZVDES_Crypt(void* out, const void* in, size_t length, const void* key, size_t key_length, int decrypt);

// ZVDES_Crypt with the deployment's room-password key (set below), a
// 15-character text and so triple DES.  Note the flag: non-zero ENCRYPTS,
// 0 decrypts, the opposite sense of ZVDES_Crypt.  Without a key set it
// returns 0 with one log line.
int ZVDES_CryptWithDefaultKey(void* out, const void* in, size_t length, int encrypt);

// Sets the room-password key for the whole process (read from configuration
// at start; shared with the servers, so never built into the code).  A null
// key or a length of 0 clears it.  The key is never logged.  Any thread.
void ZVDES_SetDefaultKey(const char* key, size_t length);

namespace zvdes_detail {

// The two ways of reading the one core: the engine's variant, and textbook
// FIPS 46 (most significant bit first, S-box output most significant bit
// first, halves exchanged), which exists so tests can check the shared
// tables and rounds against published vectors.
enum class BitOrder { kVariant, kFips46 };

// One 8-byte block with one 8-byte key.
void CryptBlock(uint8_t out[8], const uint8_t in[8], const uint8_t key[8], bool decrypt, BitOrder order);

}  // namespace zvdes_detail
