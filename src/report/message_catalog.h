// The catalogs of the messages' translations: GNU gettext's on Linux, none
// on Windows.
#ifndef PALSORT_REPORT_MESSAGE_CATALOG_H_
#define PALSORT_REPORT_MESSAGE_CATALOG_H_

// text's translation in the catalog of the user's locale (OpenMessageCatalog
// in messages.h), or text itself where there is none.
const char* TranslatedText(const char* text);

#endif  // PALSORT_REPORT_MESSAGE_CATALOG_H_
