// pirax-screenshot-win32 OUT.png [CLASS]: the part of the screen that the driver's window and the
// recorder's view cover (their visible top-level windows, by class; only CLASS's when given), as
// a PNG: the pictures of the windows for docs/, taken on the Wine desktop of a test prefix.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/Png.h"

namespace {

RECT gUnion{};
bool gAny = false;
const char* gOnly = nullptr;

BOOL CALLBACK Take(HWND w, LPARAM) {
    if (!IsWindowVisible(w)) return TRUE;
    char cls[64] = {};
    GetClassNameA(w, cls, sizeof cls);
    if (gOnly ? lstrcmpA(cls, gOnly) != 0
              : lstrcmpA(cls, "TMainFrm") != 0 && lstrcmpA(cls, "PiraxHostView") != 0)
        return TRUE;
    RECT r{};
    GetWindowRect(w, &r);
    if (!gAny) gUnion = r;
    UnionRect(&gUnion, &gUnion, &r);
    gAny = true;
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: pirax-screenshot-win32 OUT.png [CLASS]\n");
        return 1;
    }
    if (argc == 3) gOnly = argv[2];
    SetProcessDPIAware();
    EnumWindows(&Take, 0);
    if (!gAny) {
        std::fprintf(stderr, "no window of the driver or the view shows\n");
        return 2;
    }
    const int width = gUnion.right - gUnion.left, height = gUnion.bottom - gUnion.top;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, width, height, screen, gUnion.left, gUnion.top, SRCCOPY);
    GdiFlush();
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    std::memcpy(pixels.data(), bits, pixels.size() * 4);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return testsupport::WritePng(argv[1], width, height, pixels) ? 0 : 3;
}
