// The checker's findings as text for test failure messages.
#include "ztb_check.h"

std::string ZTB_CHECK_REPORT(const ZTBCHECK& check) {
  std::string out;
  for (const std::string& p : check.problems) out += p + "\n";
  return out;
}
