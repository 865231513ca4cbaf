// Cursor: remembers the id set last and shows the cursor resource of that id, or the arrow when
// there is none.
#include "ui/cu.h"

#include "framework/mem.h"
#include "framework/res.h"
#include "platform/os_cursor.h"

i16 gOLDCURS = 0;

void CU_SET(u16 id) {
  if (i16(id) == gOLDCURS) return;
  gOLDCURS = i16(id);
  if (id == 0 || id == 2001) {
    CU_RESET();
    return;
  }
  OS_CURSOR image;
  void* raw = GET_RESOURCE(FOURCC("CURS"), i16(id));
  const bool ok = raw && OS_CURSOR_PARSE(raw, MEM_GET_SIZE_PTR(raw), &image);
  if (raw) DISPOSE_RESOURCE(raw);
  OS_CURSOR_SHOW(id, ok ? &image : nullptr);  // a missing cursor shows the arrow, the id stays
}

void CU_RESET() {
  gOLDCURS = 0;
  OS_CURSOR_SHOW(0, nullptr);
}

u16 CU_GET() { return u16(gOLDCURS); }

void CU_BUTTON_STATE() {}
