// Helpers for writing expected wire bytes by hand in tests.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "04 03 02 01" -> {4, 3, 2, 1}; spaces are ignored.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// text followed by zeros up to width bytes.
inline Bytes Padded(const std::string& text, size_t width) {
  Bytes out(text.begin(), text.end());
  out.resize(width, 0);
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Stores the n low bytes of value at offset, least significant first.
inline void PutLE(Bytes& bytes, size_t offset, uint64_t value, int n) {
  for (int i = 0; i < n; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}
