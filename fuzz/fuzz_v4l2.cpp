// libFuzzer target: the V4L2 camera's handling of what a device reports. The device behind the
// driver's device interface answers every ioctl, mmap and poll from the fuzzer's bytes (any
// result, any errno, any fields coming back); the driver is driven through the camera's
// requests as the program sends them, and every frame and still it hands out is read whole.
// When the bytes run out, every call fails, so each run ends.

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers/kit/wire.h"
#include "drivers/v4l2/camera.h"
#include "drivers/v4l2/device.h"

namespace {

namespace wire = kit::wire;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  uint8_t Byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  void Fill(void* out, size_t size) {
    const size_t k = size < n_ ? size : n_;
    std::memcpy(out, p_, k);
    p_ += k;
    n_ -= k;
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

constexpr int kErrors[] = {EINVAL, EAGAIN, ENODEV, EBUSY, EIO, ERANGE, EACCES, ENOTTY, ENOMEM, EPIPE};
constexpr size_t kMostMapped = 1u << 20;

class FuzzedDevice : public v4l2::DeviceIo {
 public:
  explicit FuzzedDevice(Input* in) : in_(in) {}
  ~FuzzedDevice() override {
    for (auto& [address, length] : maps_) ::munmap(address, length);
  }

  std::vector<std::string> Nodes() override { return {"/dev/video0", "/dev/video1"}; }
  int Open(const std::string&, int) override { return Fails() ? -kErrors[in_->Byte() % 10] : 3; }
  int Close(int) override { return 0; }

  int Ioctl(int, unsigned long request, void* arg) override {
    if (Fails()) return -kErrors[in_->Byte() % 10];
    // Whatever comes back: the fields the driver passed in, overwritten by fuzzer bytes, some
    // or all of them.
    const size_t size = _IOC_SIZE(request);
    const size_t from = in_->Byte() % (size + 1);
    in_->Fill(static_cast<uint8_t*>(arg) + from, size - from);
    return 0;
  }

  void* Mmap(size_t length, int, int flags, int, off_t, int* error) override {
    if (length == 0 || length > kMostMapped || Fails()) {
      *error = ENOMEM;
      return nullptr;
    }
    int map = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_32BIT)
    if ((flags & MAP_32BIT) && (in_->Byte() & 1)) map |= MAP_32BIT;  // low, or high: copied
#else
    (void)flags;
#endif
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, map, -1, 0);
    if (p == MAP_FAILED) {
      *error = ENOMEM;
      return nullptr;
    }
    in_->Fill(p, in_->Byte() % 64);  // the start of a frame
    maps_[p] = length;
    return p;
  }

  int Munmap(void* address, size_t length) override {
    auto it = maps_.find(address);
    if (it == maps_.end() || it->second != length)
      __builtin_trap();  // the driver unmapped what it did not map
    ::munmap(address, length);
    maps_.erase(it);
    return 0;
  }

  int Poll(int, short, int, short* revents) override {
    if (in_->empty()) {
      *revents = POLLERR;
      return 1;
    }
    const uint8_t b = in_->Byte();
    *revents = static_cast<short>(b & (POLLIN | POLLERR | POLLHUP | POLLNVAL));
    return b & 0x80 ? 0 : 1;
  }

 private:
  // An empty input fails every call; otherwise about one call in eight fails.
  bool Fails() { return in_->empty() || (in_->Byte() & 7) == 0; }

  Input* in_;
  std::map<void*, size_t> maps_;
};

volatile uint8_t g_sink;

void Touch(const uint8_t* p, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  g_sink = sum;
}

DWORD Request(v4l2::Camera& cam, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
              DWORD* returned) {
  *returned = 0;
  return cam.IoControl(code, in, in_size, out, out_size, returned);
}

void Drive(v4l2::Camera& cam, Input& in) {
  DWORD returned = 0;
  for (uint16_t frame = 1; frame <= 16; ++frame) {
    wire::FormatRequest r{8, wire::Selector(static_cast<uint16_t>(1 + (in.Byte() & 1)), frame)};
    wire::FrameFormat record{};
    Request(cam, wire::kVideoFormat, &r, sizeof r, &record, sizeof record, &returned);
  }
  DWORD size = 0;
  if (Request(cam, wire::kFeatureList, nullptr, 0, nullptr, 0, &size) == 0 && size < 65536) {
    std::vector<uint8_t> list(size);
    Request(cam, wire::kFeatureList, nullptr, 0, list.data(), size, &returned);
  }
  for (int i = 0; i < 4; ++i) {
    wire::FeatureSetRequest set{12, in.Byte() % 40u, static_cast<int32_t>(in.U32())};
    Request(cam, wire::kSetFeature, &set, sizeof set, nullptr, 0, &returned);
    int32_t value = 0;
    Request(cam, wire::kGetFeature, &set.dwFeature, 4, &value, 4, &returned);
  }
  uint32_t one = 1;
  wire::FrameFormat stills[15];
  Request(cam, wire::kStillFormats, &one, 4, stills, sizeof stills, &returned);

  wire::StreamStartRequest start{
      28, 0, wire::Selector(1, static_cast<uint16_t>(1 + in.Byte() % 3)), in.U32(), 5, 512, 0};
  if (Request(cam, wire::kStartStream, &start, sizeof start, nullptr, 0, &returned) == 0) {
    wire::FrameReply reply{16, 0, 0, 0};
    uint32_t held = 0;
    for (int i = 0; i < 8; ++i) {
      // Now and then a hand-back that is not the buffer lent.
      const uint32_t back = (in.Byte() & 15) == 0 ? held + 1 : held;
      wire::FrameRequest next{16, i == 0 ? 8u : 10u, 5, back};
      if (Request(cam, wire::kNextFrame, &next, sizeof next, &reply, sizeof reply, &returned) != 0) continue;
      held = reply.dwBuffer;
      Touch(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(reply.dwBuffer)), reply.dwLength);
      if (in.Byte() % 4 == 0) {  // a still while streaming
        wire::FormatRequest still{8, wire::Selector(1, static_cast<uint16_t>(1 + in.Byte() % 3))};
        DWORD still_size = 0;
        if (Request(cam, wire::kStillImage, &still, sizeof still, nullptr, 0, &still_size) == 0 &&
            still_size < (1u << 21)) {
          std::vector<uint8_t> bytes(still_size);
          Request(cam, wire::kStillImage, &still, sizeof still, bytes.data(), still_size, &returned);
        }
      }
    }
    Request(cam, wire::kStopStream, nullptr, 0, nullptr, 0, &returned);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  auto device = std::make_shared<FuzzedDevice>(&in);
  {
    v4l2::Camera cam(device, (in.Byte() & 1) ? "/dev/video0" : "", nullptr);
    if (cam.Open() == 0) {
      Drive(cam, in);
      cam.Close();
    }
  }
  return 0;
}
