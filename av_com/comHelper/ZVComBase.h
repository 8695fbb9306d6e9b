// What every component shares: identifiers, the descriptor, the six standard
// operations, reference counting under the global component mutex, and the
// handle that holds a reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

// 16 bytes: a 32-bit word, two 16-bit words and 8 bytes, the words stored
// little-endian.  Identifiers are always compared as 16 raw bytes.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// The base interface that almost every component answers.
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Ends lists of class identifiers that callers try in turn.
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Result codes of component operations.
using ZVHRESULT = uint32_t;
inline constexpr ZVHRESULT kZV_OK = 0;
inline constexpr ZVHRESULT kZV_E_POINTER = 0x80004003u;      // null out pointer
inline constexpr ZVHRESULT kZV_E_NOINTERFACE = 0x80000004u;  // identifier not answered
inline constexpr ZVHRESULT kZV_NOT_REGISTERED = 1;           // registry: unknown class

// Component categories of the descriptor.
enum ZVComCategory : uint32_t {
  kZVCatVideoFilter = 1,
  kZVCatVideoCodec = 2,
  kZVCatVideoRenderer = 3,
  kZVCatAudioDevice = 4,
  kZVCatAudioFilter = 5,
  kZVCatAudioCodec = 6,
  kZVCatGeneral = 8,
  kZVCatNetwork = 9,
  kZVCatDataCodec = 11,
};

// The 304-byte descriptor every component class publishes.
struct ZV_COM_OBJ_INFO_ {
  uint32_t size;  // always 304
  GUID clsid;
  char name[256];  // NUL-terminated, zero-filled
  uint32_t category;
  uint32_t version;
  uint8_t reserved[20];
};
static_assert(sizeof(ZV_COM_OBJ_INFO_) == 304);
static_assert(offsetof(ZV_COM_OBJ_INFO_, clsid) == 4);
static_assert(offsetof(ZV_COM_OBJ_INFO_, name) == 20);
static_assert(offsetof(ZV_COM_OBJ_INFO_, category) == 276);
static_assert(offsetof(ZV_COM_OBJ_INFO_, version) == 280);
static_assert(offsetof(ZV_COM_OBJ_INFO_, reserved) == 284);

// Fills a class's static descriptor; the name is cut to 255 characters.
void ZVFillComObjInfo(ZV_COM_OBJ_INFO_* info, const GUID& clsid, const char* name, uint32_t category, uint32_t version);

// The six standard operations that open every component's table, in table
// order.  Own operations of a component start at slot 6 (its seventh place).
// There is no virtual destructor on purpose: it would take table slots; an
// object's lifetime ends in Release.
class IZVComObject {
 public:
  // 0 with the object in *out and a reference added; kZV_E_POINTER for a
  // null out; kZV_E_NOINTERFACE (out untouched) for an identifier not answered.
  virtual ZVHRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual int64_t AddRef() = 0;
  // Always 0; the object is destroyed when its count reaches 0.
  virtual ZVHRESULT Release() = 0;
  virtual const ZV_COM_OBJ_INFO_* GetComObjInfo() = 0;
  // Every component answers 0 to both, whatever the code.
  virtual int32_t SetOption(int32_t code, intptr_t value) = 0;
  virtual int32_t GetOption(int32_t code) = 0;

 protected:
  ~IZVComObject() = default;
};

// The global component mutex serialises every count change in the process.
// Lock and Unlock do nothing while it does not exist (before the registry is
// made, after ZVReleaseComLock_C).
void ZVCreateComLock_C();
void ZVLockComMutex_C();
void ZVUnlockComMutex_C();
void ZVReleaseComLock_C();

// Count steps under the global component mutex around an atomic 64-bit add.
int64_t ZVComAddRef(volatile int64_t* count);
int64_t ZVComReleaseRef(volatile int64_t* count);

// Standard implementation of the six operations for a component class.
// Derived is the final class; its destructor is the destroy step, run after
// the mutex is released when the last reference goes.  The header fields
// (descriptor pointer, count) follow the table pointer, as every component
// lays them out; the answered identifiers are held in the object.
template <class Derived, class Interface>
class ZVComponent : public Interface {
 public:
  ZVHRESULT QueryInterface(const GUID& iid, void** out) override {
    if (out == nullptr) return kZV_E_POINTER;
    for (size_t i = 0; i < answered_count_; ++i) {
      if (answered_[i] == iid) {
        this->AddRef();
        *out = static_cast<Interface*>(this);
        return kZV_OK;
      }
    }
    return kZV_E_NOINTERFACE;
  }
  int64_t AddRef() override { return ZVComAddRef(&ref_count_); }
  ZVHRESULT Release() override {
    if (ZVComReleaseRef(&ref_count_) == 0) delete static_cast<Derived*>(this);
    return kZV_OK;
  }
  const ZV_COM_OBJ_INFO_* GetComObjInfo() override { return info_; }
  int32_t SetOption(int32_t, intptr_t) override { return 0; }
  int32_t GetOption(int32_t) override { return 0; }

 protected:
  friend struct ComHelperTestHooks;

  // The object starts with one reference, owned by whoever asked for it.
  ZVComponent(const ZV_COM_OBJ_INFO_* info, std::initializer_list<GUID> answered) : info_(info) {
    for (const GUID& id : answered) {
      if (answered_count_ < kMaxAnswered) answered_[answered_count_++] = id;
    }
  }
  // For lists kept as arrays, such as kZVAnswered_VideoCodec.
  ZVComponent(const ZV_COM_OBJ_INFO_* info, const GUID* answered, size_t count) : info_(info) {
    for (size_t i = 0; i < count && answered != nullptr; ++i) {
      if (answered_count_ < kMaxAnswered) answered_[answered_count_++] = answered[i];
    }
  }
  ~ZVComponent() = default;

  // Read atomically: other threads may be counting at the same time.
  int64_t RefCount() const { return __atomic_load_n(&ref_count_, __ATOMIC_SEQ_CST); }

 private:
  static constexpr size_t kMaxAnswered = 6;

  const ZV_COM_OBJ_INFO_* info_;
  volatile int64_t ref_count_ = 1;
  GUID answered_[kMaxAnswered] = {};
  size_t answered_count_ = 0;
};

// Holds one reference to a component: AddRef on copy, Release on
// destruction.  Nobody calls Release by hand.
template <class T>
class ZVComPtr {
 public:
  ZVComPtr() = default;
  // Takes over a reference the caller already holds (a create function's).
  static ZVComPtr Adopt(T* object) {
    ZVComPtr p;
    p.object_ = object;
    return p;
  }
  // Takes a reference of its own.
  static ZVComPtr Share(T* object) {
    if (object != nullptr) object->AddRef();
    return Adopt(object);
  }
  ZVComPtr(const ZVComPtr& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  ZVComPtr(ZVComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ZVComPtr& operator=(ZVComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ZVComPtr() { reset(); }

  void reset() {
    if (T* old = std::exchange(object_, nullptr)) old->Release();
  }
  // Gives up the reference to the caller.
  T* Detach() { return std::exchange(object_, nullptr); }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For out-parameters of create functions and QueryInterface.
  void** OutPtr() {
    reset();
    return reinterpret_cast<void**>(&object_);
  }

 private:
  T* object_ = nullptr;
};
