// COM basics: GUIDs, per-thread initialisation, the class registry, memory streams.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/imaging/com_object.h"
#include "platform/kernel.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

const GUID kFakeClass = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kFakeIid = {0x87654321, 0xCBA9, 0x0FED, {8, 7, 6, 5, 4, 3, 2, 1}};

// A class the tests register: answers IUnknown and kFakeIid, counts live objects.
std::atomic<int> g_fake_objects{0};

// The private destructor leaves Release as the way to destroy an object, so the count returns to
// zero only once the references are given up.
class FakeObject final : public platform::ComObject<platform::ComInterface<IUnknown, kFakeIid>> {
 public:
  FakeObject() { ++g_fake_objects; }

 private:
  ~FakeObject() { --g_fake_objects; }
};

// The new object starts with one reference. A successful QueryInterface adds the caller's, and
// Release drops the first, leaving one. If the interface is refused, that same Release destroys
// the object, so nothing leaks.
HRESULT MakeFake(REFIID iid, void** object) {
  FakeObject* made = new FakeObject;
  HRESULT hr = made->QueryInterface(iid, object);
  made->Release();
  return hr;
}

// Runs fn on a thread of its own (a thread that has not initialised COM).
template <typename Fn>
void OnFreshThread(Fn fn) {
  std::thread thread(fn);
  // Joining before returning means the checks inside fn are finished when the test goes on.
  thread.join();
}

TEST(Guid, EqualOnlyWhenEveryFieldIsEqual) {
  EXPECT_TRUE(IsEqualGUID(kFakeClass, kFakeClass));
  EXPECT_TRUE(kFakeClass == GUID(kFakeClass));
  EXPECT_FALSE(IsEqualGUID(IID_IUnknown, IID_IStream));
  // Eleven rounds cover Data1, Data2, Data3 and the eight bytes of Data4, with one bit flipped in
  // each; round 3 changes Data4[0] and round 10 changes Data4[7].
  for (int field = 0; field < 11; ++field) {
    GUID other = kFakeClass;
    if (field == 0) other.Data1 ^= 0x80000000u;
    if (field == 1) other.Data2 ^= 1;
    if (field == 2) other.Data3 ^= 0x100;
    if (field >= 3) other.Data4[field - 3] ^= 0x40;
    EXPECT_FALSE(IsEqualGUID(kFakeClass, other)) << "field " << field;
  }
}

TEST(CoInitialize, OncePerThread) {
  OnFreshThread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // S_FALSE is still a success and counts, so this thread owes two CoUninitialize calls.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // The outer thread is initialised at this point, yet the inner one gets S_OK, which shows that
    // the state is not shared between threads.
    OnFreshThread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); });
    CoUninitialize();
    CoUninitialize();
    // Fully uninitialised: the next call starts over.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  });
}

TEST(CoCreateInstance, NeedsCoInitializeOnTheCallingThread) {
  platform::RegisterComClass(kFakeClass, MakeFake);
  OnFreshThread([] {
    // Starts as a non-null dummy, so the null check after the call proves that the failing call
    // cleared it. The same trick is used in the tests below.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kFakeClass, nullptr, CLSCTX_INPROC_SERVER, kFakeIid, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
  });
  // Initialising this thread is what counts.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kFakeClass, nullptr, CLSCTX_INPROC_SERVER, kFakeIid,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  ASSERT_NE(object, nullptr);
  object->Release();
  platform::UnregisterComClass(kFakeClass);
}

TEST(CoCreateInstance, ClassRegistry) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  platform::RegisterComClass(kFakeClass, MakeFake);

  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kFakeClass, nullptr, CLSCTX_INPROC_SERVER, kFakeIid,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  ASSERT_NE(object, nullptr);
  // One live object with one reference: AddRef gives 2, and the two releases give 1 and then 0,
  // which destroys it.
  EXPECT_EQ(g_fake_objects, 1);
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(g_fake_objects, 0);

  // An interface the class does not have.
  void* none = reinterpret_cast<void*>(1);
  // MakeFake does build an object here before its QueryInterface refuses, so the count of zero
  // below shows that it was destroyed again.
  EXPECT_EQ(CoCreateInstance(kFakeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(g_fake_objects, 0);

  // No aggregation, whatever the class.
  FakeObject* outer = nullptr;
  // Made directly through MakeFake, not the registry, to have a live object to pass as the outer
  // one.
  ASSERT_EQ(MakeFake(IID_IUnknown, reinterpret_cast<void**>(&outer)), S_OK);
  none = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kFakeClass, outer, CLSCTX_INPROC_SERVER, kFakeIid, &none),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(none, nullptr);
  outer->Release();

  // Registering again replaces the class.
  std::atomic<int> calls{0};
  // The lambda holds a reference to the local counter, so the class must be unregistered before
  // this test returns.
  platform::RegisterComClass(kFakeClass, [&calls](REFIID, void** made) {
    ++calls;
    *made = nullptr;
    return E_OUTOFMEMORY;
  });
  EXPECT_EQ(CoCreateInstance(kFakeClass, nullptr, CLSCTX_INPROC_SERVER, kFakeIid, &none), E_OUTOFMEMORY);
  // One call, with the lambda's own E_OUTOFMEMORY coming back, shows that the replacement ran and
  // MakeFake did not.
  EXPECT_EQ(calls, 1);

  platform::UnregisterComClass(kFakeClass);
  none = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kFakeClass, nullptr, CLSCTX_INPROC_SERVER, kFakeIid, &none),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(none, nullptr);
  // The class is already unregistered, yet E_POINTER is expected, so the null result pointer is
  // reported ahead of the missing class.
  EXPECT_EQ(CoCreateInstance(kFakeClass, nullptr, CLSCTX_INPROC_SERVER, kFakeIid, nullptr), E_POINTER);
}

TEST(CoTaskMem, AllocatesAndFrees) {
  auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(100));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 100);
  CoTaskMemFree(block);
  // Freeing null must be harmless.
  CoTaskMemFree(nullptr);
}

// A block of n bytes, each its index.
HLOCAL CountingBlock(size_t n) {
  // The index is cut to eight bits, so byte 255 holds 255, byte 256 holds 0 and byte 299 holds 43.
  // The caller owns the block until a stream takes it over.
  HLOCAL block = LocalAlloc(LMEM_FIXED, n);
  for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(block)[i] = static_cast<uint8_t>(i);
  return block;
}

TEST(MemoryStream, ReadsSeeksAndSizesTheWholeBlock) {
  // 300 bytes are more than the 256-byte buffer, so the first read is full and the second is
  // short.
  HLOCAL block = CountingBlock(300);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);

  ULONGLONG size = 0;
  EXPECT_EQ(stream->GetSize(&size), S_OK);
  EXPECT_EQ(size, 300u);

  uint8_t buffer[256];
  ULONG read = 0;
  EXPECT_EQ(stream->Read(buffer, 256, &read), S_OK);
  EXPECT_EQ(read, 256u);
  EXPECT_EQ(buffer[255], 255);
  EXPECT_EQ(stream->Read(buffer, 256, &read), S_FALSE);  // short: 44 left
  EXPECT_EQ(read, 44u);
  EXPECT_EQ(buffer[0], 0);  // byte 256
  EXPECT_EQ(buffer[43], 43);
  // At the end a read is not a failure: it gives S_FALSE and a count of zero.
  EXPECT_EQ(stream->Read(buffer, 10, &read), S_FALSE);
  EXPECT_EQ(read, 0u);

  struct SeekCase {
    LONGLONG move;
    DWORD origin;
    ULONGLONG expected;
  };
  // The order matters, since the relative moves start where the previous case stopped: 10, then 10
  // + 5 = 15, then 300 - 20 = 280, then 280 - 280 = 0. The last case shows that a position beyond
  // the 300 bytes is accepted.
  const SeekCase seeks[] = {{10, STREAM_SEEK_SET, 10},
                            {5, STREAM_SEEK_CUR, 15},
                            {-20, STREAM_SEEK_END, 280},
                            {-280, STREAM_SEEK_CUR, 0},
                            {400, STREAM_SEEK_SET, 400}};
  for (const SeekCase& c : seeks) {
    ULONGLONG position = 12345;
    EXPECT_EQ(stream->Seek(c.move, c.origin, &position), S_OK);
    EXPECT_EQ(position, c.expected);
  }
  EXPECT_EQ(stream->Read(buffer, 1, &read), S_FALSE);  // past the end
  EXPECT_EQ(read, 0u);
  // A position before the start is refused, and so is 7, which is none of the three origins.
  EXPECT_TRUE(FAILED(stream->Seek(-1, STREAM_SEEK_SET, nullptr)));
  EXPECT_TRUE(FAILED(stream->Seek(0, 7, nullptr)));

  // Writes go into the block, and not beyond it.
  const uint8_t word[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  ULONG written = 0;
  ASSERT_EQ(stream->Seek(100, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Write(word, 4, &written), S_OK);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(block) + 100, word, 4), 0);
  // Four bytes from 298 would end at 302, past the 300 the block has, so the write must fail
  // instead of growing the caller's block.
  ASSERT_EQ(stream->Seek(298, STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_TRUE(FAILED(stream->Write(word, 4, &written)));
  EXPECT_EQ(static_cast<uint8_t*>(block)[299], 43);  // 299 & 0xFF, untouched

  stream->Release();
#if defined(__SANITIZE_ADDRESS__)
  // Freed memory may not be read, so the test asks AddressSanitizer about the address instead;
  // other builds leave this check out.
  EXPECT_TRUE(__asan_address_is_poisoned(block)) << "the block was not freed with the stream";
#endif
}

TEST(MemoryStream, KeepsTheBlockWithoutFreeOnRelease) {
  HLOCAL block = CountingBlock(16);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  // Zero means the stream is gone, so the read and the LocalFree below work on a block that
  // outlived it.
  EXPECT_EQ(stream->Release(), 0u);
  EXPECT_EQ(static_cast<uint8_t*>(block)[15], 15);  // still ours
  LocalFree(block);
}

TEST(MemoryStream, WithoutABlockGrowsAsWritten) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  std::vector<uint8_t> data(1000);
  // Cut to eight bits as well: byte 36 holds 252 and byte 37 holds 3, from 259.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ULONG done = 0;
  EXPECT_EQ(stream->Write(data.data(), 1000, &done), S_OK);
  ULONGLONG size = 0;
  EXPECT_EQ(stream->GetSize(&size), S_OK);
  EXPECT_EQ(size, 1000u);
  // The write left the position at 1000, so without going back the read would find nothing.
  ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
  std::vector<uint8_t> back(1000);
  EXPECT_EQ(stream->Read(back.data(), 1000, &done), S_OK);
  EXPECT_EQ(back, data);
  stream->Release();
}

TEST(MemoryStream, ReferenceCountsAndInterfaces) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(LocalAlloc(LPTR, 8), TRUE, &stream), S_OK);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(stream->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  IStream* again = nullptr;
  EXPECT_EQ(unknown->QueryInterface(IID_IStream, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, stream);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(stream->QueryInterface(kFakeIid, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // One reference from creation and two from the successful queries make three, and this adds the
  // fourth. The refused query must not have added one.
  EXPECT_EQ(stream->AddRef(), 4u);
  EXPECT_EQ(stream->Release(), 3u);
  again->Release();
  unknown->Release();

  // References taken and dropped on several threads at once; the last one frees it.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Taken before the thread starts, so each thread owns a reference from its first step and the
    // stream cannot vanish under it.
    stream->AddRef();
    threads.emplace_back([stream] {
      for (int i = 0; i < 10000; ++i) {
        stream->AddRef();
        stream->Release();
      }
      stream->Release();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Only the creation reference should be left after the joins. A count update lost between
  // threads would make this differ from zero.
  EXPECT_EQ(stream->Release(), 0u);
}

}  // namespace
