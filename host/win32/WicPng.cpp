/*
 * Encodes 32-bit pixels as a PNG file through the Windows Imaging Component. WritePng wraps the
 * pixels in a bitmap, opens a stream on the file, ties a PNG encoder to it and sends the bitmap
 * through a single frame. A failing step ends the work and puts its name and the system's text for
 * the HRESULT into the error. Com and ComScope give back on every return what was taken until
 * then.
 */
#include "host/win32/WicPng.h"

#include <windows.h>
// After <windows.h>.
#include <wincodec.h>

#include <cstdio>

namespace winhost {
namespace {

// Owns one reference of a COM interface.
template <class T>
class Com {
  public:
    Com() = default;
    // A copy would release the same reference twice.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_) p_->Release();
    }
    // Meant for out-parameters while p_ is still null; a pointer written over another would lose
    // that one's reference.
    T** operator&() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

  private:
    T* p_ = nullptr;
};

// COM for the calling thread for as long as it lives; a thread that has COM in another mode
// already keeps it.
class ComScope {
  public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        // S_FALSE (COM was already set up in this mode) counts as success too and needs its own
        // CoUninitialize; a failed call must have none.
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    HRESULT hr_;
};

std::string Reason(HRESULT hr) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(hr), 0, text, sizeof text, nullptr);
    std::string reason(text, n);
    // System messages end in a full stop and a line break. "Access is denied." with 0x80070005
    // becomes "Access is denied (0x80070005)".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return reason.empty() ? std::string("error ") + code : reason + " (" + code + ")";
}

std::wstring Wide(const std::string& text) {
    // Length -1 includes the terminator: "a.png" gives 6. The result therefore carries a NUL of
    // its own and is meant to be read through c_str().
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
    return out;
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const uint32_t* pixels,
              std::string& error) {
    // Declared first and so destroyed last: the interfaces below are released while COM is still
    // up.
    ComScope com;
    HRESULT hr = S_OK;
    // Captures hr by reference, so the message shows the value at the time of the call.
    auto failed = [&](const char* step) {
        error = "cannot write the plot " + path + ": " + step + ": " + Reason(hr);
        return false;
    };
    Com<IWICImagingFactory> factory;
    hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return failed("no imaging component");
    Com<IWICBitmap> bitmap;
    const UINT stride = UINT(width) * 4;
    hr = factory->CreateBitmapFromMemory(
        UINT(width), UINT(height), GUID_WICPixelFormat32bppBGR, stride, stride * UINT(height),
        reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels)), &bitmap);
    if (FAILED(hr)) return failed("the image");
    Com<IWICStream> stream;
    hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(Wide(path).c_str(), GENERIC_WRITE);
    if (FAILED(hr)) return failed("the file");
    Com<IWICBitmapEncoder> encoder;
    hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
    if (FAILED(hr)) return failed("the PNG encoder");
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    hr = encoder->CreateNewFrame(&frame, &options);
    if (SUCCEEDED(hr)) hr = frame->Initialize(options.get());
    if (SUCCEEDED(hr)) hr = frame->SetSize(UINT(width), UINT(height));
    // 24-bit RGB in the file; the encoder converts from the bitmap's layout.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr)) hr = frame->WriteSource(bitmap.get(), nullptr);
    // The frame is committed before the encoder, which then completes the file.
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    if (FAILED(hr)) return failed("encoding");
    return true;
}

}  // namespace winhost
