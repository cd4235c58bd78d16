/*
 * Draws simple charts as inline SVG, written straight to an open file. BeginPlot fixes the two
 * axis tops in the Plot and writes the title, grid and axis names; the drawing calls then map data
 * to pixels through those tops, and EndPlot adds the frame and closes the elements BeginPlot
 * opened. Nothing is buffered, so drawing calls belong between the two, and what is drawn later
 * covers what came before. Titles, names and labels go through the HTML escaping at the end, while
 * colours are written as given.
 */
#include "check/html_plot.h"

#include <cmath>
#include <cstring>

#include "check/html_report.h"
#include "check/text_escape.h"

#define PLOT_DIVISIONS 5
#define PLOT_GRID_COLOUR "#e6e6e6"
#define PLOT_TEXT_COLOUR "#333333"

// Tries 1, 2 and 5 times the power of ten at or below value, then the next power: 33.3 has decade
// 10, and 10 and 20 are too small, so the top is 50; 70 gets 100.
double PlotTop(double value) {
  // Written as a negated test so that NaN also gets 1, which keeps the divisions by the top in
  // PlotX and PlotY valid.
  if (!(value > 0)) return 1;
  const double decade = std::pow(10.0, std::floor(std::log10(value)));
  static const double kSteps[] = {1, 2, 5};
  for (double step : kSteps) {
    // The tiny tolerance keeps a value that is already a round top from moving up a step through
    // rounding in log10 and pow.
    if (step * decade >= value * (1 - 1e-12)) return step * decade;
  }
  return 10 * decade;
}

static double PlotX(const Plot* plot, double x) {
  return PLOT_LEFT + x / plot->dXTop * (PLOT_RIGHT - PLOT_LEFT);
}
// SVG's y grows downwards, so the value is subtracted from the bottom edge: with a top of 50, 25
// lands at 168 - 0.5 * 152 = 92.
static double PlotY(const Plot* plot, double y) {
  return PLOT_BOTTOM - y / plot->dYTop * (PLOT_BOTTOM - PLOT_TOP);
}

// An axis number: at most three figures after the point, no trailing zeros.
static void PutNumber(FILE* out, double value) {
  char text[32];
  snprintf(text, sizeof text, "%.3f", value);
  // The format always writes three decimals, so stripping zeros stops at the point at the latest:
  // "40.000" becomes "40." and then "40", and "0.200" becomes "0.2".
  char* end = text + strlen(text) - 1;
  while (*end == '0') *end-- = 0;
  if (*end == '.') *end = 0;
  fputs(text, out);
}

static void PutGrid(const Plot* plot) {
  FILE* out = plot->pOut;
  // Five divisions make six steps including both ends; a top of 50 is numbered 0, 10, 20 and so on
  // to 50. Only horizontal lines are drawn, the x axis gets numbers alone.
  for (int k = 0; k <= PLOT_DIVISIONS; ++k) {
    const double y = plot->dYTop * k / PLOT_DIVISIONS, x = plot->dXTop * k / PLOT_DIVISIONS;
    fprintf(out, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"%s\"/>", PLOT_LEFT,
            PlotY(plot, y), PLOT_RIGHT, PlotY(plot, y), PLOT_GRID_COLOUR);
    fprintf(out, "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">", PLOT_LEFT - 6, PlotY(plot, y) + 4);
    PutNumber(out, y);
    fprintf(out, "</text><text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">", PlotX(plot, x),
            PLOT_BOTTOM + 16);
    PutNumber(out, x);
    fprintf(out, "</text>\n");
  }
}

void BeginPlot(Plot* plot, FILE* out, const char* title, double x_largest, const char* x_name,
               double y_largest, const char* y_name) {
  plot->pOut = out;
  // Both tops must be set before PutGrid, which already maps through them.
  plot->dXTop = PlotTop(x_largest);
  plot->dYTop = PlotTop(y_largest);
  fprintf(out, "<figure><figcaption>");
  PutHtmlText(out, title);
  fprintf(out,
          "</figcaption>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 "
          "%d %d\" "
          "font-family=\"sans-serif\" font-size=\"11\" fill=\"%s\" shape-rendering=\"crispEdges\">\n",
          PLOT_WIDTH, PLOT_HEIGHT, PLOT_WIDTH, PLOT_HEIGHT, PLOT_TEXT_COLOUR);
  PutGrid(plot);
  fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">", (PLOT_LEFT + PLOT_RIGHT) / 2,
          PLOT_HEIGHT - 4);
  PutHtmlText(out, x_name);
  fprintf(out, "</text><text x=\"12\" y=\"%d\" text-anchor=\"middle\" transform=\"rotate(-90 12 %d)\">",
          (PLOT_TOP + PLOT_BOTTOM) / 2, (PLOT_TOP + PLOT_BOTTOM) / 2);
  PutHtmlText(out, y_name);
  fprintf(out, "</text>\n");
}

void EndPlot(const Plot* plot) {
  // The frame last, over what was drawn up to its edges.
  fprintf(
      plot->pOut,
      "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"%s\"/>\n</svg></figure>\n",
      PLOT_LEFT, PLOT_TOP, PLOT_RIGHT - PLOT_LEFT, PLOT_BOTTOM - PLOT_TOP, PLOT_FRAME_COLOUR);
}

void PlotLine(const Plot* plot, const double* x, const double* y, DWORD count, const char* colour) {
  FILE* out = plot->pOut;
  // Whether a polyline element is unfinished: a NaN closes it, the next number starts a new one,
  // and the end of the data closes the last.
  BOOL open = FALSE;
  for (DWORD i = 0; i < count; ++i) {
    if (std::isnan(y[i])) {
      if (open) fprintf(out, "\"/>\n");
      open = FALSE;
      continue;
    }
    if (!open) {
      fprintf(out,
              "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"2\" stroke-linejoin=\"round\" "
              "shape-rendering=\"geometricPrecision\" points=\"",
              colour);
    }
    fprintf(out, "%s%.1f,%.1f", open ? " " : "", PlotX(plot, x[i]), PlotY(plot, y[i]));
    open = TRUE;
  }
  if (open) fprintf(out, "\"/>\n");
}

void PlotLevel(const Plot* plot, double y, const char* colour, const char* label) {
  FILE* out = plot->pOut;
  fprintf(out,
          "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\" "
          "stroke-dasharray=\"8 4\"/>",
          PLOT_LEFT, PlotY(plot, y), PLOT_RIGHT, PlotY(plot, y), colour);
  fprintf(out, "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" fill=\"%s\">", PLOT_RIGHT - 4,
          PlotY(plot, y) - 5, colour);
  PutHtmlText(out, label);
  fprintf(out, "</text>\n");
}

void PlotMark(const Plot* plot, double x, const char* colour) {
  fprintf(plot->pOut,
          "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\" stroke-width=\"2\"/>\n",
          PlotX(plot, x), PLOT_TOP, PlotX(plot, x), PLOT_BOTTOM, colour);
}

void PlotBars(const Plot* plot, const DWORD* counts, DWORD count, const char* colour) {
  // Bins share the 640 pixels evenly: 40 bins are 16 wide each, and the bar is drawn 14 wide,
  // leaving a pixel free on either side. Bin 26 thus starts at 64 + 416 + 1 = 481.
  const double width = static_cast<double>(PLOT_RIGHT - PLOT_LEFT) / count;
  for (DWORD i = 0; i < count; ++i) {
    if (counts[i] == 0) continue;
    const double top = PlotY(plot, counts[i]);
    fprintf(plot->pOut, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n",
            PLOT_LEFT + i * width + 1, top, width - 2, PLOT_BOTTOM - top, colour);
  }
}

// The characters markup gives a meaning, as references; everything else as it is.
static const CharEscape kHtmlEscapes[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&#39;"},
};
static const TextEscapes kHtml = {kHtmlEscapes, sizeof kHtmlEscapes / sizeof kHtmlEscapes[0], nullptr, FALSE};

void PutHtmlText(FILE* out, const char* text) { PutEscapedText(out, text, &kHtml); }
