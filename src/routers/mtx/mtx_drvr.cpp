// What the router drivers share: the serial line they set before the pipe opens and the answer of
// the makes whose drivers are not here yet.
#include "routers/mtx/mtx_drvr.h"

#include "framework/qv_core_error.h"
#include "net/c.h"

u8 _MTX_DRVR_ABSENT(MtxRouter* router, u32 message, const char* make) {
  if (message != kMTX_DRV_OPEN) return 0;
  Str255 text;
  QV_PSTR_FROM_C(text, make);
  QV_CORE_MESSAGE(reinterpret_cast<const u8*>("\x1d[MTX] Make not supported yet"), -1, text,
                  reinterpret_cast<const u8*>("\x08MTX MAIN"), 0, 0);
  (void)router;
  return 0;
}

void _MTX_DRVR_SERIAL_LINE(MtxSettings* settings, u8 handshake, bool keepStopBits) {
  if (!settings || settings->address.kind != kCLS_ADR_SERIAL) return;
  Str32 name;
  const u8 n = settings->address.serialName[0] > 32 ? 32 : settings->address.serialName[0];
  for (u8 i = 0; i <= n; ++i) name[i] = settings->address.serialName[i];
  name[0] = n;
  const i32 index = C_INDEX_FROM_NAME(name);
  C_CON* con = index >= 0 ? C_CON_FROM_INDEX(u16(index)) : nullptr;
  if (!con) return;
  con->settings.dataBits = 4;
  con->settings.parity = 1;
  if (!keepStopBits) con->settings.stopBits = 1;
  con->settings.handshake = handshake;
  con->packetSize = 2000;
}
