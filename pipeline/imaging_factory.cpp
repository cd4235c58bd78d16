/*
 * Creates the COM imaging factory, checks the installed decoders by description and releases the
 * factory again. The one global pointer is both result and state: InitImaging drops an old
 * reference before it creates the next, and every release also clears the pointer, so
 * ReleaseImaging may be called repeatedly.
 */
#include "pipeline/imaging_factory.h"

#include "platform/com.h"
#include "platform/crt.h"

IImagingFactory* g_pImagingFactory = nullptr;

HRESULT InitImaging(LPCWSTR format_name) {
  int n = format_name != nullptr ? lstrlenW(format_name) : 0;

  // A thread already initialised in this mode yields S_FALSE, which passes; one in another
  // apartment model fails here.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;

  if (g_pImagingFactory != nullptr) {
    g_pImagingFactory->Release();
    g_pImagingFactory = nullptr;
  }
  HRESULT hr = CoCreateInstance(CLSID_ImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IImagingFactory,
                                reinterpret_cast<void**>(&g_pImagingFactory));
  if (FAILED(hr)) {
    g_pImagingFactory = nullptr;
    return hr;
  }

  UINT count = 0;
  ImageCodecInfo* decoders = nullptr;
  BOOL found = FALSE;
  hr = g_pImagingFactory->GetInstalledDecoders(&count, &decoders);
  if (SUCCEEDED(hr)) {
    // Every record is looked at; the name only has to begin the description.
    for (UINT i = 0; decoders != nullptr && i < count; ++i) {
      const WCHAR* description = decoders[i].FormatDescription;
      if (n > 0 && description != nullptr &&
          _wcsnicmp(description, format_name, static_cast<size_t>(n)) == 0) {
        found = TRUE;
      }
    }
    CoTaskMemFree(decoders);
  }

  // After a failed listing this test is skipped: the factory stays held and that status is
  // returned.
  if (hr == S_OK && n > 0 && !found) {
    g_pImagingFactory->Release();
    g_pImagingFactory = nullptr;
    return ERROR_NOT_SUPPORTED;
  }
  return hr;
}

LONG ReleaseImaging() {
  if (g_pImagingFactory != nullptr) {
    g_pImagingFactory->Release();
    g_pImagingFactory = nullptr;
  }
  return 0;
}
