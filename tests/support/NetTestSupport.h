// Shared helpers of the network tests: allocator handle, fixtures, payloads.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "av_com/net/IZVSocketPackerInterface.h"

// Builds the memory allocator through its creation function, with no outer object.
inline ZVComPtr<IZVMemAllocatorInterface_C> MakeAllocator() {
  ZVComPtr<IZVMemAllocatorInterface_C> allocator;
  CZVMemAllocator_C_CreateInstance(nullptr, CLSID_ZVMemAllocator, allocator.OutPtr());
  return allocator;
}

// Reads the whole file from av_com/net/data under ZV_TEST_DATA_DIR as raw bytes; a file that
// cannot be opened gives an empty vector.
inline std::vector<uint8_t> ReadNetFixture(const std::string& name) {
  std::ifstream in(std::string(ZV_TEST_DATA_DIR) + "/av_com/net/data/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes i % 251, the pattern the fixture generator uses.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 0) {
  // The seed shifts the start: Pattern(3, 250) gives 250, 0, 1.
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((i + seed) % 251);
  return out;
}

inline std::vector<uint8_t> CellBytes(IZVMemCellInterface_C* cell) {
  // A null cell or a cell with no data gives an empty vector; otherwise GetLength bytes are
  // copied.
  if (cell == nullptr || cell->GetData() == nullptr) return {};
  return std::vector<uint8_t>(cell->GetData(), cell->GetData() + cell->GetLength());
}
