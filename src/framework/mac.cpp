// The application shell: the program's entry, its only event loop and the null-event cycle.
#include "framework/qv_app.h"

QVAPP ap;

u32 QV_CORE_APP_EVENT(u32 event, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                      void* e) {
  return ap.hook ? ap.hook(event, a, b, c, d, e) : 0;
}
