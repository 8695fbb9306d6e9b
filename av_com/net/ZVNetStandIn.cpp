/*
 * Provides a malloc-backed memory cell and an allocator that makes a new cell for each request,
 * both as ZVComponent objects. CZVMemAllocator_C_CreateInstance fills the object-info records that
 * both classes pass to their base, then returns a new allocator. GetMemCell sizes each cell's
 * buffer through Alloc, and the cell frees that buffer in its destructor.
 */
#include "av_com/net/ZVNetStandIn.h"

#include <cstdlib>
#include <cstring>

namespace {

ZV_COM_OBJ_INFO_ g_cell_info;
ZV_COM_OBJ_INFO_ g_alloc_info;

class StandInCell final : public ZVComponent<StandInCell, IZVMemCellInterface_C> {
 public:
  StandInCell() : ZVComponent(&g_cell_info, {IID_IUnknown, CLSID_ZVMemCell}) {}
  ~StandInCell() { std::free(data_); }
  // Drops any earlier buffer first, so a failed call leaves the cell empty rather than holding old
  // data. A length of 0 or less counts as success with no buffer, and a null source leaves the new
  // bytes unset.
  int32_t Alloc(const void* source, int32_t length) override {
    std::free(data_);
    data_ = nullptr;
    capacity_ = length_ = 0;
    if (length <= 0) return 1;
    data_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (data_ == nullptr) return 0;
    capacity_ = length_ = length;
    if (source != nullptr) std::memcpy(data_, source, static_cast<size_t>(length));
    return 1;
  }
  int32_t GetCapacity() override { return capacity_; }
  int32_t GetLength() override { return length_; }
  void SetLength(int32_t length) override { length_ = length; }
  int32_t IsFree() override { return RefCountForTest() <= 0 ? 1 : 0; }
  uint8_t* GetData() override { return data_; }

 private:
  uint8_t* data_ = nullptr;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
};

class StandInAllocator final : public ZVComponent<StandInAllocator, IZVMemAllocatorInterface_C> {
 public:
  StandInAllocator() : ZVComponent(&g_alloc_info, {IID_IUnknown, CLSID_ZVMemAllocator}) {}
  int32_t Init() override { return 1; }
  IZVMemCellInterface_C* GetMemCell(int32_t length) override {
    auto* cell = new StandInCell();
    // When malloc fails, the new cell's reference is released and null is returned.
    if (cell->Alloc(nullptr, length) == 0) {
      cell->Release();
      return nullptr;
    }
    return cell;
  }
  IZVMemCellInterface_C* GetMemCellOut(int32_t length, IZVMemCellInterface_C** out) override {
    IZVMemCellInterface_C* cell = GetMemCell(length);
    if (out != nullptr) *out = cell;
    return cell;
  }
};

}  // namespace

ZVHRESULT CZVMemAllocator_C_CreateInstance(ZVComManagerInterface*, const GUID&, void** out) {
  ZVFillComObjInfo(&g_cell_info, CLSID_ZVMemCell, "ZV Mem Cell", kZVCatGeneral, 1);
  ZVFillComObjInfo(&g_alloc_info, CLSID_ZVMemAllocator, "ZV MemAllocator", kZVCatGeneral, 1);
  *out = static_cast<IZVMemAllocatorInterface_C*>(new StandInAllocator());
  return kZV_OK;
}
