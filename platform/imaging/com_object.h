#pragma once
// IUnknown for the platform's own COM objects: an atomic reference count that starts at 1
// (the creator's reference), deletion when the last reference goes, and QueryInterface over
// a fixed list of interfaces. The platform's objects are made on it, and so are the fakes of
// the tests.

#include <atomic>

#include "../internal.h"  // stops program code
#include "platform/com.h"

namespace platform {

// One interface an object answers QueryInterface for, with its IID.
template <class I, const IID& kIid>
struct ComInterface {
  using Interface = I;
  static const IID& Iid() { return kIid; }
};

// The base of an object implementing the interfaces listed (ComInterface entries).
// QueryInterface gives each listed interface for its IID, and the first listed for
// IID_IUnknown; E_NOINTERFACE (with *object cleared) for anything else. The last Release
// deletes the object, through its own (private if it likes) destructor.
template <class... Entries>
class ComObject : public Entries::Interface... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown) {
      *object = static_cast<First*>(this);
    } else {
      ((*object == nullptr && iid == Entries::Iid()
            ? void(*object = static_cast<typename Entries::Interface*>(this))
            : void()),
       ...);
    }
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  template <class E, class...>
  struct FirstOf {
    using Interface = typename E::Interface;
  };
  using First = typename FirstOf<Entries...>::Interface;

  std::atomic<ULONG> refs_{1};
};

}  // namespace platform
