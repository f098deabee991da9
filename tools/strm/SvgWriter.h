#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Cli {

// Builds an SVG document as text: shapes, text, groups and clip paths, with XML escaping of every
// text and attribute value (characters XML cannot carry are dropped, bytes that are not UTF-8 become U+FFFD).
class SvgWriter {
public:
    SvgWriter(double width, double height);

    // CSS rules for the document's <style> element, e.g. ".lane { fill: #fff; }".
    void AddStyle(const std::string& rules);
    void AddClipRect(const std::string& id, double x, double y, double width, double height);

    void BeginGroup(const std::string& attributes);  // attributes already formatted, e.g. Attr("class", "lane")
    void EndGroup();

    void Rect(double x, double y, double width, double height, const std::string& attributes = "");
    void Line(double x1, double y1, double x2, double y2, const std::string& attributes = "");
    // A closed shape through the points.
    void Polygon(const std::vector<std::pair<double, double>>& points, const std::string& attributes = "");
    void Text(double x, double y, const std::string& text, const std::string& attributes = "");

    // The finished document.
    std::string GetDocument() const;

    // ` name="value"` with the value escaped.
    static std::string Attr(const std::string& name, const std::string& value);
    static std::string Escape(const std::string& text);
    // A coordinate with at most one decimal.
    static std::string Number(double value);

private:
    std::string Points(const std::vector<std::pair<double, double>>& points) const;

    double m_dWidth;
    double m_dHeight;
    std::string m_strStyle;
    std::string m_strDefs;
    std::string m_strBody;
};

}  // namespace Cli
