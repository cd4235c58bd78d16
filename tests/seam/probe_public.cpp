// Program code may include every public platform header.
#include "platform/com.h"
#include "platform/commctrl.h"
#include "platform/crt.h"
#include "platform/diagnostics.h"
#include "platform/driver.h"
#include "platform/entry.h"
#include "platform/gdi.h"
#include "platform/imaging.h"
#include "platform/kernel.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "platform/types.h"
#include "platform/user.h"

// Taking the size of RECT needs its full definition, so this compiles only if the headers above
// really provide the type, not just its name.
int SeamProbePublic() { return static_cast<int>(sizeof(RECT)); }
