// The settings of a 9-pin VTR on a named serial port, shared by the back-end tests and benchmark.
#pragma once

#include "recorders/vtr/vtr.h"

inline VtrPrefs VtrSerialPrefs(u16 protocol, const char* port) {
  VtrPrefs p;
  VTR_DEFAULT_PREFS(&p);
  p.protocol = protocol;
  p.address.kind = kCLS_ADR_SERIAL;
  QV_PSTR_FROM_C(p.address.serialName, port);
  return p;
}
