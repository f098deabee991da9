/*
 * Builds an SVG picture as text in three buffers, for style rules, clip paths and drawn elements,
 * which GetDocument wraps in the XML header and the root element. Shapes and groups join the body
 * in call order, so a later shape paints over an earlier one. Coordinates pass through Number and
 * Attr, but the attributes argument of a shape or group goes in verbatim, so callers must have
 * formatted and escaped it with Attr already.
 */
#include "SvgWriter.h"

#include "Text.h"

#include <strm/base/KCBasePathText.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Cli {

SvgWriter::SvgWriter(double width, double height) : m_dWidth(width), m_dHeight(height) {}

void SvgWriter::AddStyle(const std::string& rules)
{
    m_strStyle += rules;
    m_strStyle += '\n';
}

void SvgWriter::AddClipRect(const std::string& id, double x, double y, double width, double height)
{
    m_strDefs += "<clipPath" + Attr("id", id) + "><rect" + Attr("x", Number(x)) + Attr("y", Number(y)) +
                 Attr("width", Number(width)) + Attr("height", Number(height)) + "/></clipPath>\n";
}

// Nothing here counts or closes groups, so each call needs its own EndGroup before GetDocument.
void SvgWriter::BeginGroup(const std::string& attributes) { m_strBody += "<g" + attributes + ">\n"; }

void SvgWriter::EndGroup() { m_strBody += "</g>\n"; }

void SvgWriter::Rect(double x, double y, double width, double height, const std::string& attributes)
{
    m_strBody += "<rect" + Attr("x", Number(x)) + Attr("y", Number(y)) + Attr("width", Number(width)) +
                 Attr("height", Number(height)) + attributes + "/>\n";
}

void SvgWriter::Line(double x1, double y1, double x2, double y2, const std::string& attributes)
{
    m_strBody += "<line" + Attr("x1", Number(x1)) + Attr("y1", Number(y1)) + Attr("x2", Number(x2)) +
                 Attr("y2", Number(y2)) + attributes + "/>\n";
}

void SvgWriter::Polygon(const std::vector<std::pair<double, double>>& points, const std::string& attributes)
{
    m_strBody += "<polygon" + Attr("points", Points(points)) + attributes + "/>\n";
}

void SvgWriter::Text(double x, double y, const std::string& text, const std::string& attributes)
{
    m_strBody += "<text" + Attr("x", Number(x)) + Attr("y", Number(y)) + attributes + ">" + Escape(text) + "</text>\n";
}

std::string SvgWriter::GetDocument() const
{
    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The viewBox repeats the rounded width and height, so one drawing unit is one pixel at the
    // natural size.
    document += "<svg xmlns=\"http://www.w3.org/2000/svg\"" + Attr("width", Number(m_dWidth)) +
                Attr("height", Number(m_dHeight)) +
                Attr("viewBox", "0 0 " + Number(m_dWidth) + " " + Number(m_dHeight)) + ">\n";
    // A child selector's > or a quote is escaped like any XML text; the XML reader decodes it
    // before the CSS is parsed.
    document += "<style>\n" + Escape(m_strStyle) + "</style>\n";
    if (!m_strDefs.empty())
        document += "<defs>\n" + m_strDefs + "</defs>\n";
    document += m_strBody;
    document += "</svg>\n";
    return document;
}

std::string SvgWriter::Attr(const std::string& name, const std::string& value)
{
    return " " + name + "=\"" + Escape(value) + "\"";
}

std::string SvgWriter::Escape(const std::string& text)
{
    // A byte that is not UTF-8 (a file's name, an annotation's text) would make the document unreadable.
    const bool bAscii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string utf8 = bAscii ? std::string() : Text::ToUtf8(Base::Utf8ToWide(text));
    std::string out;
    out.reserve(text.size());
    for (const char c : bAscii ? text : utf8) {
        // Where char is signed, a byte from 0x80 up is negative, and without this cast the control
        // character test would drop it.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 allows no control characters but tab, newline and carriage return.
            if (u >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
    }
    return out;
}

std::string SvgWriter::Number(double value)
{
    // NaN and infinity have no form that SVG accepts as a coordinate, so both become 0.
    if (!std::isfinite(value))
        value = 0.0;
    char buffer[48];
    // 12.34 becomes 123.4, rounds to 123 and prints as 12.3; 11.96 rounds to 12 and prints without
    // a decimal. -0.04 rounds to negative zero, which the test against 0.0 below prints as 0
    // rather than -0.
    const double rounded = std::round(value * 10.0) / 10.0;
    if (rounded == std::floor(rounded))
        std::snprintf(buffer, sizeof buffer, "%.0f", rounded == 0.0 ? 0.0 : rounded);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f", rounded);
    return buffer;
}

std::string SvgWriter::Points(const std::vector<std::pair<double, double>>& points) const
{
    std::string out;
    out.reserve(points.size() * 12);
    for (const auto& point : points) {
        if (!out.empty())
            out += ' ';
        out += Number(point.first);
        out += ',';
        out += Number(point.second);
    }
    return out;
}

}  // namespace Cli
