#pragma once
// COM basics: GUIDs, IUnknown reference counting, apartments, the class registry,
// the task allocator and memory streams.

#include <functional>

#include "platform/types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

bool IsEqualGUID(REFGUID a, REFGUID b);
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

// {00000000-0000-0000-C000-000000000046}
extern const IID IID_IUnknown;
extern const IID IID_IStream;

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u

struct IStream : IUnknown {
  // Reads up to size bytes; *read gets the count (0 at the end). S_FALSE when short.
  virtual HRESULT Read(void* data, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* data, ULONG size, ULONG* written) = 0;
  virtual HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* new_position) = 0;
  // Size of the stream in bytes.
  virtual HRESULT GetSize(ULONGLONG* size) = 0;

 protected:
  ~IStream() = default;
};

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define CLSCTX_INPROC_SERVER 0x1u

// Once per thread; S_OK the first time on a thread, S_FALSE after that.
HRESULT CoInitializeEx(void* reserved, DWORD model);
void CoUninitialize();
// CO_E_NOTINITIALIZED on a thread without CoInitializeEx; REGDB_E_CLASSNOTREG for an
// unknown class; CLASS_E_NOAGGREGATION with an outer object.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
void* CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(void* block);

// A stream over a LocalAlloc block, covering LocalSize(block) bytes. With
// delete_on_release the block is freed (LocalFree) when the stream's last reference goes.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL delete_on_release, IStream** stream);

namespace platform {
// The class registry behind CoCreateInstance. A factory creates an object and queries it
// for iid. Registering a class again replaces it (tests put fakes in this way).
using ClassFactory = std::function<HRESULT(REFIID iid, void** object)>;
void RegisterComClass(REFCLSID clsid, ClassFactory factory);
void UnregisterComClass(REFCLSID clsid);
}  // namespace platform
