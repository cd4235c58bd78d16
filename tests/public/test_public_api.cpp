// What the program and a driver do with the platform, written with the public headers only:
// files, a driver behind a device name, threads and waits, and the imaging library's bitmaps.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/com.h"
#include "platform/driver.h"
#include "platform/imaging.h"
#include "platform/kernel.h"

namespace {

// A folder of the test's own: TMPDIR (or /tmp), as UTF-16 for the file calls.
std::u16string TempName(const char* leaf) {
  const char* dir = std::getenv("TMPDIR");
  // The tick count and the leaf keep the files of separate runs and tests apart. TMPDIR set but
  // empty counts as unset, else the path would start at the root.
  const std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/ocularo-public-" +
                           std::to_string(GetTickCount()) + "-" + leaf;
  // Each byte becomes one UTF-16 unit, which is the right conversion for an ASCII path.
  return std::u16string(path.begin(), path.end());
}

TEST(PublicApi, AFileIsWrittenReadBackAndDeleted) {
  const std::u16string name = TempName("file.bin");
  HANDLE file =
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The space after \xD8 ends the hex escape; without it the c of "camera" would be read as
  // another hex digit. sizeof data also counts the closing zero, so that byte is written and
  // compared too.
  const char data[] = "\xFF\xD8 camera bytes \xFF\xD9";
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, data, sizeof data, &written, nullptr));
  EXPECT_EQ(written, sizeof data);
  EXPECT_TRUE(CloseHandle(file));

  file = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char back[sizeof data] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(file, back, sizeof back, &read, nullptr));
  EXPECT_EQ(read, sizeof data);
  EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);
  EXPECT_TRUE(CloseHandle(file));

  EXPECT_TRUE(DeleteFileW(name.c_str()));
  // Opening with OPEN_EXISTING proves the file is gone. The last error is read straight after,
  // before another call can replace it.
  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A driver as a driver library writes one: it doubles each input byte, refuses code 2.
class DoublingDriver : public platform::StreamDriver {
 public:
  DWORD Open() override {
    ++opens;
    return 0;
  }
  void Close() override { ++closes; }
  DWORD IoControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned) override {
    if (code == 2) return ERROR_NOT_SUPPORTED;
    // The loop writes in_size bytes to out, so this check has to come before it.
    if (out_size < in_size) return ERROR_INSUFFICIENT_BUFFER;
    // The product is cut to a byte: 100 gives 200, while 128 would give 0.
    for (DWORD i = 0; i < in_size; ++i) static_cast<BYTE*>(out)[i] = static_cast<const BYTE*>(in)[i] * 2;
    *returned = in_size;
    return 0;
  }
  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
};

TEST(PublicApi, ADriverBehindADeviceNameAnswersDeviceRequests) {
  auto driver = std::make_shared<DoublingDriver>();
  // The name must be registered before CreateFileW can find it. The test keeps its own shared
  // pointer, so the counters stay readable after the handle is closed.
  platform::RegisterDevice(u"TST1:", driver);
  HANDLE device = CreateFileW(u"TST1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(driver->opens.load(), 1);

  BYTE in[3] = {1, 2, 100};
  BYTE out[3] = {};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(device, 1, in, sizeof in, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(returned, 3u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[2], 200);
  // The driver's error number is the caller's last error.
  EXPECT_FALSE(DeviceIoControl(device, 2, in, sizeof in, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // One byte of output for three of input takes the driver's size check, 1 < 3.
  EXPECT_FALSE(DeviceIoControl(device, 1, in, sizeof in, out, 1, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  EXPECT_TRUE(CloseHandle(device));
  // Read directly after CloseHandle, so the driver's Close must have run before that call
  // returned.
  EXPECT_EQ(driver->closes.load(), 1);
  platform::UnregisterDevice(u"TST1:");
  EXPECT_EQ(CreateFileW(u"TST1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

// The return value becomes the thread's exit code, which the test reads back through the handle.
DWORD WINAPI AddOne(LPVOID param) {
  static_cast<std::atomic<int>*>(param)->fetch_add(1);
  return 42;
}

TEST(PublicApi, AThreadRunsAndItsHandleIsSignalledWithItsExitCode) {
  std::atomic<int> counter{0};
  HANDLE thread = CreateThread(nullptr, 0, AddOne, &counter, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The wait must come before the reads below: until the thread ends its exit code is
  // STILL_ACTIVE. It also keeps counter, a local of this test, alive for as long as the thread
  // uses it.
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(counter.load(), 1);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(PublicApi, TheImagingLibraryMakesBlankBitmapsWithPaddedRows) {
  // The class has to be registered before CoCreateInstance can find the factory.
  platform::RegisterImagingLibrary();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  IImagingFactory* factory = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IImagingFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  UINT count = 0;
  ImageCodecInfo* decoders = nullptr;
  ASSERT_EQ(factory->GetInstalledDecoders(&count, &decoders), S_OK);
  bool jpeg = false;
  for (UINT i = 0; i < count; ++i) jpeg = jpeg || std::u16string(decoders[i].MimeType) == u"image/jpeg";
  // The caller owns the decoder array, and the MIME types are compared before it is freed.
  CoTaskMemFree(decoders);
  EXPECT_TRUE(jpeg);

  IBitmapImage* bitmap = nullptr;
  ASSERT_EQ(factory->CreateNewBitmap(5, 3, PixelFormat24bppRGB, &bitmap), S_OK);
  RECT all = {0, 0, 5, 3};
  BitmapData data{};
  ASSERT_EQ(bitmap->LockBits(&all, ImageLockModeRead, PixelFormat24bppRGB, &data), S_OK);
  EXPECT_EQ(data.Stride, 16);  // 15 bytes of pixels, padded to 4
  for (UINT y = 0; y < data.Height; ++y) {
    // Rows are Stride bytes apart, not Width * 3: row 2 begins at byte 32, not 30. The inner loop
    // stops after 15 bytes, so the padding byte's value is left open.
    const BYTE* row = static_cast<const BYTE*>(data.Scan0) + y * data.Stride;
    for (UINT x = 0; x < data.Width * 3; ++x) EXPECT_EQ(row[x], 0) << x << "," << y;
  }
  // Teardown runs inwards out: the lock, the bitmap, the factory, and COM last, since interface
  // pointers must not be used after CoUninitialize.
  EXPECT_EQ(bitmap->UnlockBits(&data), S_OK);
  bitmap->Release();
  factory->Release();
  CoUninitialize();
}

}  // namespace
