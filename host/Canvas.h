#pragma once
// What the plot and the live view draw on, with no toolkit in it: each build paints these few
// primitives with its own toolkit (QPainter, GDI), so both draw the same picture.
#include <cstddef>
#include <cstdint>
#include <string>

namespace chart {

using Rgb = uint32_t;  // 0xRRGGBB

struct PointF {
    double X, Y;
};

struct RectF {
    double Left, Top, Width, Height;
    double Right() const { return Left + Width; }
    double Bottom() const { return Top + Height; }
    PointF Centre() const { return {Left + Width / 2, Top + Height / 2}; }
};

// A font of the canvas's family: Pixels 0 is the canvas's own size (a window's font).
struct FontSpec {
    int Pixels = 0;
    bool Bold = false;
};

class Canvas {
  public:
    virtual ~Canvas() = default;
    virtual void Fill(const RectF& r, Rgb colour) = 0;
    virtual void Line(PointF a, PointF b, Rgb colour, double width) = 0;
    // The outline of r.
    virtual void Frame(const RectF& r, Rgb colour, double width) = 0;
    virtual void Polyline(const PointF* points, size_t count, Rgb colour, double width) = 0;
    virtual void Dot(PointF centre, double radius, Rgb colour) = 0;
    // Drawing stays inside r until Unclip.
    virtual void Clip(const RectF& r) = 0;
    virtual void Unclip() = 0;
    // Text from `at` on its baseline; TextUp runs upwards from `at` (turned a quarter left).
    virtual void Text(PointF at, const std::string& text, FontSpec font, Rgb colour) = 0;
    virtual void TextUp(PointF at, const std::string& text, FontSpec font, Rgb colour) = 0;
    virtual double TextWidth(const std::string& text, FontSpec font) = 0;
    virtual double Ascent(FontSpec font) = 0;
    virtual double Descent(FontSpec font) = 0;
    // From one baseline to the next.
    virtual double LineHeight(FontSpec font) = 0;
};

}  // namespace chart
