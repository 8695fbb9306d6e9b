#!/usr/bin/env python3
"""Writes des_vectors.txt: known answers of the engine's DES variant, from a
second implementation written straight from the cipher's description (not
from the C++ code), so both readings of the description must agree.

The variant, as read here:
  * bit n (1..64) of a block or key is bit (n-1) % 8, counted from the least
    significant bit, of byte (n-1) // 8;
  * the FIPS 46-3 tables (IP, IP^-1, E, P, PC-1, PC-2, shifts, S-boxes) are
    applied to bits numbered that way;
  * an S-box row is bits 1 and 6 of its 6-bit group (bit 1 high), the column
    bits 2..5 (bit 2 high); the 4-bit entry goes into the round function's
    32-bit result least significant bit first: bits 4k+1, 4k+2, 4k+3, 4k+4 of
    the result are entry bits 0, 1, 2, 3 (FIPS puts entry bit 3 first);
  * encryption: 16 rounds L' = R, R' = L ^ f(R, Ki), K1..K16, then IP^-1 of
    L16 followed by R16 (no exchange); decryption: K16..K1, R' = L,
    L' = R ^ f(L, Ki), then IP^-1 of L followed by R;
  * key: first 16 bytes zero-filled to 16; length <= 8 single DES with bytes
    1-8; 9 or more E(K1) D(K2) E(K1) with K2 = bytes 9-16.
The FIPS reading (MSB first, S-box entry MSB first, halves exchanged) is
checked against FIPS 46 textbook vectors before anything is written.

Line format, tab-separated: name, key (hex), key length, plain (hex),
cipher (hex).  Run once; the output is checked in.
"""

IP = [58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
      62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
      57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
      61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7]
IP_INV = [IP.index(i) + 1 for i in range(1, 65)]  # derived, not typed
E = [32, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11,
     12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
     22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1]
P = [16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
     2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25]
PC1 = [57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
       10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
       63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
       14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4]
PC2 = [14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4,
       26, 8, 16, 7, 27, 20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40,
       51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32]
SHIFTS = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1]
S = [
    "14 4 13 1 2 15 11 8 3 10 6 12 5 9 0 7 0 15 7 4 14 2 13 1 10 6 12 11 9 5 3 8 "
    "4 1 14 8 13 6 2 11 15 12 9 7 3 10 5 0 15 12 8 2 4 9 1 7 5 11 3 14 10 0 6 13",
    "15 1 8 14 6 11 3 4 9 7 2 13 12 0 5 10 3 13 4 7 15 2 8 14 12 0 1 10 6 9 11 5 "
    "0 14 7 11 10 4 13 1 5 8 12 6 9 3 2 15 13 8 10 1 3 15 4 2 11 6 7 12 0 5 14 9",
    "10 0 9 14 6 3 15 5 1 13 12 7 11 4 2 8 13 7 0 9 3 4 6 10 2 8 5 14 12 11 15 1 "
    "13 6 4 9 8 15 3 0 11 1 2 12 5 10 14 7 1 10 13 0 6 9 8 7 4 15 14 3 11 5 2 12",
    "7 13 14 3 0 6 9 10 1 2 8 5 11 12 4 15 13 8 11 5 6 15 0 3 4 7 2 12 1 10 14 9 "
    "10 6 9 0 12 11 7 13 15 1 3 14 5 2 8 4 3 15 0 6 10 1 13 8 9 4 5 11 12 7 2 14",
    "2 12 4 1 7 10 11 6 8 5 3 15 13 0 14 9 14 11 2 12 4 7 13 1 5 0 15 10 3 9 8 6 "
    "4 2 1 11 10 13 7 8 15 9 12 5 6 3 0 14 11 8 12 7 1 14 2 13 6 15 0 9 10 4 5 3",
    "12 1 10 15 9 2 6 8 0 13 3 4 14 7 5 11 10 15 4 2 7 12 9 5 6 1 13 14 0 11 3 8 "
    "9 14 15 5 2 8 12 3 7 0 4 10 1 13 11 6 4 3 2 12 9 5 15 10 11 14 1 7 6 0 8 13",
    "4 11 2 14 15 0 8 13 3 12 9 7 5 10 6 1 13 0 11 7 4 9 1 10 14 3 5 12 2 15 8 6 "
    "1 4 11 13 12 3 7 14 10 15 6 8 0 5 9 2 6 11 13 8 1 4 10 7 9 5 0 15 14 2 3 12",
    "13 2 8 4 6 15 11 1 10 9 3 14 5 0 12 7 1 15 13 8 10 3 7 4 12 5 6 11 0 14 9 2 "
    "7 11 4 1 9 12 14 2 0 6 10 13 15 3 5 8 2 1 14 7 4 10 8 13 15 12 9 0 3 5 6 11",
]
S = [[int(x) for x in s.split()] for s in S]  # S[box][row * 16 + col]


def to_bits(data, lsb_first):
    # bits[n] for n = 1..64; bits[0] unused
    bits = [0]
    for n in range(1, 65):
        byte = data[(n - 1) // 8]
        k = (n - 1) % 8
        bits.append((byte >> (k if lsb_first else 7 - k)) & 1)
    return bits


def from_bits(bits, lsb_first):
    out = bytearray(8)
    for n in range(1, 65):
        k = (n - 1) % 8
        out[(n - 1) // 8] |= bits[n] << (k if lsb_first else 7 - k)
    return bytes(out)


def perm(bits, table):
    return [0] + [bits[t] for t in table]


def round_keys(key8, lsb_first):
    cd = perm(to_bits(key8, lsb_first), PC1)
    c, d = cd[1:29], cd[29:57]
    keys = []
    for s in SHIFTS:
        c = c[s:] + c[:s]
        d = d[s:] + d[:s]
        keys.append(perm([0] + c + d, PC2))
    return keys


def f(half, k, lsb_first):
    # half, k: 1-based bit lists (32 and 48 bits)
    x = perm(half, E)
    x = [0] + [x[i] ^ k[i] for i in range(1, 49)]
    res = [0]
    for box in range(8):
        g = x[6 * box + 1: 6 * box + 7]
        row = g[0] * 2 + g[5]
        col = g[1] * 8 + g[2] * 4 + g[3] * 2 + g[4]
        v = S[box][row * 16 + col]
        nibble = [(v >> j) & 1 for j in range(4)]  # entry bit 0 first
        res += nibble if lsb_first else nibble[::-1]
    return perm(res, P)


def block(data8, key8, decrypt, fips):
    lsb = not fips
    ks = round_keys(key8, lsb)
    b = perm(to_bits(data8, lsb), IP)
    L, R = [0] + b[1:33], [0] + b[33:65]
    if fips:
        order = ks[::-1] if decrypt else ks
        for k in order:
            fr = f(R, k, lsb)
            L, R = R, [0] + [L[i] ^ fr[i] for i in range(1, 33)]
        out = [0] + R[1:] + L[1:]
    elif not decrypt:
        for k in ks:
            fr = f(R, k, lsb)
            L, R = R, [0] + [L[i] ^ fr[i] for i in range(1, 33)]
        out = [0] + L[1:] + R[1:]
    else:
        for k in ks[::-1]:
            fl = f(L, k, lsb)
            L, R = [0] + [R[i] ^ fl[i] for i in range(1, 33)], L
        out = [0] + L[1:] + R[1:]
    return from_bits(perm(out, IP_INV), lsb)


def variant(data, key, decrypt):
    key16 = (bytes(key[:16]) + bytes(16))[:16]
    k1, k2 = key16[:8], key16[8:]
    out = b""
    for i in range(0, len(data), 8):
        blk = data[i:i + 8]
        if len(key) <= 8:
            blk = block(blk, k1, decrypt, False)
        else:
            blk = block(blk, k1, decrypt, False)
            blk = block(blk, k2, not decrypt, False)
            blk = block(blk, k1, decrypt, False)
        out += blk
    return out


H = bytes.fromhex
# FIPS 46 known answers, checked in the textbook reading first.
for key, plain, cipher in [
        ("133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"),
        ("0E329232EA6D0D73", "8787878787878787", "0000000000000000"),
        ("0000000000000000", "0000000000000000", "8CA64DE9C1B123A7")]:
    assert block(H(plain), H(key), False, True) == H(cipher), key
    assert block(H(cipher), H(key), True, True) == H(plain), key

rows = [
    ("8-byte key, textbook key and block", H("133457799BBCDFF1"), H("0123456789ABCDEF")),
    ("8-byte text key", b"12345678", b"abcdefgh"),
    ("all-zero key and block", bytes(8), bytes(8)),
    ("3-byte key zero-filled", b"abc", b"password"),
    ("9-byte key, K2 is the ninth byte and zeros", b"123456789", b"abcdefgh"),
    ("15-character key", b"ABCDEFGHIJKLMNO", b"room-pwd" + bytes(8)),
    ("16-byte key", b"0123456789abcdef", bytes(range(32))),
    ("20-byte key uses the first 16", b"0123456789abcdefWXYZ", bytes(range(32))),
    ("8-byte key, four blocks", b"\x01\x23\x45\x67\x89\xab\xcd\xef",
     b"Now is the time for all good men"),
]
with open("des_vectors.txt", "w") as out:
    out.write("# generated by make_des_vectors.py from the cipher's description\n")
    for name, key, plain in rows:
        cipher = variant(plain, key, False)
        assert variant(cipher, key, True) == plain, name
        out.write("%s\t%s\t%d\t%s\t%s\n" % (name, key.hex(), len(key), plain.hex(), cipher.hex()))
