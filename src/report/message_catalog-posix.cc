#include <libintl.h>

#include <clocale>

#include "report/message_catalog.h"
#include "report/messages.h"

namespace {

// The catalogs' domain: LANG/LC_MESSAGES/palsort.mo.
constexpr char kDomain[] = "palsort";

}  // namespace

void OpenMessageCatalog(const std::string& folder) {
  // The messages, and the characters they are written in (which the
  // system's own words, such as strerror's, are converted to); the rest of
  // the locale, numbers among them, stays "C".
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  bindtextdomain(kDomain, folder.c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* TranslatedText(const char* text) { return dgettext(kDomain, text); }
