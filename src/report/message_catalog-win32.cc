#include "report/message_catalog.h"
#include "report/messages.h"

// The Windows program shows only its own two message boxes
// (drop/drop_messages.h): its report sinks speak English.
void OpenMessageCatalog(const std::string&) {}

const char* TranslatedText(const char* text) { return text; }
