#pragma once
// The page's plots (check/html_report.h): inline SVG of the fixed frame that header describes,
// axes from 0 to a round top, and lines, bars and marks drawn into it.

#include <cstdio>

#include "platform/types.h"

struct Plot {
  FILE* pOut;
  double dXTop;  // the axes' ends (PlotTop)
  double dYTop;
};

// The smallest 1, 2 or 5 x 10^k at or above value (1 for nothing above 0).
double PlotTop(double value);

// Opens the plot's SVG: its title, the frame, the grid and the axes' numbers, and the axes' names.
void BeginPlot(Plot* plot, FILE* out, const char* title, double x_largest, const char* x_name,
               double y_largest, const char* y_name);
void EndPlot(const Plot* plot);

// A line through count points; a point whose y is NaN is left out, and breaks the line.
void PlotLine(const Plot* plot, const double* x, const double* y, DWORD count, const char* colour);
// A dashed line across the plot at y, and a label at its right end.
void PlotLevel(const Plot* plot, double y, const char* colour, const char* label);
// A line from the bottom to the top of the plot at x.
void PlotMark(const Plot* plot, double x, const char* colour);
// Bars of the counts of count equal bins from 0 to the x axis's top.
void PlotBars(const Plot* plot, const DWORD* counts, DWORD count, const char* colour);

// Text for HTML and SVG: &, <, >, " and ' as references.
void PutHtmlText(FILE* out, const char* text);
