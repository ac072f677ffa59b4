#pragma once
// GDI for the host's pictures: a 32-bit bitmap to draw into (the PNG's pixels, the view's
// buffer) and the canvas that paints the shared primitives on a device context.
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/Canvas.h"

namespace winhost {

// A top-down 32-bit DIB section selected into a memory DC of its own.
class Dib {
  public:
    Dib() = default;
    ~Dib();
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    // Makes it width x height (contents undefined); false when GDI has no room for it.
    bool Resize(int width, int height);
    HDC Dc() const { return dc_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // 0x00RRGGBB per pixel, rows top first; valid after GdiFlush.
    const uint32_t* Pixels() const { return bits_; }

  private:
    void Free();
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    uint32_t* bits_ = nullptr;
    int width_ = 0, height_ = 0;
};

std::wstring Widen(const std::string& text);

// Paints on a device context with plain GDI (no antialiasing but the text's). The fonts are
// `face` at the sizes asked; Pixels 0 is `defaultPixels`.
class GdiCanvas : public chart::Canvas {
  public:
    GdiCanvas(HDC dc, const wchar_t* face, int defaultPixels);
    ~GdiCanvas() override;
    GdiCanvas(const GdiCanvas&) = delete;
    GdiCanvas& operator=(const GdiCanvas&) = delete;

    void Fill(const chart::RectF& r, chart::Rgb colour) override;
    void Line(chart::PointF a, chart::PointF b, chart::Rgb colour, double width) override;
    void Frame(const chart::RectF& r, chart::Rgb colour, double width) override;
    void Polyline(const chart::PointF* points, size_t count, chart::Rgb colour,
                  double width) override;
    void Dot(chart::PointF centre, double radius, chart::Rgb colour) override;
    void Clip(const chart::RectF& r) override;
    void Unclip() override;
    void Text(chart::PointF at, const std::string& text, chart::FontSpec font,
              chart::Rgb colour) override;
    void TextUp(chart::PointF at, const std::string& text, chart::FontSpec font,
                chart::Rgb colour) override;
    double TextWidth(const std::string& text, chart::FontSpec font) override;
    double Ascent(chart::FontSpec font) override;
    double Descent(chart::FontSpec font) override;
    double LineHeight(chart::FontSpec font) override;

  private:
    HPEN Pen(chart::Rgb colour, double width);
    HFONT Font(chart::FontSpec font, bool up);
    const TEXTMETRICW& Metrics(chart::FontSpec font);
    HDC dc_;
    std::wstring face_;
    int defaultPixels_;
    int saved_ = 0;
    HGDIOBJ oldPen_, oldFont_, oldBrush_;
    std::map<std::pair<chart::Rgb, int>, HPEN> pens_;
    std::map<std::pair<int, int>, HFONT> fonts_;  // (pixels, bold | up << 1)
    std::map<std::pair<int, int>, TEXTMETRICW> metrics_;
    std::vector<POINT> points_;
};

}  // namespace winhost
