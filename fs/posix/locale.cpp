// The locale's encoding: the one part of the code page that asks the system.
#include "fs/codepage.h"

#include <clocale>
#include <langinfo.h>
#include <strings.h>

namespace fs {
namespace {

SystemEncoding ReadLocaleEncoding() {
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return SystemEncoding::EightBit;
  const char* codeset = ::nl_langinfo_l(CODESET, locale);
  const bool utf8 = codeset != nullptr && (::strcasecmp(codeset, "UTF-8") == 0 ||
                                           ::strcasecmp(codeset, "utf8") == 0);
  ::freelocale(locale);
  return utf8 ? SystemEncoding::Utf8 : SystemEncoding::EightBit;
}

}  // namespace

SystemEncoding LocaleEncoding() {
  static const SystemEncoding encoding = ReadLocaleEncoding();
  return encoding;
}

std::string ToSystemText(std::string_view text) {
  return ToSystemText(text, LocaleEncoding());
}

}  // namespace fs
