// Numbers read as the "C" locale reads them, whatever locale the process has.
#include <locale.h>
#include <stdlib.h>

#include "platform/platform.h"

float StrtofInCLocale(const char* text, char** end) {
  // Made once and never freed: any thread may read with it until the process ends.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (cLocale == static_cast<locale_t>(0)) return strtof(text, end);  // no memory for it: the process's locale
  return strtof_l(text, end, cLocale);
}
