// The Windows program's only two messages, in Japanese whatever the
// system's language, as a drop has always shown them.
#ifndef PALSORT_DROP_DROP_MESSAGES_H_
#define PALSORT_DROP_DROP_MESSAGES_H_

// Started with no path: asks for files or folders to be dropped.
inline constexpr char kDropRequest[] = "ファイルやフォルダをＤ＆Ｄしてください";

// A path that cannot be found, or a wrong switch: the run stops there.
inline constexpr char kDropFailure[] = "失敗";

#endif  // PALSORT_DROP_DROP_MESSAGES_H_
