// The PNG decoder on Windows: the system's imaging component (WIC).
#include <wincodec.h>
#include <windows.h>

#include <string>

#include <fmt/format.h>

#include "framework/image.h"
#include "platform/win32/com_ref.h"
#include "platform/win32/errors.h"

namespace framework {

namespace {

using platform::win32::ComRef;

// Far beyond any icon; keeps a broken header from asking for gigabytes.
constexpr UINT kMaxSidePixels = 16384;

// COM for the length of one decode. A thread that already has COM, in either
// model, keeps it as it is.
class ComForThisThread {
 public:
  ComForThisThread() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComForThisThread() {
    if (SUCCEEDED(result_)) CoUninitialize();  // S_OK and S_FALSE each count one use
  }
  ComForThisThread(const ComForThisThread&) = delete;
  ComForThisThread& operator=(const ComForThisThread&) = delete;

  bool ready() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

common::Error failed(const char* step, HRESULT code) {
  return common::error(fmt::format("invalid PNG: {}: {}", step, platform::win32::windows_error_text(code)));
}

}  // namespace

common::Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
  if (png.empty()) return common::error("invalid PNG: no data");
  ComForThisThread com;
  if (!com.ready()) return failed("starting COM", com.result());

  ComRef<IWICImagingFactory> factory;
  HRESULT code = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory.ptr));
  if (FAILED(code)) return failed("creating the imaging factory", code);
  ComRef<IWICStream> stream;
  code = factory.ptr->CreateStream(&stream.ptr);
  if (SUCCEEDED(code)) {
    // WIC only reads through this pointer.
    code = stream.ptr->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
  }
  if (FAILED(code)) return failed("reading the data", code);
  // The PNG decoder itself: other formats WIC knows are not accepted.
  ComRef<IWICBitmapDecoder> decoder;
  code = factory.ptr->CreateDecoder(GUID_ContainerFormatPng, nullptr, &decoder.ptr);
  if (SUCCEEDED(code)) code = decoder.ptr->Initialize(stream.ptr, WICDecodeMetadataCacheOnDemand);
  if (FAILED(code)) return failed("decoding the header", code);
  ComRef<IWICBitmapFrameDecode> frame;
  code = decoder.ptr->GetFrame(0, &frame.ptr);
  if (FAILED(code)) return failed("decoding the picture", code);
  ComRef<IWICFormatConverter> converter;
  code = factory.ptr->CreateFormatConverter(&converter.ptr);
  if (SUCCEEDED(code)) {
    code = converter.ptr->Initialize(frame.ptr, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom);
  }
  if (FAILED(code)) return failed("converting to RGBA", code);

  UINT width = 0;
  UINT height = 0;
  code = converter.ptr->GetSize(&width, &height);
  if (FAILED(code)) return failed("reading the size", code);
  if (width == 0 || height == 0 || width > kMaxSidePixels || height > kMaxSidePixels) {
    return common::error("invalid PNG: unsupported size");
  }
  RgbaImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.resize(std::size_t{width} * height * 4);
  code = converter.ptr->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.pixels.size()), image.pixels.data());
  if (FAILED(code)) return failed("decoding the pixels", code);
  return image;
}

}  // namespace framework
