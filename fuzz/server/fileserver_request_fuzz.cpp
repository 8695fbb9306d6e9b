// The local file server's input side: the request parser on a raw packet,
// the same bytes as a TCP stream through the framing and reassembly, and
// every parsed name through the storage folder's path check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/fileserver/ZVFileServerStream.h"
#include "server/fileserver/ZVFileServerWire.h"
#include "server/fileserver/ZVFileStore.h"

namespace {

void CheckRequest(const uint8_t* data, size_t size) {
  zvfs::Request q;
  if (zvfs::ParseRequest(data, size, &q) != zvfs::ParseResult::kOk) return;
  if (q.chunk != nullptr && q.length > 0) {
    // The chunk must lie inside the packet.
    if (q.chunk < data || q.chunk + q.length > data + size) __builtin_trap();
  }
  const auto path = ZVFileStore::NormalisePath(q.name);
  if (path && (path->empty() || path->find("..") != std::string::npos || (*path)[0] == '/' ||
               path->size() > ZVFileStore::kMaxPath)) {
    __builtin_trap();
  }
}

struct Shared {
  Shared() {
    CZVMemAllocator_C_CreateInstance(nullptr, CLSID_ZVMemAllocator, allocator.OutPtr());
    CZVSocketPacker_C_CreateInstance(nullptr, CLSID_ZVSocketPacker, packer.OutPtr());
    packer->SetMTU(ZVFileServerStream::kMtu);
  }
  ZVComPtr<IZVMemAllocatorInterface_C> allocator;
  ZVComPtr<IZVSocketPackerInterface> packer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Shared shared;
  CheckRequest(data, size);
  ZVFileServerStream stream(shared.packer.get(), shared.allocator.get(), [](const uint8_t* p, size_t n) {
    CheckRequest(p, n);
    return true;
  });
  // Fed in two pieces, so requests that span reads are taken too.
  const size_t half = size / 2;
  if (stream.Feed(data, half)) stream.Feed(data + half, size - half);
  return 0;
}
