// The memory cell: a reference-counted byte buffer in which components hand
// data to each other.  A cell's bytes are written by its maker before it is
// handed on and only read afterwards; the cell itself takes no lock.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <new>

#include "av_com/comHelper/ZVComBase.h"
#include "av_com/comHelper/ZVComClsids.h"

class IZVMemAllocatorInterface_C;

class IZVMemCellInterface_C : public IZVComObject {
 public:
  // Replaces the storage with length fresh bytes, copied from source when it
  // is given; capacity and length become length.  1 on success; 0 when the
  // storage cannot be allocated or length is negative (the cell is then
  // empty).  Length 0 leaves the cell empty and returns 1.
  [[nodiscard]] virtual int32_t Alloc(const void* source, int32_t length) = 0;
  virtual int32_t GetCapacity() = 0;
  virtual int32_t GetLength() = 0;
  // Bytes in use; kept within 0..capacity.
  virtual void SetLength(int32_t length) = 0;
  // 1 when the reference count is 0 or below, else 0.
  virtual int32_t IsFree() = 0;
  // The storage, or null for an empty cell.
  virtual uint8_t* GetData() = 0;

 protected:
  ~IZVMemCellInterface_C() = default;
};

// Cells are made only by an allocator; the create function makes an empty
// cell with one reference.
ZVHRESULT CZVMemCell_C_CreateInstance(ZVComManagerInterface* registry, const GUID& clsid, void** out);
const ZV_COM_OBJ_INFO_* CZVMemCell_C_GetComObjInfo();

class CZVMemCell_C final : public ZVComponent<CZVMemCell_C, IZVMemCellInterface_C> {
 public:
  CZVMemCell_C();
  CZVMemCell_C(const CZVMemCell_C&) = delete;
  CZVMemCell_C& operator=(const CZVMemCell_C&) = delete;

  [[nodiscard]] int32_t Alloc(const void* source, int32_t length) override;
  int32_t GetCapacity() override { return capacity_; }
  int32_t GetLength() override { return length_; }
  void SetLength(int32_t length) override;
  int32_t IsFree() override { return RefCount() <= 0 ? 1 : 0; }
  uint8_t* GetData() override { return data_; }

  // A cell of length bytes whose storage follows the object in the same
  // heap block: one allocation per cell on the transport's hot paths.
  // Null when memory is short or length is negative.  A later Alloc moves
  // the cell to a block of its own.
  static CZVMemCell_C* NewWithStorage(int32_t length);
  // Every cell's block carries a small prefix that says where the block
  // goes back to (large blocks are kept for the next cells); these keep it
  // for cells made with new as well.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p);

  // The allocator that made the cell; no reference is taken and the cell
  // never calls it.
  void SetOwner(IZVMemAllocatorInterface_C* owner) { owner_ = owner; }
  IZVMemAllocatorInterface_C* owner() const { return owner_; }

 private:
  friend class ZVComponent<CZVMemCell_C, IZVMemCellInterface_C>;
  ~CZVMemCell_C() = default;

  int32_t capacity_ = 0;
  int32_t length_ = 0;
  // The storage: heap_ or the bytes behind the object.
  uint8_t* data_ = nullptr;
  std::unique_ptr<uint8_t[]> heap_;
  IZVMemAllocatorInterface_C* owner_ = nullptr;
};
