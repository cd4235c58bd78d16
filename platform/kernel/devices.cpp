#include "platform/driver.h"
// The device registry: stream drivers by device name. Names compare without regard to ASCII
// case ("cam1:" is "CAM1:"), as device names do on the handheld. And what a driver tells the
// trace when it knows nothing to tell.

#include <map>
#include <mutex>

namespace platform {
namespace {

std::u16string Key(const std::u16string& name) {
  std::u16string key = name;
  for (char16_t& c : key) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return key;
}

struct Registry {
  std::mutex mutex;
  std::map<std::u16string, std::shared_ptr<StreamDriver>> drivers;
};

// Never destroyed: a thread still running at process exit may still open a device.
Registry& TheRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}

}  // namespace

const char* StreamDriver::RequestName(DWORD) const { return nullptr; }

std::string StreamDriver::DescribeRequest(DWORD, const void*, DWORD) const { return std::string(); }

std::string StreamDriver::DescribeReply(DWORD, const void*, DWORD, const void*, DWORD) const {
  return std::string();
}

void RegisterDevice(const std::u16string& name, std::shared_ptr<StreamDriver> driver) {
  Registry& r = TheRegistry();
  std::shared_ptr<StreamDriver> replaced;  // released outside the lock
  std::lock_guard<std::mutex> lock(r.mutex);
  auto& slot = r.drivers[Key(name)];
  replaced = std::move(slot);
  slot = std::move(driver);
}

void UnregisterDevice(const std::u16string& name) {
  Registry& r = TheRegistry();
  std::shared_ptr<StreamDriver> removed;
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.drivers.find(Key(name));
  if (it == r.drivers.end()) return;
  removed = std::move(it->second);
  r.drivers.erase(it);
}

void ClearDevices() {
  Registry& r = TheRegistry();
  std::map<std::u16string, std::shared_ptr<StreamDriver>> removed;
  std::lock_guard<std::mutex> lock(r.mutex);
  removed.swap(r.drivers);
}

std::shared_ptr<StreamDriver> FindDevice(const std::u16string& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.drivers.find(Key(name));
  return it == r.drivers.end() ? nullptr : it->second;
}

bool IsDeviceName(const std::u16string& name) {
  // 3 to 5 ASCII letters, one digit, a colon.
  size_t n = name.size();
  if (n < 5 || n > 7) return false;
  for (size_t i = 0; i + 2 < n; ++i) {
    char16_t c = name[i];
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return false;
  }
  return name[n - 2] >= u'0' && name[n - 2] <= u'9' && name[n - 1] == u':';
}

}  // namespace platform
