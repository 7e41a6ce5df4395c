// The shared body of both interface-object classes: owner, reference count,
// and QueryInterface/AddRef/Release that forward to the owning instance.
// Objects live in host memory and are counted in one library-wide number.
#pragma once

#include <new>

#include "host/instance.h"

namespace qb {

// Interface objects alive in the library, of both classes together.
int32_t& LiveObjectCount();

template <class Interface>
class InterfaceObject : public Interface {
 public:
  explicit InterfaceObject(XtraInstance* owner) : owner_(owner) {}

  // Passed on to the owning instance unchanged: an interface object answers
  // for its instance as a whole.
  Result QB_CALL QueryInterface(const Guid* iid, /*out*/ void** object) override {
    return AsUnknown(owner_)->QueryInterface(iid, object);
  }
  uint32_t QB_CALL AddRef() override {
    AsUnknown(owner_)->AddRef();
    return static_cast<uint32_t>(++refs_);
  }
  // The object holds its count plus one references on its owner; the last
  // Release gives back all of them and frees the object's memory.
  uint32_t QB_CALL Release() override {
    XtraInstance* owner = owner_;
    const int32_t refs = --refs_;
    if (refs == 0) {
      IMoaMemory* memory = owner->memory;
      this->~InterfaceObject();
      memory->Free(this);
      --LiveObjectCount();
      AsUnknown(owner)->Release();
    }
    AsUnknown(owner)->Release();
    return static_cast<uint32_t>(refs);
  }

  XtraInstance* owner() const { return owner_; }

  // Allocates an object of class T from the owner's memory services; on no
  // memory stores null and answers out of memory with nothing changed.
  template <class T>
  static Result Create(XtraInstance* owner, /*out*/ void** out) {
    void* block = owner->memory->Alloc(sizeof(T));
    if (block == nullptr) {
      *out = nullptr;
      return kErrOutOfMemory;
    }
    T* object = new (block) T(owner);
    AsUnknown(owner)->AddRef();
    AsUnknown(owner)->AddRef();
    ++LiveObjectCount();
    *out = static_cast<Interface*>(object);
    return kOk;
  }

 protected:
  ~InterfaceObject() = default;

 private:
  XtraInstance* owner_;
  int32_t refs_ = 1;
};

}  // namespace qb
