/*
 * Paints the chart primitives with GDI and supplies an in-memory bitmap to paint into. A caller
 * sizes a Dib, puts a GdiCanvas on its Dc() and uses the pixels once the canvas is gone. The
 * canvas rounds its double coordinates to whole pixels and keeps pens, fonts and font metrics in
 * maps until it is destroyed. Its objects stay selected in the device context between calls, so
 * the destructor must put the original ones back before deleting its own.
 */
#include "host/win32/Gdi.h"

#include <algorithm>
#include <cmath>

namespace winhost {
namespace {

// chart::Rgb has red in its high byte, COLORREF in its low one: 0x336699 becomes 0x00996633.
COLORREF Colour(chart::Rgb rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int Round(double v) {
    return int(std::lround(v));
}

}  // namespace

Dib::~Dib() {
    Free();
}

void Dib::Free() {
    if (dc_) {
        // GDI does not delete a bitmap that is selected into a DC, so the old one goes back in
        // first.
        SelectObject(dc_, old_);
        DeleteDC(dc_);
    }
    if (bitmap_) DeleteObject(bitmap_);
    dc_ = nullptr;
    bitmap_ = nullptr;
    bits_ = nullptr;
    width_ = height_ = 0;
}

bool Dib::Resize(int width, int height) {
    // A minimised window has a client area of 0 x 0, for which no DIB section can be made; the
    // clamp turns it into 1 x 1.
    width = std::max(width, 1);
    height = std::max(height, 1);
    // The same size keeps the bitmap, so repeated paints allocate nothing.
    if (bitmap_ && width == width_ && height == height_) return true;
    Free();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row is width * 4 bytes and already DWORD-aligned, so there is no padding
    // between rows.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dc_ = CreateCompatibleDC(nullptr);
    if (!dc_) return false;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap_) {
        Free();
        return false;
    }
    old_ = SelectObject(dc_, bitmap_);
    bits_ = static_cast<uint32_t*>(bits);
    width_ = width;
    height_ = height;
    return true;
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    // The first call measures and the second converts. The length is passed in, so no terminator
    // is counted; a failed conversion gives an empty string.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

GdiCanvas::GdiCanvas(HDC dc, const wchar_t* face, int defaultPixels)
    : dc_(dc), face_(face), defaultPixels_(defaultPixels) {
    oldPen_ = SelectObject(dc_, GetStockObject(NULL_PEN));
    oldBrush_ = SelectObject(dc_, GetStockObject(NULL_BRUSH));
    oldFont_ = SelectObject(dc_, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc_, TRANSPARENT);
    // Text positions mean the left end of the baseline, not the top left corner that GDI takes by
    // default.
    SetTextAlign(dc_, TA_LEFT | TA_BASELINE | TA_NOUPDATECP);
}

GdiCanvas::~GdiCanvas() {
    // Must come first: RestoreDC reselects the objects that were current at Clip, which may be a
    // cached pen or font deleted below.
    Unclip();
    SelectObject(dc_, oldPen_);
    SelectObject(dc_, oldBrush_);
    SelectObject(dc_, oldFont_);
    for (auto& [key, pen] : pens_) DeleteObject(pen);
    for (auto& [key, font] : fonts_) DeleteObject(font);
}

HPEN GdiCanvas::Pen(chart::Rgb colour, double width) {
    const int w = std::max(1, Round(width));
    // A reference into the map, so the assignments below store the new pen. After a failed
    // creation the entry stays null and the next call tries again.
    HPEN& pen = pens_[{colour, w}];
    if (!pen) {
        // Width 1 as the cosmetic pen; wider ones square-ended and mitred like a painter's.
        if (w == 1) {
            pen = CreatePen(PS_SOLID, 1, Colour(colour));
        } else {
            LOGBRUSH brush{BS_SOLID, Colour(colour), 0};
            pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT | PS_JOIN_MITER, DWORD(w),
                               &brush, 0, nullptr);
        }
    }
    return pen;
}

HFONT GdiCanvas::Font(chart::FontSpec wanted, bool up) {
    const int pixels = wanted.Pixels > 0 ? wanted.Pixels : defaultPixels_;
    // The second part of the key is 0 for plain, 1 for bold, 2 for upward and 3 for bold upward
    // text.
    HFONT& font = fonts_[{pixels, int(wanted.Bold) | int(up) << 1}];
    if (!font) {
        LOGFONTW lf{};
        lf.lfHeight = -pixels;  // the character height, as a painter's pixel size
        lf.lfWeight = wanted.Bold ? FW_BOLD : FW_NORMAL;
        // In tenths of a degree: 900 turns the text by 90 degrees, so that it reads upwards.
        lf.lfEscapement = lf.lfOrientation = up ? 900 : 0;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfOutPrecision = OUT_TT_PRECIS;
        lf.lfQuality = ANTIALIASED_QUALITY;
        lstrcpynW(lf.lfFaceName, face_.c_str(), LF_FACESIZE);
        font = CreateFontIndirectW(&lf);
    }
    return font;
}

const TEXTMETRICW& GdiCanvas::Metrics(chart::FontSpec wanted) {
    const int pixels = wanted.Pixels > 0 ? wanted.Pixels : defaultPixels_;
    auto [it, fresh] = metrics_.try_emplace({pixels, int(wanted.Bold)});
    // Measured once per size and weight. The font stays selected afterwards; the text methods
    // select their own before they draw or measure.
    if (fresh) {
        SelectObject(dc_, Font(wanted, false));
        GetTextMetricsW(dc_, &it->second);
    }
    return it->second;
}

void GdiCanvas::Fill(const chart::RectF& r, chart::Rgb colour) {
    SetDCBrushColor(dc_, Colour(colour));
    // FillRect leaves out the right and bottom edges, so rectangles that share an edge meet
    // without overlapping.
    const RECT rect{Round(r.Left), Round(r.Top), Round(r.Right()), Round(r.Bottom())};
    FillRect(dc_, &rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void GdiCanvas::Line(chart::PointF a, chart::PointF b, chart::Rgb colour, double width) {
    const chart::PointF both[2] = {a, b};
    Polyline(both, 2, colour, width);
}

void GdiCanvas::Frame(const chart::RectF& r, chart::Rgb colour, double width) {
    const chart::PointF corners[5] = {{r.Left, r.Top},
                                      {r.Right(), r.Top},
                                      {r.Right(), r.Bottom()},
                                      {r.Left, r.Bottom()},
                                      {r.Left, r.Top}};
    Polyline(corners, 5, colour, width);
}

void GdiCanvas::Polyline(const chart::PointF* points, size_t count, chart::Rgb colour,
                         double width) {
    if (count < 2) return;
    points_.resize(count);
    for (size_t i = 0; i < count; ++i) points_[i] = {Round(points[i].X), Round(points[i].Y)};
    SelectObject(dc_, Pen(colour, width));
    ::Polyline(dc_, points_.data(), int(count));
    // GDI leaves out a line's last pixel; a painter draws it.
    if (width < 1.5) SetPixelV(dc_, points_.back().x, points_.back().y, Colour(colour));
}

void GdiCanvas::Dot(chart::PointF centre, double radius, chart::Rgb colour) {
    SelectObject(dc_, GetStockObject(NULL_PEN));
    SelectObject(dc_, GetStockObject(DC_BRUSH));
    SetDCBrushColor(dc_, Colour(colour));
    Ellipse(dc_, Round(centre.X - radius), Round(centre.Y - radius), Round(centre.X + radius) + 1,
            Round(centre.Y + radius) + 1);
    SelectObject(dc_, GetStockObject(NULL_BRUSH));
}

void GdiCanvas::Clip(const chart::RectF& r) {
    // Clips replace each other and do not nest; without this the new rectangle would be
    // intersected with the old one.
    Unclip();
    saved_ = SaveDC(dc_);
    // The right and bottom edges are excluded, so 1 is added to keep a line drawn exactly on them
    // visible.
    IntersectClipRect(dc_, Round(r.Left), Round(r.Top), Round(r.Right()) + 1,
                      Round(r.Bottom()) + 1);
}

void GdiCanvas::Unclip() {
    // This also takes back the pen, brush, font and colours set since Clip, so a drawing method
    // has to select what it needs itself.
    if (saved_) RestoreDC(dc_, saved_);
    saved_ = 0;
}

void GdiCanvas::Text(chart::PointF at, const std::string& text, chart::FontSpec font,
                     chart::Rgb colour) {
    const std::wstring wide = Widen(text);
    SelectObject(dc_, Font(font, false));
    SetTextColor(dc_, Colour(colour));
    TextOutW(dc_, Round(at.X), Round(at.Y), wide.c_str(), int(wide.size()));
}

void GdiCanvas::TextUp(chart::PointF at, const std::string& text, chart::FontSpec font,
                       chart::Rgb colour) {
    const std::wstring wide = Widen(text);
    SelectObject(dc_, Font(font, true));
    SetTextColor(dc_, Colour(colour));
    TextOutW(dc_, Round(at.X), Round(at.Y), wide.c_str(), int(wide.size()));
}

double GdiCanvas::TextWidth(const std::string& text, chart::FontSpec font) {
    const std::wstring wide = Widen(text);
    SelectObject(dc_, Font(font, false));
    SIZE size{};
    GetTextExtentPoint32W(dc_, wide.c_str(), int(wide.size()), &size);
    return size.cx;
}

double GdiCanvas::Ascent(chart::FontSpec font) {
    return Metrics(font).tmAscent;
}

double GdiCanvas::Descent(chart::FontSpec font) {
    return Metrics(font).tmDescent;
}

double GdiCanvas::LineHeight(chart::FontSpec font) {
    const TEXTMETRICW& m = Metrics(font);
    return m.tmHeight + m.tmExternalLeading;
}

}  // namespace winhost
