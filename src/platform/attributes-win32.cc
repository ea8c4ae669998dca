// Attributes on Windows: those a new file may be given.
#include <windows.h>

#include "platform/win32_internal.h"

namespace {

// The attributes SetFileInformationByHandle can give a file; the others
// (compressed, encrypted, sparse) ReplaceFileW carries over itself.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                      FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;

}  // namespace

int SetAttributes(HANDLE file, DWORD attributes, FileError* error) {
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes & kSettableAttributes;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    *error = SystemError("SetFileInformationByHandle");
    return -1;
  }
  return 0;
}
