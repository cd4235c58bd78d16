#pragma once
// First on the program's include path: the program decodes and encodes only through the
// platform's imaging library.
#error "the program does not include libjpeg headers: use the imaging library (platform/imaging.h)"
