#pragma once
// The process-wide reference to the imaging library's factory.
//
// Start-up creates it and makes sure a JPEG decoder is installed; every stream start replaces
// it with a fresh one and every stream end drops it; shut-down releases what is left. Frame
// decoding reads it for every frame.

#include "platform/imaging.h"
#include "platform/types.h"

// The current factory, or nullptr. No lock guards it: the user-interface thread touches it only
// at start-up and at exit, and the stream worker only while it owns the stream.
extern IImagingFactory* g_pImagingFactory;

// Creates the factory into g_pImagingFactory (releasing one still held there). With a non-empty
// format name, at least one installed decoder's format description must begin with that name
// (compared without regard to case); when none does, the factory is released again and
// ERROR_NOT_SUPPORTED (50) is returned. Returns 1 when COM cannot be initialised on this thread,
// the HRESULT of a failed factory creation, else that of the decoder listing (0 on success).
HRESULT InitImaging(LPCWSTR format_name);

// Releases the factory, if one is held, and sets g_pImagingFactory to nullptr. Returns 0.
LONG ReleaseImaging();
