// The histogram of an image drawn as an SVG chart.
#ifndef PICTRA_HISTOGRAM_SVG_H
#define PICTRA_HISTOGRAM_SVG_H

#include "Pictra.h"

#include <string>

namespace cli {
// A standalone SVG document: four panels (levels, red, green, blue), each
// scaled to its own largest count. Empty when the image has no histogram
// (bit count not 1, 4, 8 or 24).
std::string HistogramSvg(CPictra &img);
// Text made safe for HTML and XML: & < > " escaped, control bytes dropped.
std::string XmlEscape(const std::string &text);
}  // namespace cli

// The same, for callers outside the command's namespace.
using cli::HistogramSvg;

#endif
