#pragma once
// Text written into a file format that cannot carry every character as it is (XML, HTML, JSON):
// one walk over the bytes, with each format's own table of what stands for which character.

#include <cstdio>

#include "platform/types.h"

// A character written as a text of its own ('&' as "&amp;").
struct CharEscape {
  char c;
  const char* pszText;
};

// What a format writes in place of the characters it cannot carry as they are.
struct TextEscapes {
  const CharEscape* pEscapes;  // these characters as these texts
  DWORD nEscapes;
  // Any other control character (below 0x20): a printf format given the character's code
  // ("\\u%04x"; one without a conversion, "?", writes itself), or nullptr to write it as it is.
  const char* pszControl;
  BOOL fUtf8Only;  // bytes that are not UTF-8 as '?' (FALSE: every byte from 0x80 on as it is)
};

// Writes text (ends with a 0) as the format's table says.
void PutEscapedText(FILE* out, const char* text, const TextEscapes* escapes);
