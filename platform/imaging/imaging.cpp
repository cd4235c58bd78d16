// The imaging library: its GUIDs, the factory, and the decoder list it reports
// (OCULARO_DECODERS). The JPEG decoder (jpeg_decoder.cpp) and the bitmaps (bitmap.cpp) are
// what the factory makes.
#include "platform/imaging.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/imaging/bitmap.h"
#include "platform/imaging/com_object.h"
#include "platform/imaging/decoders.h"
#include "platform/imaging/jpeg_decoder.h"
#include "platform/imaging/stream_bytes.h"

// Identifies the imaging classes and interfaces and supplies the factory through which callers
// list decoders, open a stream as a JPEG or make a bitmap. RegisterImagingLibrary hands
// RegisterComClass a function that makes a factory on request. The decoder list comes from the
// environment variable, read again on each call: DecoderNames splits it and FindKnown matches each
// name against kKnownFormats. The list reports whatever names are set, but decoding succeeds only
// for JPEG data, and only while JPEG is among those names. CodecBlock packs the reported list into
// a single allocation that passes to the caller.
const CLSID CLSID_ImagingFactory = {
    0x327ABDA8, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const IID IID_IImagingFactory = {
    0x327ABDA7, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const IID IID_IImage = {0x327ABDA9, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const IID IID_IBitmapImage = {0x327ABDAA, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const IID IID_IImageDecoder = {0x327ABDAB, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const IID IID_IImageSink = {0x327ABDAE, 0x072B, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID ImageFormatJPEG = {0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
const GUID DecoderAbortFlag = {0x0C5A9D3E, 0x5E1B, 0x4C2F, {0x8E, 0x57, 0x6F, 0x63, 0x61, 0x72, 0x6F, 0x31}};
const IID IID_IImageDecodeReport = {
    0x0C5A9D40, 0x5E1B, 0x4C2F, {0x8E, 0x57, 0x6F, 0x63, 0x61, 0x72, 0x6F, 0x31}};

// Both limits are inclusive, and the side is tested first, so a picture that breaks both reports
// ImageLimitSide. The product is taken in 64 bits because in 32 bits 65536 x 65536 would wrap to 0
// and pass. A zero width or height counts as within the limits.
DWORD ImageSizeLimit(UINT width, UINT height) {
  if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) return ImageLimitSide;
  if (uint64_t{width} * height > IMAGE_MAX_PIXELS) return ImageLimitPixels;
  return ImageLimitNone;
}

namespace {

// Biggest stream a decoder takes in.
constexpr uint64_t kMaxStreamBytes = uint64_t{256} << 20;
// An HRESULT for data no installed decoder takes.
constexpr HRESULT kNoDecoder = E_FAIL;

// ---- the decoder list -----------------------------------------------------------

struct KnownFormat {
  const char* name;  // as OCULARO_DECODERS names it, any case
  const char16_t* description;
  GUID format;
  CLSID codec;
  const char16_t* codec_name;
  const char16_t* extensions;
  const char16_t* mime;
  // Shorter signatures leave the rest zero, so signature_size, not a zero byte, says where one
  // ends; the ICO signature itself starts with zeros.
  BYTE signature[4];
  DWORD signature_size;
};

// Puts n into the low byte of the first field, which is zero in the base value: 0xAE gives
// 0xB96B3CAE, the same GUID as ImageFormatJPEG. n must stay below 0x100 or it would disturb the
// fixed digits.
#define OCULARO_FORMAT_GUID(n)                                                            \
  {                                                                                       \
    0xB96B3C00u | (n), 0x0728, 0x11D3, { 0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E } \
  }
#define OCULARO_CODEC_GUID(n)                                                             \
  {                                                                                       \
    0x557CF400u | (n), 0x1A04, 0x11D3, { 0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E } \
  }

// JPEG has to stay the first entry: JpegDecoderInstalled recognises it by the address of element
// 0. The order is also the one in which DecoderSettingForms names the formats.
const KnownFormat kKnownFormats[] = {
    {"JPEG",
     u"JPEG",
     OCULARO_FORMAT_GUID(0xAE),
     OCULARO_CODEC_GUID(0x01),
     u"Built-in JPEG Codec",
     u"*.JPG;*.JPEG;*.JPE;*.JFIF",
     u"image/jpeg",
     {0xFF, 0xD8},
     2},
    {"BMP",
     u"BMP",
     OCULARO_FORMAT_GUID(0xAB),
     OCULARO_CODEC_GUID(0x00),
     u"Built-in BMP Codec",
     u"*.BMP;*.DIB;*.RLE",
     u"image/bmp",
     {0x42, 0x4D},
     2},
    {"GIF",
     u"GIF",
     OCULARO_FORMAT_GUID(0xB0),
     OCULARO_CODEC_GUID(0x02),
     u"Built-in GIF Codec",
     u"*.GIF",
     u"image/gif",
     {0x47, 0x49, 0x46, 0x38},
     4},
    {"PNG",
     u"PNG",
     OCULARO_FORMAT_GUID(0xAF),
     OCULARO_CODEC_GUID(0x06),
     u"Built-in PNG Codec",
     u"*.PNG",
     u"image/png",
     {0x89, 0x50, 0x4E, 0x47},
     4},
    {"TIFF",
     u"TIFF",
     OCULARO_FORMAT_GUID(0xB1),
     OCULARO_CODEC_GUID(0x05),
     u"Built-in TIFF Codec",
     u"*.TIF;*.TIFF",
     u"image/tiff",
     {0x49, 0x49, 0x2A, 0x00},
     4},
    {"ICO",
     u"ICO",
     OCULARO_FORMAT_GUID(0xB5),
     OCULARO_CODEC_GUID(0x07),
     u"Built-in ICO Codec",
     u"*.ICO",
     u"image/x-icon",
     {0x00, 0x00, 0x01, 0x00},
     4},
};

constexpr DWORD kCodecFlagDecoder = 0x00000002u;
constexpr DWORD kCodecFlagSupportBitmap = 0x00000004u;
constexpr DWORD kCodecFlagBuiltin = 0x00010000u;

// The names in a decoder setting: items separated by commas; blanks around them and empty
// items are left out.
std::vector<QByteArray> SplitNames(const char* setting) {
  std::vector<QByteArray> names;
  // Splitting an empty setting gives one empty item, which the test below drops, so "" yields no
  // names. "JPEG, ,png" yields "JPEG" and "png"; case and duplicates are kept.
  for (const QByteArray& item : QByteArray(setting).split(',')) {
    QByteArray name = item.trimmed();
    if (!name.isEmpty()) names.push_back(name);
  }
  return names;
}

// The names in OCULARO_DECODERS: unset means "JPEG"; empty means none.
std::vector<QByteArray> DecoderNames() {
  const char* setting = std::getenv("OCULARO_DECODERS");
  if (setting == nullptr) return {QByteArray("JPEG")};
  return SplitNames(setting);
}

// The result points into the constant table, so it stays valid and two lookups of the same format
// give the same address, whatever the case of the name.
const KnownFormat* FindKnown(const QByteArray& name) {
  for (const KnownFormat& known : kKnownFormats)
    if (name.compare(known.name, Qt::CaseInsensitive) == 0) return &known;
  return nullptr;
}

}  // namespace

const char* platform::DecoderSettingForms() {
  // Built on the first call and unchanged afterwards, so the returned pointer stays good and
  // callers must not free it.
  static const std::string forms = [] {
    std::string text = "a comma list of";
    const size_t count = std::size(kKnownFormats);
    for (size_t i = 0; i < count; ++i) {
      // A blank goes before the first name, " or " before the last and a comma between the others:
      // "JPEG, BMP, GIF, PNG, TIFF or ICO".
      text += i == 0 ? " " : i + 1 < count ? ", " : " or ";
      text += kKnownFormats[i].name;
    }
    return text + " (any case); empty: none; unset: JPEG";
  }();
  return forms.c_str();
}

// Accepts an unset (null) or empty setting and stops at the first unknown name: "jpeg,webp" is
// refused because of "webp". error may be null and is written only on refusal.
bool platform::CheckDecoderSetting(const char* value, std::string* error) {
  if (value == nullptr) return true;
  for (const QByteArray& name : SplitNames(value)) {
    if (FindKnown(name) == nullptr) {
      if (error != nullptr) {
        *error = RefusedSettingLine("OCULARO_DECODERS", value,
                                    "unknown decoder \"" + name.toStdString() + "\"", DecoderSettingForms());
      }
      return false;
    }
  }
  return true;
}

namespace {

// Asked once a frame: the usual case, the setting unset, is answered without parsing anything.
bool JpegDecoderInstalled() {
  if (std::getenv("OCULARO_DECODERS") == nullptr) return true;  // unset: JPEG alone (DecoderNames)
  // JPEG may stand anywhere in the list: "BMP,jpeg" counts as installed, while an empty setting
  // gives no names and so false.
  for (const QByteArray& name : DecoderNames())
    if (FindKnown(name) == &kKnownFormats[0]) return true;
  return false;
}

// Lays out the records, then their strings and signature bytes, in one block.
class CodecBlock {
 public:
  // Use goes in two passes: count every string and byte run, call Allocate once, then put the same
  // items. The Put methods do not check for room, so whatever is put must have been counted.
  explicit CodecBlock(size_t records) : records_(records) {}
  // The extra unit is for the terminating zero, which PutString copies too.
  void CountString(const std::u16string& s) { string_units_ += s.size() + 1; }
  void CountBytes(size_t n) { byte_count_ += n; }
  // Records come first, then UTF-16 text, then plain bytes, so alignment needs only fall along the
  // block and no padding has to be counted. The class has no destructor that frees the block:
  // whoever receives the records owns it, and one CoTaskMemFree releases records and text
  // together.
  bool Allocate() {
    const size_t bytes = records_ * sizeof(ImageCodecInfo) + string_units_ * sizeof(char16_t) + byte_count_;
    block_ = static_cast<uint8_t*>(CoTaskMemAlloc(bytes));
    if (block_ == nullptr) return false;
    // Records of unknown names rely on this: their class, format and signature fields are never
    // assigned and stay zero.
    std::memset(block_, 0, bytes);
    strings_ = reinterpret_cast<char16_t*>(block_ + records_ * sizeof(ImageCodecInfo));
    bytes_ = reinterpret_cast<uint8_t*>(strings_ + string_units_);
    return true;
  }
  ImageCodecInfo* Records() { return reinterpret_cast<ImageCodecInfo*>(block_); }
  const WCHAR* PutString(const std::u16string& s) {
    char16_t* at = strings_;
    std::memcpy(at, s.c_str(), (s.size() + 1) * sizeof(char16_t));
    strings_ += s.size() + 1;
    return at;
  }
  const BYTE* PutBytes(const BYTE* data, size_t n) {
    uint8_t* at = bytes_;
    std::memcpy(at, data, n);
    bytes_ += n;
    return at;
  }

 private:
  size_t records_;
  size_t string_units_ = 0;
  size_t byte_count_ = 0;
  uint8_t* block_ = nullptr;
  char16_t* strings_ = nullptr;
  uint8_t* bytes_ = nullptr;
};

// Texts are built in the counting pass and kept for the writing pass, so both see the same
// lengths.
struct CodecText {
  std::u16string codec_name, description, extensions, mime;
};

// ---- the factory ----------------------------------------------------------------

// Everything from the stream's position to its end.
HRESULT ReadToEnd(IStream* stream, platform::ImageBytes* data) {
  ULONGLONG size = 0, position = 0;
  // Seeking by 0 from the current place reports the position without moving it. If either call
  // fails, or nothing lies ahead, the loop below does all the reading.
  if (SUCCEEDED(stream->GetSize(&size)) && SUCCEEDED(stream->Seek(0, STREAM_SEEK_CUR, &position)) &&
      size > position) {
    if (size - position > kMaxStreamBytes) return E_OUTOFMEMORY;
    data->resize(static_cast<size_t>(size - position));
    ULONG read = 0;
    HRESULT hr = stream->Read(data->data(), static_cast<ULONG>(data->size()), &read);
    if (FAILED(hr)) return hr;
    // A read may deliver less than asked for; the buffer is cut to what came and the loop fetches
    // any remainder.
    data->resize(read);
  }
  for (;;) {  // a stream that does not know its size, or has grown
    uint8_t chunk[4096];
    ULONG read = 0;
    HRESULT hr = stream->Read(chunk, sizeof chunk, &read);
    if (FAILED(hr)) return hr;
    if (read == 0) return S_OK;
    // Tested before the append, so the buffer never passes the limit even for a stream that does
    // not end.
    if (data->size() + read > kMaxStreamBytes) return E_OUTOFMEMORY;
    data->insert(data->end(), chunk, chunk + read);
  }
}

// The JPEG decoder takes data that starts with SOI and another marker.
bool StartsAsJpeg(const uint8_t* data, size_t size) {
  // The size test comes first so that short or empty data is not read. The fourth byte, the
  // marker's code, is required but not examined: FF D8 FF E0 passes.
  return size >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

class ImagingFactory final
    : public platform::ComObject<platform::ComInterface<IImagingFactory, IID_IImagingFactory>> {
 public:
  HRESULT GetInstalledDecoders(UINT* count, ImageCodecInfo** decoders) override {
    if (count == nullptr || decoders == nullptr) return E_POINTER;
    *count = 0;
    *decoders = nullptr;
    const std::vector<QByteArray> names = DecoderNames();
    // No decoders is a success, with a count of 0 and a null list.
    if (names.empty()) return S_OK;

    std::vector<CodecText> texts(names.size());
    CodecBlock block(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const KnownFormat* known = FindKnown(names[i]);
      CodecText& t = texts[i];
      if (known != nullptr) {
        t = {known->codec_name, known->description, known->extensions, known->mime};
        // Twice the size, since the pattern and its mask are stored separately.
        block.CountBytes(2 * known->signature_size);
      } else {
        // A name outside the table is still reported, with text made from it: "Foo" becomes "Foo
        // Codec", with empty extensions and MIME type.
        const std::u16string name = QString::fromUtf8(names[i]).toStdU16String();
        t = {name + u" Codec", name, std::u16string(), std::u16string()};
      }
      block.CountString(t.codec_name);
      block.CountString(t.description);
      block.CountString(t.extensions);
      block.CountString(t.mime);
    }
    if (!block.Allocate()) return E_OUTOFMEMORY;

    ImageCodecInfo* records = block.Records();
    // Must put exactly what the loop above counted, so a string added to one loop needs adding to
    // the other.
    for (size_t i = 0; i < names.size(); ++i) {
      const KnownFormat* known = FindKnown(names[i]);
      ImageCodecInfo& r = records[i];
      r.CodecName = block.PutString(texts[i].codec_name);
      r.DllName = nullptr;
      r.FormatDescription = block.PutString(texts[i].description);
      r.FilenameExtension = block.PutString(texts[i].extensions);
      r.MimeType = block.PutString(texts[i].mime);
      r.Flags = kCodecFlagDecoder | kCodecFlagSupportBitmap;
      r.Version = 1;
      if (known != nullptr) {
        // All bits set, so every bit of the signature counts; only signature_size bytes of it are
        // copied.
        static const BYTE kMask[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        r.Clsid = known->codec;
        r.FormatID = known->format;
        r.Flags |= kCodecFlagBuiltin;
        r.SigCount = 1;
        r.SigSize = known->signature_size;
        r.SigPattern = block.PutBytes(known->signature, known->signature_size);
        r.SigMask = block.PutBytes(kMask, known->signature_size);
      }
    }
    *count = static_cast<UINT>(names.size());
    *decoders = records;
    return S_OK;
  }

  HRESULT CreateImageDecoder(IStream* stream, DecoderInitFlag /*flags*/, IImageDecoder** decoder) override {
    if (stream == nullptr || decoder == nullptr) return E_POINTER;
    *decoder = nullptr;
    if (!JpegDecoderInstalled()) return kNoDecoder;

    // A platform memory stream lends its bytes: the decoder reads them where they lie.
    IStreamBytes* lender = nullptr;
    if (SUCCEEDED(stream->QueryInterface(IID_IStreamBytes, reinterpret_cast<void**>(&lender)))) {
      const uint8_t* bytes = nullptr;
      ULONGLONG size = 0;
      HRESULT hr = lender->LendBytes(&bytes, &size);
      // The lender reference can go at once, because the decoder made below takes its own
      // reference on the stream and that keeps the lent bytes usable.
      lender->Release();
      // A stream that has the interface but fails to lend falls through to the copying path.
      if (SUCCEEDED(hr)) {
        if (size > kMaxStreamBytes) return E_OUTOFMEMORY;
        if (!StartsAsJpeg(bytes, static_cast<size_t>(size))) return kNoDecoder;
        return platform::CreateJpegDecoderOver(stream, bytes, static_cast<size_t>(size), decoder);
      }
    }
    // Any other stream: everything from its position to its end, copied.
    platform::ImageBytes data;
    HRESULT hr = ReadToEnd(stream, &data);
    if (FAILED(hr)) return hr;
    if (!StartsAsJpeg(data.data(), data.size())) return kNoDecoder;
    // The copy is moved into the decoder, which then needs nothing more from the stream.
    return platform::CreateJpegDecoder(std::move(data), decoder);
  }

  HRESULT CreateNewBitmap(UINT width, UINT height, PixelFormat format, IBitmapImage** bitmap) override {
    if (bitmap == nullptr) return E_POINTER;
    *bitmap = nullptr;
    return platform::CreateBitmap(width, height, format, bitmap);
  }

 private:
  ~ImagingFactory() override = default;
};

}  // namespace

namespace platform {

void RegisterImagingLibrary() {
  RegisterComClass(CLSID_ImagingFactory, [](REFIID iid, void** object) -> HRESULT {
    ImagingFactory* factory = new (std::nothrow) ImagingFactory;
    if (factory == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(iid, object);
    // Gives up the creation reference. After a successful query the caller's reference keeps the
    // factory alive; after a failed one this destroys it.
    factory->Release();
    return hr;
  });
}

}  // namespace platform
