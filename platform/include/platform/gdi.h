#pragma once
// Device contexts and drawing.
//
// A device context here is a retained surface: an image guarded by a lock, safe to paint
// from one thread while another reads it. What is painted stays until painted over.

#include "platform/types.h"

#define ETO_OPAQUE 0x0002u
#define ETO_CLIPPED 0x0004u

// Draws count characters of text in the system font, black on an opaque white
// background, with the text's top-left corner at (x, y). The clip rectangle, when given
// with ETO_CLIPPED, limits the drawing. Safe from any thread.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                 const INT* dx);

#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
HGDIOBJ GetStockObject(int object);
