/*
 * Two independent readings of one file. ReadPng has WIC decode the first frame and hands back
 * plain pixels for colour comparisons, while ReadPngChunks walks the raw bytes and checks the
 * structure with Crc32, the routine WritePng also uses. Neither throws on a bad file: failure
 * shows in the returned fields, which keep their defaults.
 */
#pragma once
// Reads a PNG file back with the Windows Imaging Component's decoder, and checks the file's
// chunks by hand: what a viewer on Windows would show, and that the file is well formed.
#include <windows.h>
// After <windows.h>.
#include <wincodec.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/Png.h"

namespace testsupport {

struct Picture {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;  // 0x00RRGGBB, rows top first
    // No bounds check: x and y must lie inside the picture, so an empty one has no valid position.
    uint32_t At(int x, int y) const { return Pixels[size_t(y) * size_t(Width) + size_t(x)]; }
};

struct PngChunks {
    // CrcsMatch starts true and stays so when no chunk is read, so it means something only
    // together with Signature and Ends.
    bool Signature = false, CrcsMatch = true, Ends = false;
    uint32_t Width = 0, Height = 0;
    int BitDepth = 0, ColourType = -1;
};

// The signature, IHDR's fields, every chunk's CRC and the IEND at the end.
inline PngChunks ReadPngChunks(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> d{std::istreambuf_iterator<char>(in), {}};
    PngChunks c;
    c.Signature = d.size() > 8 && std::string(d.begin(), d.begin() + 8) == "\x89PNG\r\n\x1a\n";
    auto u32 = [&](size_t at) {
        return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 |
               d[at + 3];
    };
    // A chunk takes at least 12 bytes: length, type and CRC of four each. A shorter tail ends the
    // walk with Ends still false.
    for (size_t at = 8; c.Signature && at + 12 <= d.size();) {
        const uint32_t n = u32(at);
        if (at + 12 + n > d.size()) {
            c.CrcsMatch = false;
            break;
        }
        const std::string type(d.begin() + long(at) + 4, d.begin() + long(at) + 8);
        // The CRC covers type and data but not the length. For IHDR at 8 with n = 13, that is 17
        // bytes from 12, the stored CRC at 29 and the next chunk at 33.
        if (Crc32(&d[at + 4], n + 4) != u32(at + 8 + n)) c.CrcsMatch = false;
        if (type == "IHDR" && n >= 13) {
            c.Width = u32(at + 8);
            c.Height = u32(at + 12);
            c.BitDepth = d[at + 16];
            c.ColourType = d[at + 17];
        }
        at += 12 + n;
        if (type == "IEND") {
            // Bytes after IEND leave this false.
            c.Ends = at == d.size();
            break;
        }
    }
    return c;
}

// The pixels as WIC decodes them; Width 0 when it cannot.
inline Picture ReadPng(const std::string& path) {
    Picture p;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory* factory = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    const std::wstring wide(path.begin(), path.end());
    UINT w = 0, h = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
        SUCCEEDED(factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ,
                                                     WICDecodeMetadataCacheOnLoad, &decoder)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame)) &&
        SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
        SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone,
                                        nullptr, 0, WICBitmapPaletteTypeCustom)) &&
        SUCCEEDED(converter->GetSize(&w, &h))) {
        std::vector<uint32_t> px(size_t(w) * h);
        if (SUCCEEDED(converter->CopyPixels(nullptr, w * 4, UINT(px.size() * 4),
                                            reinterpret_cast<BYTE*>(px.data())))) {
            // The format's fourth byte is unused and may hold anything; clearing it lets pixels
            // compare equal to 0x00RRGGBB colours.
            for (uint32_t& v : px) v &= 0xFFFFFF;
            p.Width = int(w);
            p.Height = int(h);
            p.Pixels = std::move(px);
        }
    }
    // Pointers a failed step never filled are still null. The releases must come before
    // CoUninitialize.
    for (IUnknown* u : std::initializer_list<IUnknown*>{converter, frame, decoder, factory})
        if (u) u->Release();
    // Only a successful CoInitializeEx is balanced; it fails if the thread already has another
    // apartment model, and COM is then usable anyway.
    if (SUCCEEDED(com)) CoUninitialize();
    return p;
}

}  // namespace testsupport
