// The process-wide imaging factory: creating it, the decoder check, releasing it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/imaging_factory.h"
#include "platform/com.h"
#include "platform/imaging.h"
#include "platform/imaging/com_object.h"

namespace {

// Checks how InitImaging creates, vets and replaces the global factory and how ReleaseImaging lets
// it go. Most tests register a class under CLSID_ImagingFactory whose objects list decoders of the
// test's choosing; the last one uses the real library and narrows its list through an environment
// variable. Each ListFactory adds to both counters when made, and only the live one goes down
// again, so live shows leaks and made shows whether a new object was created.
std::atomic<int> g_live_factories{0};
std::atomic<int> g_made_factories{0};

// A factory whose decoder list the test chooses.
struct ListScript {
  std::vector<std::u16string> descriptions;
  HRESULT result = S_OK;  // what GetInstalledDecoders answers
};

class ListFactory final
    : public platform::ComObject<platform::ComInterface<IImagingFactory, IID_IImagingFactory>> {
 public:
  explicit ListFactory(const ListScript& script) : script_(script) {
    ++g_live_factories;
    ++g_made_factories;
  }
  HRESULT GetInstalledDecoders(UINT* count, ImageCodecInfo** decoders) override {
    *count = 0;
    *decoders = nullptr;
    // Only a failure leaves the list empty. S_FALSE counts as success here, so the list is filled
    // in and returned along with it.
    if (FAILED(script_.result)) return script_.result;
    // One task-allocator block: the records, then the strings.
    size_t bytes = script_.descriptions.size() * sizeof(ImageCodecInfo);
    // The + 1 is for the terminating zero: "JPEG" takes 5 * 2 = 10 bytes after its record.
    for (const std::u16string& d : script_.descriptions) bytes += (d.size() + 1) * sizeof(char16_t);
    // One block means the caller frees records and strings with a single call. An empty list still
    // asks for one byte.
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes == 0 ? 1 : bytes));
    ImageCodecInfo* records = reinterpret_cast<ImageCodecInfo*>(block);
    // The strings start right behind the last record and follow each other closely, so the size
    // computed above is used up exactly.
    char16_t* text =
        reinterpret_cast<char16_t*>(block + script_.descriptions.size() * sizeof(ImageCodecInfo));
    for (size_t i = 0; i < script_.descriptions.size(); ++i) {
      memset(&records[i], 0, sizeof records[i]);
      memcpy(text, script_.descriptions[i].c_str(), (script_.descriptions[i].size() + 1) * sizeof(char16_t));
      records[i].FormatDescription = text;
      text += script_.descriptions[i].size() + 1;
    }
    *count = static_cast<UINT>(script_.descriptions.size());
    *decoders = records;
    return script_.result;
  }
  HRESULT CreateImageDecoder(IStream*, DecoderInitFlag, IImageDecoder** decoder) override {
    *decoder = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CreateNewBitmap(UINT, UINT, PixelFormat, IBitmapImage** bitmap) override {
    *bitmap = nullptr;
    return E_NOTIMPL;
  }

 private:
  // Private, so that a factory can end only through its last Release.
  ~ListFactory() { --g_live_factories; }
  ListScript script_;
};

class ImagingFactoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The held factory must go before the live count is read.
    ReleaseImaging();
    EXPECT_EQ(g_live_factories.load(), 0);
    platform::RegisterImagingLibrary();  // the real library again for the tests after this one
  }
  static void Install(const ListScript& script) {
    // script is captured by value, because InitImaging creates the factory after Install has
    // returned and its argument is gone.
    platform::RegisterComClass(CLSID_ImagingFactory, [script](REFIID iid, void** object) -> HRESULT {
      ListFactory* factory = new ListFactory(script);
      HRESULT hr = factory->QueryInterface(iid, object);
      // Gives back the reference from new. QueryInterface has added one for the caller, or, if it
      // failed, this destroys the factory.
      factory->Release();
      return hr;
    });
  }
};

struct Case {
  const char* what;
  std::vector<std::u16string> descriptions;
  HRESULT listing;
  const char16_t* name;
  HRESULT expected;
  bool held;  // the factory is still held afterwards
};

TEST_F(ImagingFactoryTest, DecoderCheck) {
  // The name is compared with the start of each description, ignoring case, so "JPE" is too short
  // to match. Only a listing of exactly S_OK can cost the factory its place: the S_FALSE case has
  // no JPEG and still keeps it.
  const Case cases[] = {
      {"exact name", {u"JPEG"}, S_OK, u"JPEG", S_OK, true},
      {"any case", {u"jpeg"}, S_OK, u"JPEG", S_OK, true},
      {"description that begins with the name", {u"JpEg File Interchange Format"}, S_OK, u"JPEG", S_OK, true},
      {"match after others", {u"BMP", u"GIF", u"JPEG"}, S_OK, u"JPEG", S_OK, true},
      {"no match", {u"BMP", u"GIF"}, S_OK, u"JPEG", ERROR_NOT_SUPPORTED, false},
      {"description shorter than the name", {u"JPE"}, S_OK, u"JPEG", ERROR_NOT_SUPPORTED, false},
      {"no decoders at all", {}, S_OK, u"JPEG", ERROR_NOT_SUPPORTED, false},
      {"no name: no check", {}, S_OK, nullptr, S_OK, true},
      {"empty name: no check", {u"BMP"}, S_OK, u"", S_OK, true},
      {"listing fails: its status, factory kept", {u"JPEG"}, E_FAIL, u"JPEG", E_FAIL, true},
      {"listing not exactly S_OK: no verdict", {u"BMP"}, S_FALSE, u"JPEG", S_FALSE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install({c.descriptions, c.listing});
    // ERROR_NOT_SUPPORTED is a positive number that FAILED() does not catch, so the pointer check
    // below matters as much as the status.
    EXPECT_EQ(InitImaging(c.name), c.expected);
    EXPECT_EQ(g_pImagingFactory != nullptr, c.held);
    EXPECT_EQ(g_live_factories.load(), c.held ? 1 : 0);
    EXPECT_EQ(ReleaseImaging(), 0);
    EXPECT_EQ(g_pImagingFactory, nullptr);
    EXPECT_EQ(g_live_factories.load(), 0);
  }
}

TEST_F(ImagingFactoryTest, AFactoryStillHeldIsReplaced) {
  Install({{u"JPEG"}, S_OK});
  ASSERT_EQ(InitImaging(u"JPEG"), S_OK);
  // The counter runs on through all the tests, so only the difference means anything.
  const int made = g_made_factories.load();
  ASSERT_EQ(InitImaging(nullptr), S_OK);
  EXPECT_NE(g_pImagingFactory, nullptr);
  EXPECT_EQ(g_made_factories.load(), made + 1) << "a fresh one";
  EXPECT_EQ(g_live_factories.load(), 1) << "the first one was released";
}

TEST_F(ImagingFactoryTest, NoImagingLibraryGivesTheCreationFailure) {
  Install({{u"JPEG"}, S_OK});
  ASSERT_EQ(InitImaging(u"JPEG"), S_OK);
  platform::UnregisterComClass(CLSID_ImagingFactory);
  EXPECT_EQ(InitImaging(u"JPEG"), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(g_pImagingFactory, nullptr);
  // InitImaging lets the old factory go even when it cannot make a new one.
  EXPECT_EQ(g_live_factories.load(), 0);  // the one held before went
}

TEST_F(ImagingFactoryTest, ReleaseWithNothingHeld) {
  EXPECT_EQ(ReleaseImaging(), 0);
  EXPECT_EQ(ReleaseImaging(), 0);
  EXPECT_EQ(g_pImagingFactory, nullptr);
}

TEST_F(ImagingFactoryTest, RealLibraryHasAJpegDecoder) {
  platform::RegisterImagingLibrary();
  unsetenv("OCULARO_DECODERS");
  EXPECT_EQ(InitImaging(u"JPEG"), S_OK);
  EXPECT_NE(g_pImagingFactory, nullptr);
  EXPECT_EQ(InitImaging(u"jpeg"), S_OK);

  // Set between two calls in one process, so the list must follow the variable's current value and
  // not one remembered from the first call.
  setenv("OCULARO_DECODERS", "BMP,GIF", 1);
  EXPECT_EQ(InitImaging(u"JPEG"), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(g_pImagingFactory, nullptr);
  setenv("OCULARO_DECODERS", "", 1);
  EXPECT_EQ(InitImaging(u"JPEG"), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(InitImaging(nullptr), S_OK);
  EXPECT_NE(g_pImagingFactory, nullptr);
  // The environment belongs to the process and would otherwise narrow the decoders for later
  // tests.
  unsetenv("OCULARO_DECODERS");
}

}  // namespace
