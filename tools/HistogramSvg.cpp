// The histogram chart: plain SVG that any browser shows.
#include "HistogramSvg.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace cli {

// Builds the result in one pass over the input, so the ampersand of an entity just added is never
// escaped again. HistogramSvg puts the file name through it, twice, before placing it in element
// text.
std::string XmlEscape(const std::string &s) {
    std::string o;
    for (char c : s) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would compare as
        // negative and be dropped. Tab is kept, while newline and carriage return go.
        default:
            // Control bytes are not allowed in XML text.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') o += c;
        }
    }
    return o;
}

namespace {

}  // namespace

std::string HistogramSvg(CPictra &img) {
    // Four interleaved counts for each of 256 values: channel c of value v is at 4 * v + c, in the
    // order of names and colours below.
    std::vector<int> h(1024);
    if (img.fnPIC_GetHistogram(h.data(), 0) != 0) return "";

    const int left = 64, barWidth = 2, plotWidth = 256 * barWidth, panelHeight = 110, gap = 34, top = 40;
    // 64 + 512 + 24 = 600 wide; the height is 40 + 4 * 144 = 616. The gap under each panel holds
    // its tick labels.
    const int width = left + plotWidth + 24;
    const int height = top + 4 * (panelHeight + gap);
    const char *names[4] = {"level", "red", "green", "blue"};
    const char *colours[4] = {"#555555", "#d03030", "#209a40", "#3050d0"};

    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height << "\" viewBox=\"0 0 "
      << width << " " << height << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
      << "<title>Histogram of " << XmlEscape(img.m_strFileName.c_str()) << "</title>\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
      << "<text x=\"" << left << "\" y=\"22\" font-size=\"14\">Histogram of " << XmlEscape(img.m_strFileName.c_str()) << " ("
      << img.fnPIC_GetColumns() << " x " << img.fnPIC_GetRows() << ", " << img.fnPIC_GetColorDepth() << " bits)</text>\n";
    for (int c = 0; c < 4; ++c) {
        int largest = 0;
        // Each channel has its own maximum, so bar heights cannot be compared between panels; the
        // printed max gives the scale.
        for (int v = 0; v < 256; ++v) largest = std::max(largest, h[4 * v + c]);
        const int y0 = top + c * (panelHeight + gap);
        const int base = y0 + panelHeight;
        o << "<g>\n<text x=\"4\" y=\"" << y0 + 12 << "\">" << names[c] << "</text>\n"
          << "<text x=\"4\" y=\"" << y0 + 26 << "\" fill=\"#777777\">max " << largest << "</text>\n"
          << "<rect x=\"" << left << "\" y=\"" << y0 << "\" width=\"" << plotWidth << "\" height=\"" << panelHeight
          << "\" fill=\"#f4f4f4\" stroke=\"#cccccc\"/>\n";
        // One path of bars, each scaled to the panel's largest count.
        o << "<path fill=\"" << colours[c] << "\" d=\"";
        for (int v = 0; v < 256; ++v) {
            const int n = h[4 * v + c];
            // Zero counts add no bar, and a channel with no counts leaves the path empty without
            // dividing by zero.
            if (n <= 0 || largest <= 0) continue;
            const double bar = static_cast<double>(n) / largest * panelHeight;
            // SVG's y grows downwards, so v- climbs from the base. With v = 10, n = 50 and largest
            // = 200 in the first panel this gives M84 150v-27.5h2v27.5z.
            o << "M" << left + v * barWidth << " " << base << "v-" << bar << "h" << barWidth << "v" << bar << "z";
        }
        o << "\"/>\n";
        for (int tick : {0, 64, 128, 192, 255}) {
            // Half a bar centres the tick: 255 lands at 64 + 510 + 1 = 575.
            const int x = left + tick * barWidth + barWidth / 2;
            o << "<line x1=\"" << x << "\" y1=\"" << base << "\" x2=\"" << x << "\" y2=\"" << base + 4
              << "\" stroke=\"#888888\"/>\n<text x=\"" << x << "\" y=\"" << base + 16 << "\" text-anchor=\"middle\">" << tick
              << "</text>\n";
        }
        o << "</g>\n";
    }
    o << "</svg>\n";
    return o.str();
}

}  // namespace cli
