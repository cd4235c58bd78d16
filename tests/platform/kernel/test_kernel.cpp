// Kernel services: last error, local heap, handles, files, devices, the ioctl trace.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver.h"
#include "platform/kernel.h"
#include "platform/kernel/testhooks.h"
#include "platform/kernel/trace.h"
#include "tests/support/fake_driver.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Last error and the local heap.

TEST(LastError, IsKeptPerThread) {
  // Set before the other thread starts, so that a value shared between threads would show up in
  // seen_at_start.
  SetLastError(ERROR_ACCESS_DENIED);
  // A value the new thread is not expected to see, so the check for 0 also proves that the thread
  // stored something.
  DWORD seen_at_start = 12345;
  DWORD seen_after_set = 0;
  std::thread other([&] {
    seen_at_start = GetLastError();
    SetLastError(ERROR_DISK_FULL);
    seen_after_set = GetLastError();
  });
  // The captured variables may be read only after the join, which orders the thread's writes
  // before the checks.
  other.join();
  EXPECT_EQ(seen_at_start, 0u);
  EXPECT_EQ(seen_after_set, static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(LocalHeap, ZeroFilledBlockRemembersItsSize) {
  // Dirty some blocks of the same size first, so that a reused one would show.
  for (int i = 0; i < 8; ++i) {
    void* dirty = LocalAlloc(LMEM_FIXED, 1000);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xA5, 1000);
    LocalFree(dirty);
  }
  BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, 1000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LocalSize(block), 1000u);
  // ASSERT stops at the first byte that is not zero, where EXPECT could report up to a thousand
  // failures.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
  EXPECT_EQ(LocalFree(block), nullptr);

  // A request for no bytes still gives a real block that must be freed, since null would mean
  // failure. LocalFree returns null on success, and freeing null counts as success.
  void* empty = LocalAlloc(LPTR, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(LocalSize(empty), 0u);
  EXPECT_EQ(LocalFree(empty), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(LocalHeap, FailureGivesNullAndErrorEight) {
  SetLastError(0);
  // The cast matters: 1 << 33 would overflow an int. The request is for 8 GiB and is refused with
  // no hook in place.
  EXPECT_EQ(LocalAlloc(LPTR, SIZE_T{1} << 33), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));

  std::vector<SIZE_T> asked;
  // The hook is given the size asked for and returns true to make the allocation fail: 100 passes
  // and 101 is refused.
  platform::SetLocalAllocHook([&](SIZE_T bytes) {
    asked.push_back(bytes);
    return bytes > 100;
  });
  SetLastError(0);
  void* small = LocalAlloc(LPTR, 100);
  void* large = LocalAlloc(LPTR, 101);
  // Read at once, before removing the hook or allocating again can change the last error.
  DWORD error = GetLastError();
  // The hook holds a reference to asked, so it must be gone before this test returns. The next
  // allocation of 101 bytes then succeeds and leaves no third entry in asked.
  platform::SetLocalAllocHook(nullptr);
  void* after = LocalAlloc(LPTR, 101);
  EXPECT_NE(small, nullptr);
  EXPECT_EQ(large, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(after, nullptr);
  EXPECT_EQ(asked, (std::vector<SIZE_T>{100, 101}));
  LocalFree(small);
  LocalFree(after);
}

TEST(Handles, ClosingABadHandleFails) {
  // Opened and closed just to obtain a handle value that was once valid. Nothing is opened between
  // the close and the loop, so no new handle can take that value.
  HANDLE file_handle =
      CreateFileW(u"/dev/null", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file_handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(file_handle));
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345),
                     file_handle /* already closed */}) {
    // Cleared on each round, because the error left by the previous handle would otherwise satisfy
    // the check below.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad)) << bad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << bad;
  }
}

// ---------------------------------------------------------------------------------------------
// Files.

class Files : public ::testing::Test {
 protected:
  // The path of a name in the test's folder, as UTF-16.
  std::u16string Path(const std::string& name) const {
    // The test names are ASCII except where a test builds its own UTF-16 name.
    const std::string path = folder_.Path(name);
    // Each byte becomes one UTF-16 unit, which is right for ASCII alone. That goes for the
    // temporary folder's own path too: a UTF-8 character in it would turn into several wrong
    // units.
    return std::u16string(path.begin(), path.end());
  }
  // A failed ASSERT in here leaves this helper but not the test that called it, which goes on
  // without the file.
  void WriteText(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(testsupport::WriteBytes(folder_.Path(name), testsupport::Bytes(text.begin(), text.end())));
  }
  std::string ReadText(const std::string& name) const {
    const testsupport::Bytes bytes = testsupport::ReadBytes(folder_.Path(name));
    return std::string(bytes.begin(), bytes.end());
  }

  // The framework builds a new fixture object for each test, so files made by one test are not
  // found through the folder of another.
  testsupport::TempFolder folder_;
};

TEST_F(Files, WriteThenReadBack) {
  std::u16string name = Path("a.bin");
  HANDLE h =
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Creating a new file clears the last error. CreateAlwaysTruncatesAnExistingFile shows the other
  // successful outcome, where the error number is not zero.
  EXPECT_EQ(GetLastError(), 0u);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hello, camera", 13, &written, nullptr));
  EXPECT_EQ(written, 13u);
  ASSERT_TRUE(CloseHandle(h));

  h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Zero-filled and longer than the 13 bytes read, which come without a terminator, so that the
  // data can be compared as a string.
  char data[32] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, data, sizeof data, &read, nullptr));
  EXPECT_EQ(read, 13u);
  EXPECT_STREQ(data, "hello, camera");
  // Reading at the end of the file succeeds with a count of 0; callers tell the end by the count
  // and not by the result.
  ASSERT_TRUE(ReadFile(h, data, sizeof data, &read, nullptr));
  EXPECT_EQ(read, 0u);  // end of file
  // A read-only handle cannot be written.
  SetLastError(0);
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_NE(GetLastError(), 0u);
  ASSERT_TRUE(CloseHandle(h));

  // The handle is closed by now, which gives a definite error number; for the read-only handle
  // above any error but 0 will do.
  SetLastError(0);
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Files, CreateAlwaysTruncatesAnExistingFile) {
  // The old text is longer than the new one, so anything left of it would show after the three new
  // bytes.
  WriteText("old.txt", "a much longer old content");
  std::u16string name = Path("old.txt");
  HANDLE h =
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The open succeeded all the same: with CREATE_ALWAYS this number only tells that a file was
  // there before. Success has to be judged by the handle.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadText("old.txt"), "new");
}

TEST_F(Files, OpenAlwaysKeepsTheContent) {
  WriteText("keep.txt", "kept");
  std::u16string name = Path("keep.txt");
  // Write access is asked for as well, to show that being able to write does not by itself empty
  // the file.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadText("keep.txt"), "kept");
}

TEST_F(Files, NonAsciiNameIsUtf8OnDisk) {
  std::u16string name = Path("") + u"caf\u00e9-\U0001F4F7.jpg";
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_TRUE(fs::exists(fs::path(folder_.path()) / fs::path(u8"caf\u00e9-\U0001F4F7.jpg")));

  std::u16string broken = Path("") + u"x\xD800y";  // unpaired surrogate
  SetLastError(0);
  // A name that has no UTF-8 form is refused outright, not created under a name with a substitute
  // character.
  EXPECT_EQ(CreateFileW(broken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST_F(Files, FailuresCarryTheErrorNumbers) {
  WriteText("exists.txt", "x");
  fs::create_directory(folder_.Path("folder"));
  struct Case {
    const char* what;
    std::string name;
    DWORD access;
    DWORD disposition;
    DWORD error;
  };
  // ERROR_FILE_NOT_FOUND is for a missing last part of the path; a missing folder, or a file used
  // as one, gives ERROR_PATH_NOT_FOUND. The name of 300 letters exceeds the 255 bytes that common
  // Linux file systems allow for one name.
  const Case cases[] = {
      {"missing folder", "no-such-folder/file.jpg", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"missing file", "no-such-file.jpg", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"a file as a folder", "exists.txt/file.jpg", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      // Also as root: a folder is not a file, neither for writing nor for reading.
      {"folder for writing", "folder", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {"folder for reading", "folder", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"create new on existing", "exists.txt", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
      {"name too long", std::string(300, 'n'), GENERIC_WRITE, CREATE_ALWAYS, ERROR_FILENAME_EXCED_RANGE},
      {"bad disposition", "exists.txt", GENERIC_READ, 99, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    std::u16string name = Path(c.name);
    SetLastError(0);
    HANDLE h = CreateFileW(name.c_str(), c.access, 0, nullptr, c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    // Keeps an open that wrongly succeeded from holding its file during the cases that follow.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // Neither the refused CREATE_NEW nor the unknown disposition may have touched the file.
  EXPECT_EQ(ReadText("exists.txt"), "x");
}

TEST_F(Files, DeleteRemovesFilesOnly) {
  WriteText("gone.jpg", "x");
  const std::filesystem::path gone = folder_.Path("gone.jpg"), link = folder_.Path("link.jpg");
  const std::filesystem::path folder = folder_.Path("folder");
  std::filesystem::create_directory(folder);
  // The link is deleted while its target still exists; only in that order can the test tell which
  // of the two went.
  std::filesystem::create_symlink(gone, link);
  EXPECT_TRUE(DeleteFileW(Path("link.jpg").c_str()));  // the link goes, not what it names
  // is_symlink looks at the link itself, whereas exists would follow it to the target.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(gone));
  EXPECT_TRUE(DeleteFileW(Path("gone.jpg").c_str()));
  EXPECT_FALSE(std::filesystem::exists(gone));

  struct Case {
    const char* what;
    std::u16string name;
    DWORD error;
  };
  // gone.jpg is missing because it was deleted above. CAM1: is refused although this fixture
  // registers no device, so the form of the name is enough. /dev/full must be refused for what it
  // is, because a process running as root would have the permission to remove it.
  const Case cases[] = {
      {"missing file", Path("gone.jpg"), ERROR_FILE_NOT_FOUND},
      {"missing folder", Path("no-such-folder/x.jpg"), ERROR_PATH_NOT_FOUND},
      {"a folder", Path("folder"), ERROR_ACCESS_DENIED},
      {"a device", u"/dev/full", ERROR_ACCESS_DENIED},
      {"a device name", u"CAM1:", ERROR_ACCESS_DENIED},
      {"no name", u"", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(DeleteFileW(c.name.c_str())) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Checked on disk as well, since a call could report failure and still have removed something.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// A full disk: the write fails with ERROR_DISK_FULL.
TEST_F(Files, WriteToAFullDiskFails) {
  // /dev/full opens like any file, even with CREATE_ALWAYS, but each write to it fails for lack of
  // space.
  HANDLE h = CreateFileW(u"/dev/full", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starts at a value other than 0 to show that a failed write sets the count itself.
  DWORD written = 99;
  SetLastError(0);
  EXPECT_FALSE(WriteFile(h, "abc", 3, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(CloseHandle(h));
}

// ---------------------------------------------------------------------------------------------
// Devices.

// A driver that records what it is asked and answers from its settings: the output space
// filled with 0x5A, reply_count bytes returned, or reply_error.
class RecordingDriver : public testsupport::FakeDriver {
 public:
  // The function reads reply_error and reply_count at each request, so a test can change them
  // between calls. It captures this, so a copy of the driver would still answer from the
  // original's settings; the tests share one object through a shared_ptr instead.
  RecordingDriver() {
    answer = [this](const testsupport::DriverRequest& request) {
      testsupport::DriverReply reply;
      reply.error = reply_error;
      // The whole output space is filled whatever reply_count says, so the count and the data can
      // be checked separately.
      reply.data.assign(request.out_size, 0x5A);
      reply.returned = reply_count;
      return reply;
    };
  }
  // A null name makes the trace print the code in hex instead, as PrintsOneLinePerRequest expects
  // for its second request.
  const char* RequestName(DWORD code) const override { return code == 0x00230404u ? "GET_FEATURE" : nullptr; }

  // 0 makes a request succeed; any other value becomes the caller's last error.
  DWORD reply_error = 0;
  DWORD reply_count = 0;
};

// Gives each test a fresh driver under TST1:. The fixture and the device table both hold it, so
// its counts can still be read after the device is unregistered.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_shared<RecordingDriver>();
    platform::RegisterDevice(u"TST1:", driver_);
  }
  // Registrations outlive the fixture object, so without this the next test would start with this
  // driver still in place.
  void TearDown() override { platform::ClearDevices(); }
  HANDLE Open(LPCWSTR name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  std::shared_ptr<RecordingDriver> driver_;
};

TEST_F(Devices, DeviceNames) {
  struct Case {
    std::u16string name;
    bool device;
  };
  // A device name is three to five letters, one digit and a colon, in either case. AB1: has a
  // letter too few, ABCDEF1: one too many and CAM12: a second digit; a drive such as C: is no
  // device.
  const Case cases[] = {
      {u"CAM1:", true},       {u"cam1:", true}, {u"ABC0:", true},    {u"ABCDE9:", true}, {u"AB1:", false},
      {u"ABCDEF1:", false},   {u"CAM1", false}, {u"CAM12:", false},  {u"CA-1:", false},  {u"", false},
      {u"sample.jpg", false}, {u"C:", false},   {u"\\CAM1:", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::IsDeviceName(c.name), c.device) << std::string(c.name.begin(), c.name.end());
  }
}

// The driver is told what the open asked for.
TEST_F(Devices, TheDriverSeesTheOpensArguments) {
  // The share mode and the disposition differ from those in Open, so fixed values passed on to the
  // driver would be noticed.
  HANDLE h = CreateFileW(u"TST1:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Stops the test here if the driver was not opened, as the lines below read through the
  // optional.
  ASSERT_TRUE(driver_->opened_with.has_value());
  EXPECT_EQ(driver_->opened_with->access, GENERIC_READ);
  EXPECT_EQ(driver_->opened_with->share_mode, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(driver_->opened_with->disposition, static_cast<DWORD>(OPEN_ALWAYS));
  EXPECT_EQ(driver_->opened_with->flags_and_attributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(Devices, UnregisteredDeviceDoesNotExist) {
  SetLastError(0);
  // The name is well formed but has no driver, which gives the device error and not the one for a
  // missing file.
  EXPECT_EQ(Open(u"CAM7:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  platform::UnregisterDevice(u"TST1:");
  SetLastError(0);
  EXPECT_EQ(Open(u"TST1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  // The open after unregistering must fail before it reaches the driver, although driver_ still
  // keeps that driver alive.
  EXPECT_EQ(driver_->opens, 0);
  EXPECT_EQ(platform::FindDevice(u"TST1:"), nullptr);
}

TEST_F(Devices, OpenFailsWithTheDriversError) {
  driver_->open_error = ERROR_DEVICE_NOT_CONNECTED;
  SetLastError(0);
  EXPECT_EQ(Open(u"TST1:"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  // The refused attempt counts as an open, but no handle came of it, so there must be no matching
  // close.
  EXPECT_EQ(driver_->opens, 1);
  EXPECT_EQ(driver_->closes, 0);
}

TEST_F(Devices, OpenRequestClose) {
  HANDLE h = Open(u"tst1:");  // device names ignore case
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(driver_->opens, 1);

  BYTE in[4] = {1, 2, 3, 4};
  BYTE out[8] = {};
  // Starts at a value the driver does not return, so that the 6 below must have been written by
  // the call.
  DWORD returned = 77;
  driver_->reply_count = 6;
  ASSERT_TRUE(DeviceIoControl(h, 0x00230404u, in, sizeof in, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(returned, 6u);
  // The driver reports 6 bytes, yet index 7 is filled too: the output space is passed back whole,
  // and the count is only reported.
  EXPECT_EQ(out[7], 0x5A);
  // No bytes-returned variable: nothing is written through it.
  ASSERT_TRUE(DeviceIoControl(h, 0x00230420u, nullptr, 0, nullptr, 0, nullptr, nullptr));
  // ASSERT, because the lines below index into the list.
  ASSERT_EQ(driver_->requests.size(), 2u);
  EXPECT_EQ(driver_->requests[0].code, 0x00230404u);
  EXPECT_EQ(driver_->requests[0].in, (std::vector<BYTE>{1, 2, 3, 4}));
  EXPECT_TRUE(driver_->requests[0].out_given);
  EXPECT_EQ(driver_->requests[0].out_size, 8u);
  EXPECT_EQ(driver_->requests[1].code, 0x00230420u);
  EXPECT_TRUE(driver_->requests[1].in.empty());
  EXPECT_FALSE(driver_->requests[1].out_given);

  // A failed request: FALSE, and the driver's error as the last error.
  driver_->reply_error = WAIT_TIMEOUT;
  // A failed request may leave the count at 0; what the caller must get is FALSE and the driver's
  // own error number, unchanged.
  driver_->reply_count = 0;
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, 0x00230440u, in, sizeof in, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));

  EXPECT_EQ(driver_->closes, 0);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(driver_->closes, 1);
  // The handle is gone.
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, 0x00230404u, in, sizeof in, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Three and not four: the request on the closed handle was turned away before it reached the
  // driver.
  EXPECT_EQ(driver_->requests.size(), 3u);
}

TEST_F(Devices, RequestsOnOtherHandlesFail) {
  HANDLE file = CreateFileW(u"/dev/null", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // The first handle is open and valid but belongs to a file, and it gets the same error as the
  // two that are no handles at all.
  for (HANDLE h : {file, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, 0x00230404u, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  CloseHandle(file);
  EXPECT_TRUE(driver_->requests.empty());
}

TEST_F(Devices, RequestsFromSeveralThreadsAtOnce) {
  HANDLE h = Open(u"TST1:");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  driver_->reply_count = 4;
  std::vector<std::thread> threads;
  // The threads only count their failures, and the checks wait until after the joins. The counter
  // is atomic because four threads may add to it at once.
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        DWORD value = 0;
        DWORD returned = 0;
        // One variable serves as input and output at the same time, which the call has to allow.
        if (!DeviceIoControl(h, 0x00230404u, &value, 4, &value, 4, &returned, nullptr) || returned != 4) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // Four threads with 200 requests each; a request lost between threads would leave the list
  // short.
  EXPECT_EQ(driver_->requests.size(), 800u);
  CloseHandle(h);
}

TEST_F(Devices, ReplacedDriverServesNewOpens) {
  HANDLE first = Open(u"TST1:");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  auto second_driver = std::make_shared<RecordingDriver>();
  // Registering a name again replaces its driver for later opens, while the first handle stays
  // with the driver it was opened on.
  platform::RegisterDevice(u"TST1:", second_driver);
  HANDLE second = Open(u"TST1:");
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(driver_->opens, 1);
  EXPECT_EQ(second_driver->opens, 1);
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(first, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(driver_->requests.size(), 1u);
  EXPECT_TRUE(second_driver->requests.empty());
  // Empties the device table while both handles are open; the second driver must go on answering
  // through its handle.
  platform::ClearDevices();
  // Open handles keep their driver.
  ASSERT_TRUE(DeviceIoControl(second, 1, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(second_driver->requests.size(), 1u);
  CloseHandle(first);
  CloseHandle(second);
  // Closing a handle reaches the driver that opened it, even though neither is registered any
  // more.
  EXPECT_EQ(driver_->closes, 1);
  EXPECT_EQ(second_driver->closes, 1);
}

// The trace is read once per process: each case runs in a process of its own.
TEST(IoctlTraceDeathTest, PrintsOneLinePerRequest) {
  // The threadsafe style starts the test program afresh for the child, which therefore reads the
  // setting for itself. A plain fork would inherit whatever the parent had already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child process alone; the parent sees nothing but its exit code and what it wrote
  // to stderr.
  auto run = [] {
    // The blank after the comma is deliberate: the second subject has to be recognised in spite of
    // it.
    setenv("OCULARO_TRACE", "msg, ioctl", 1);
    auto driver = std::make_shared<RecordingDriver>();
    platform::RegisterDevice(u"TRC1:", driver);
    HANDLE h = CreateFileW(u"TRC1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD in = 18;
    LONG out = 0;
    DWORD returned = 0;
    driver->reply_count = 4;
    // Succeeds with 4 bytes under a code that has a name, which gives the first expected line. The
    // second request fails under a code without a name and gives the other line.
    DeviceIoControl(h, 0x00230404u, &in, 4, &out, 4, &returned, nullptr);
    driver->reply_error = 258;
    driver->reply_count = 0;
    DWORD request[2] = {8, 0x00010001};
    DeviceIoControl(h, 0x00230440u, request, sizeof request, nullptr, 0, nullptr, nullptr);
    CloseHandle(h);
    platform::ClearDevices();
    // The exit code carries the result to the parent. Subjects must match whole, so msg in the
    // setting may not switch on msgbox.
    std::exit(platform::TraceEnabled("msg") && !platform::TraceEnabled("msgbox") ? 0 : 1);
  };
  // Time since the start, thread, subject; the request's name (or code), sizes, result and time
  // taken. This driver describes neither input nor reply.
  EXPECT_EXIT(
      run(), ::testing::ExitedWithCode(0),
      "^ +[0-9]+\\.[0-9]{3} main +ioctl GET_FEATURE in 4 out 4 -> OK returned 4 [0-9]+\\.[0-9]{3} ms\n"
      " +[0-9]+\\.[0-9]{3} main +ioctl 0x00230440 in 8 out 0 -> error 258 WAIT_TIMEOUT returned 0 "
      "[0-9]+\\.[0-9]{3} ms\n$");
}

TEST(IoctlTraceDeathTest, SilentWithoutTheSetting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    // The child inherits the environment of whoever runs the tests, so a setting made there has to
    // be removed.
    unsetenv("OCULARO_TRACE");
    auto driver = std::make_shared<RecordingDriver>();
    platform::RegisterDevice(u"TRC1:", driver);
    HANDLE h = CreateFileW(u"TRC1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DeviceIoControl(h, 0x00230404u, nullptr, 0, nullptr, 0, nullptr, nullptr);
    CloseHandle(h);
    platform::ClearDevices();
    // The pattern is anchored at both ends, so this line proves that the child got this far and
    // that no trace line came before it.
    std::fputs("done\n", stderr);
    std::exit(platform::TraceEnabled("ioctl") ? 1 : 0);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "^done\n$");
}

}  // namespace
