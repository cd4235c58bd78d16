#pragma once
// The table of resources compiled into the program, behind FindResourceW and
// LoadResource. resources/ registers its menus and dialog templates at start-up.

#include "platform/types.h"

namespace platform {
// type is RT_MENU or RT_DIALOG (as a number); data stays owned by the caller and must
// outlive the process (static data). Registering the same type and id again replaces it.
void RegisterResource(WORD type, WORD id, const void* data, DWORD size);

// Registers a resource from a static initialiser.
struct ResourceRegistrar {
  ResourceRegistrar(WORD type, WORD id, const void* data, DWORD size) {
    RegisterResource(type, id, data, size);
  }
};
}  // namespace platform
