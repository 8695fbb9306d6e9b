#!/usr/bin/env python3
"""Writes the golden frame fixtures from the frame layout alone (zlib's
CRC-32), so the packer is checked against bytes it did not produce.
Run from this folder; the .bin files are checked in."""
import struct
import zlib


def seal(body: bytes) -> bytes:
    # body is the frame from offset 4 on; the check is the low 16 bits of
    # its CRC-32, stored above the magic.
    check = zlib.crc32(body) & 0xFFFF
    return struct.pack('<I', (check << 16) + 0xADCB) + body


def single(packet_id: int, payload: bytes) -> bytes:
    return seal(b'0' + struct.pack('<I', packet_id) + payload)


def fragments(packet_id: int, payload: bytes, mtu: int) -> bytes:
    cap = mtu - 19
    count = (len(payload) + cap - 1) // cap
    out = b''
    for i in range(count):
        piece = payload[i * cap:(i + 1) * cap]
        out += seal(b'1' + struct.pack('<IIHHH', packet_id, len(payload), count, i, cap) + piece)
    return out


def length_frame(data: bytes) -> bytes:
    return seal(struct.pack('<I', len(data)) + data)


def pattern(n: int) -> bytes:
    return bytes(i % 251 for i in range(n))


fixtures = {
    # sender id 0x1234, sequence 0x5678
    'single_hello.bin': single(0x12345678, b'hello'),
    # MTU 300: pieces of 281, 281 and 38 bytes
    'fragments_600_mtu300.bin': fragments(0x12345679, pattern(600), 300),
    # MTU 1024: 1016 bytes need a second frame of 30 bytes
    'fragments_1016_mtu1024.bin': fragments(0x0001ABCD, pattern(1016), 1024),
    'length_abc.bin': length_frame(b'abc'),
    # a TCP frame around a single frame, as the TCP socket sends it
    'tcp_single_hello.bin': length_frame(single(0x12345678, b'hello')),
}

for name, data in fixtures.items():
    with open(name, 'wb') as f:
        f.write(data)
