#include "report/messages.h"

#include <cstdlib>
#include <cstring>

namespace {

struct MessageRow {
  Message message;  // the row's own name, so that the table cannot slip
  const char* text[kLanguageCount];
};

// clang-format off
constexpr MessageRow kMessages[] = {
    {Message::kDropRequest, {
        "name the files or folders to sort",
        "ファイルやフォルダをＤ＆Ｄしてください"}},
    {Message::kNoPath, {
        "name the files or folders to sort",
        "並べ替えるファイルやフォルダを指定してください"}},
    {Message::kFailure, {
        "failed",
        "失敗"}},
    {Message::kUnknownOption, {
        "unknown option {1}",
        "不明なオプションです: {1}"}},
    {Message::kAmbiguousOption, {
        "ambiguous option {1}",
        "あいまいなオプションです: {1}"}},
    {Message::kUnwantedArgument, {
        "option {1} takes no argument",
        "オプション {1} は引数を取りません"}},
    {Message::kMissingArgument, {
        "option {1} requires an argument",
        "オプション {1} には引数が必要です"}},
    {Message::kBadSlots, {
        "invalid argument {2} for {1}: give slot numbers from 0 to 255 and ranges, such as 0 or 0-9,246-255",
        "{1} の引数 {2} が正しくありません: 0 から 255 までのスロット番号と範囲を 0 や 0-9,246-255 のように指定してください"}},
    {Message::kBadColor, {
        "invalid argument {2} for {1}: give auto, always or never",
        "{1} の引数 {2} が正しくありません: auto、always、never のいずれかを指定してください"}},
    {Message::kConflicting, {
        "options {1} and {2} cannot be given together",
        "オプション {1} と {2} は同時に指定できません"}},
    {Message::kHelpHint, {
        "Try 'palsort --help' for more information.",
        "詳しくは 'palsort --help' を実行してください。"}},
    {Message::kUsage, {
        "Usage: palsort [OPTION]... PATH...\n"
        "Rewrite each 8-bit (256-colour) BMP file in place with its palette sorted by\n"
        "how often each colour is used; the picture stays as it was. Indexed PNG files\n"
        "(1, 2, 4 or 8 bits, interlaced or not) are sorted too, alpha and all.\n"
        "\n"
        "A PATH that names a file is handled by its content, whatever its name; a folder\n"
        "is swept for the *.bmp and *.png files directly inside it. Relative paths are\n"
        "taken from the current folder, and a lone - is a path like any other.\n"
        "\n"
        "The files of a run whose palettes are the same (or hold the same entries in\n"
        "other slots) are sorted as one set: one order by their use together, so that\n"
        "they still share a palette afterwards (palsort -r sprites/).\n"
        "\n"
        "  -e, --each       sort each file by its own use alone instead\n"
        "  -s, --shared     sort the files that share a palette as sets (the default)\n"
        "  -k, --keep=SLOTS keep these palette slots where they are, with their pixels;\n"
        "                   SLOTS lists numbers and ranges (palsort -k 0 icons/ keeps a\n"
        "                   transparent slot 0; -k 0-9,246-255 the Windows colours)\n"
        "  -n, --check      change nothing: list the files that would be sorted; the\n"
        "                   answer depends on --each and --keep, so check with the\n"
        "                   options the files are sorted with\n"
        "      --palette-file=FILE  rewrite this palette file (JASC-PAL, GIMP .gpl,\n"
        "                   raw RGB or .act) in the new order of the set of files\n"
        "                   whose palette it holds; may be given more than once\n"
        "      --json       write what became of each file, then the counts, as JSON\n"
        "                   Lines on standard output (see palsort(1))\n"
        "      --show       change nothing: print each palette before and after,\n"
        "                   with the pixels that use each slot\n"
        "      --color[=WHEN]  draw --show's palettes in colour: auto (the default:\n"
        "                   on a terminal, unless TERM=dumb or NO_COLOR is set),\n"
        "                   always (also without WHEN) or never\n"
        "  -r, --recursive  sweep the subfolders of each folder too; no sweep follows\n"
        "                   a symbolic link, to a folder or a file\n"
        "  -v, --verbose    tell each set and what became of each file, then the counts\n"
        "  -q, --quiet      print nothing but errors\n"
        "  -h, --help       print this help and exit\n"
        "  -V, --version    print the version and exit\n"
        "      --           take every argument after it as a path\n"
        "\n"
        "Exit status:\n"
        "  0    every file was sorted, was in order already, or was left alone (not an\n"
        "       8-bit BMP palsort rewrites, or without any write permission bit)\n"
        "  1    with --check: some file would be sorted\n"
        "  2    a wrong option, no path, or a path that cannot be reached: nothing\n"
        "       is changed\n"
        "  255  a file or folder could not be read or written (after the rest of\n"
        "       the run)\n",
        "使い方: palsort [オプション]... パス...\n"
        "8ビット（256色）BMPファイルのパレットを色の使用頻度順に並べ替え、ファイルを\n"
        "その場で書き換えます。画像の見た目は変わりません。インデックスカラーのPNG\n"
        "ファイル（1・2・4・8ビット、インターレースの有無を問わず）も透明度ごと並べ替えます。\n"
        "\n"
        "ファイルを指すパスは名前にかかわらず中身で判断し、フォルダはその直下にある\n"
        "*.bmp と *.png ファイルを処理します。相対パスは現在のフォルダを基準とし、単独の - も\n"
        "ほかと同じくパスとして扱います。\n"
        "\n"
        "パレットが同じ（または同じ色を別のスロットに持つ）ファイルは一組とし、まとめて\n"
        "数えた使用頻度の一つの順に並べ替えて、パレットを共有したままにします\n"
        "（palsort -r sprites/）。\n"
        "\n"
        "  -e, --each       代わりに、各ファイルをそれぞれの使用頻度だけで並べ替える\n"
        "  -s, --shared     パレットを共有するファイルを組として並べ替える（既定）\n"
        "  -k, --keep=SLOTS 指定したスロットの色とその画素を動かさない。SLOTS は番号と\n"
        "                   範囲の並び（palsort -k 0 icons/ で透明色のスロット0を、\n"
        "                   -k 0-9,246-255 で Windows の固定色を保つ）\n"
        "  -n, --check      何も変更せず、並べ替えが必要なファイルを表示する。結果は\n"
        "                   --each と --keep によって変わるので、並べ替えるときと同じ\n"
        "                   オプションで確かめる\n"
        "      --palette-file=FILE  このパレットファイル（JASC-PAL、GIMP .gpl、\n"
        "                   RGB の並び、.act）を、その色をパレットに持つファイルの組の\n"
        "                   新しい順に書き換える（複数回指定できる）\n"
        "      --json       ファイルごとの結果と最後に件数を JSON Lines で標準出力に\n"
        "                   書く（palsort(1) を参照）\n"
        "      --show       何も変更せず、パレットの変更前と変更後を各スロットの\n"
        "                   画素数とともに表示する\n"
        "      --color[=WHEN]  --show のパレットを色で描く: auto（既定。端末で、\n"
        "                   TERM=dumb でも NO_COLOR の指定もないとき）、always\n"
        "                   （WHEN を省いたときも）、never\n"
        "  -r, --recursive  サブフォルダも処理する（フォルダの中のシンボリックリンクは\n"
        "                   フォルダへのものもファイルへのものもたどらない）\n"
        "  -v, --verbose    組ごと、ファイルごとの結果と、最後に件数を表示する\n"
        "  -q, --quiet      エラー以外は何も表示しない\n"
        "  -h, --help       このヘルプを表示して終了する\n"
        "  -V, --version    バージョンを表示して終了する\n"
        "      --           これより後の引数をすべてパスとして扱う\n"
        "\n"
        "終了ステータス:\n"
        "  0    すべてのファイルを並べ替えたか、すでに並んでいたか、対象外だった\n"
        "       （palsort が書き換える8ビットBMPではない、または書き込み許可がない）\n"
        "  1    --check で、並べ替えが必要なファイルがある\n"
        "  2    オプションの誤り、パスの指定がない、またはたどれないパスがある\n"
        "       （何も変更しない）\n"
        "  255  ファイルやフォルダを読み書きできなかった（残りは処理してから）\n"}},
    {Message::kStandardOutput, {
        "standard output",
        "標準出力"}},
    {Message::kSorted, {
        "sorted",
        "並べ替えました"}},
    {Message::kInOrder, {
        "already in order",
        "すでに使用順に並んでいます"}},
    {Message::kWouldSort, {
        "would be sorted",
        "並べ替えが必要です"}},
    {Message::kNotBmp, {
        "not a BMP file",
        "BMPファイルではありません"}},
    {Message::kNotEightBit, {
        "not an 8-bit BMP",
        "8ビットのBMPではありません"}},
    {Message::kUnknownLayout, {
        "8-bit BMP in a layout palsort does not rewrite",
        "palsort が書き換えない形式の8ビットBMPです"}},
    {Message::kDamaged, {
        "damaged BMP file",
        "壊れたBMPファイルです"}},
    {Message::kRle8Incomplete, {
        "RLE8 stream that skips pixels or is damaged",
        "RLE8データが画素を飛ばしているか、壊れています"}},
    {Message::kIndexPastPalette, {
        "pixel index past the end of the palette",
        "パレットにない色番号を使う画素があります"}},
    {Message::kNotIndexedPng, {
        "not an indexed PNG",
        "インデックスカラーのPNGではありません"}},
    {Message::kUnsafeChunk, {
        "PNG chunk palsort may not copy into a changed file",
        "palsort が書き換えたファイルに写せないPNGチャンクがあります"}},
    {Message::kAnimatedPng, {
        "animated PNG",
        "アニメーションPNGです"}},
    {Message::kDamagedPng, {
        "damaged PNG file",
        "壊れたPNGファイルです"}},
    {Message::kNotRegular, {
        "not a regular file",
        "通常のファイルではありません"}},
    {Message::kLink, {
        "a symbolic link, not followed",
        "シンボリックリンクなので、たどりません"}},
    {Message::kForeignLink, {
        "a symbolic link of another user's, not followed",
        "ほかのユーザーのシンボリックリンクなので、たどりません"}},
    {Message::kReadOnly, {
        "read-only",
        "読み取り専用です"}},
    {Message::kChanged, {
        "changed by another program while being sorted; left as it is",
        "並べ替え中にほかのプログラムが変更したため、そのままにしました"}},
    {Message::kTooLarge, {
        "too large to fit in memory",
        "大きすぎてメモリに収まりません"}},
    {Message::kWouldLose, {
        "not written: in place it would lose its set-ID bits or file capabilities, which only root could put back",
        "書き込みませんでした: そのまま書き込むと、root しか戻せない set-ID ビットやファイルケーパビリティが失われます"}},
    {Message::kOpenElsewhere, {
        "open in another program; left as it is",
        "ほかのプログラムが開いているため、そのままにしました"}},
    {Message::kForeignHardLink, {
        "a hard link of another user's file",
        "ほかのユーザーのファイルへのハードリンクなので、書き換えません"}},
    {Message::kNoRoom, {
        "not enough room on the disk for a safe rewrite; left as it is",
        "安全に書き換えるだけの空きがディスクにないため、そのままにしました"}},
    {Message::kInterrupted, {
        "not written: the run was stopped by a signal",
        "書き込みませんでした: シグナルで中止されました"}},
    {Message::kChangedKept, {
        "changed by another program while being written in place; its old bytes are kept in {1}",
        "書き込み中にほかのプログラムが変更しました。元の内容は {1} に残してあります"}},
    {Message::kLandedNew, {
        "{1}; the file holds its sorted bytes, which may not yet be safe from a power loss",
        "{1}。ファイルは並べ替えた内容になっていますが、停電に耐えるとは限りません"}},
    {Message::kKeptElsewhere, {
        "{1}; its other version is kept in {2}",
        "{1}。もう一方の版は {2} に残してあります"}},
    {Message::kRestored, {
        "restored from an interrupted write",
        "中断された書き込みから元に戻しました"}},
    {Message::kWouldRestore, {
        "its write was interrupted: a run without --check puts back its old bytes from {1}",
        "書き込みが中断されています。--check なしで実行すると {1} から元の内容に戻します"}},
    {Message::kUntrustedCopy, {
        "not sorted: an interrupted write left an undo copy that cannot be trusted (another owner, size or kind "
        "than palsort's own): {1}; both are left as they are",
        "並べ替えませんでした: 中断された書き込みが残した取り消し用のコピー {1} は、所有者・大きさ・種類が palsort "
        "の作るものと違うため信頼できません。どちらもそのままにしました"}},
    {Message::kRemoved, {
        "removed: a temporary file of palsort's left by an interrupted run",
        "中断された実行が残した palsort の一時ファイルを削除しました"}},
    {Message::kCopyIgnored, {
        "not used: named like an undo copy, in a folder others may write, but not one palsort would trust; "
        "left as it is",
        "使いませんでした: ほかのユーザーも書き込めるフォルダにある取り消し用のコピーの名前ですが、palsort "
        "が信頼できるものではありません。そのままにしました"}},
    {Message::kSummary, {
        "{1} sorted, {2} already in order, {3} left alone, {4} failed",
        "並べ替え {1} 件、並べ替え不要 {2} 件、対象外 {3} 件、失敗 {4} 件"}},
    {Message::kCheckSummary, {
        "{1} would be sorted, {2} already in order, {3} left alone, {4} failed",
        "要並べ替え {1} 件、並べ替え不要 {2} 件、対象外 {3} 件、失敗 {4} 件"}},
    {Message::kWithRestored, {
        "{1}; {2} restored from an interrupted write",
        "{1}、中断された書き込みから復元 {2} 件"}},
    {Message::kProgress, {
        "{1} of {2} files",
        "{2} 件中 {1} 件"}},
    {Message::kLeftWithSet, {
        "left as it is with the rest of its set",
        "組のほかのファイルとともに、そのままにしました"}},
    {Message::kHeldBack, {
        "not written: a palette file of the run fits no set of it, or more than one; left as it is",
        "書き込みませんでした: 指定のパレットファイルがどの組にも合わない（または複数の組に合う）ため、そのままにしました"}},
    {Message::kAloneLine, {
        "{1}, alone",
        "{1}（単独）"}},
    {Message::kInSetLine, {
        "{1}, in set {2}",
        "{1}（組 {2}）"}},
    {Message::kSetFormed, {
        "set {1}: {2} files that share a palette, the first {3}",
        "組 {1}: パレットを共有するファイル {2} 件、最初は {3}"}},
    {Message::kSetLeftWhole, {
        "set {1} ({2} files, the first {3}) left as it is: its files lie in more folders named on the command "
        "line than palsort may hold open at once (limit of open files {4}); name fewer, or raise the limit "
        "(ulimit -n)",
        "組 {1}（{2} 件、最初は {3}）はそのままにしました: そのファイルが、palsort が同時に開いておける数"
        "（開けるファイル数の上限 {4}）より多くの、コマンドラインで指定したフォルダにあります。指定を減らすか、"
        "上限を上げてください（ulimit -n）"}},
    {Message::kFileLeftWhole, {
        "left as it is: its folder is one of more folders named on the command line than palsort may hold open "
        "at once (limit of open files {1}); name fewer, or raise the limit (ulimit -n)",
        "そのままにしました: このファイルのフォルダは、palsort が同時に開いておける数（開けるファイル数の上限 "
        "{1}）より多い、コマンドラインで指定したフォルダの一つです。指定を減らすか、上限を上げてください"
        "（ulimit -n）"}},
    {Message::kSetsPart, {
        "{1} sets of files that share a palette",
        "パレットを共有する組 {1} 組"}},
    {Message::kOneSetPart, {
        "1 set of files that share a palette",
        "パレットを共有する組 1 組"}},
    {Message::kAlonePart, {
        "{1} files alone",
        "単独 {1} 件"}},
    {Message::kOneAlonePart, {
        "1 file alone",
        "単独 1 件"}},
    {Message::kSetsAndAlone, {
        "{1}, {2}",
        "{1}、{2}"}},
    {Message::kSetSummary, {
        "{1} sorted: {2}; {3} already in order, {4} left alone, {5} failed",
        "並べ替え {1} 件（{2}）、並べ替え不要 {3} 件、対象外 {4} 件、失敗 {5} 件"}},
    {Message::kCheckSetSummary, {
        "{1} would be sorted: {2}; {3} already in order, {4} left alone, {5} failed",
        "要並べ替え {1} 件（{2}）、並べ替え不要 {3} 件、対象外 {4} 件、失敗 {5} 件"}},
    {Message::kNoFilesFound, {
        "no BMP files found in {1}",
        "{1} に BMP ファイルが見つかりませんでした"}},
    {Message::kOnlySubfolders, {
        "no BMP files of its own, only subfolders: give -r (--recursive) to sort those too",
        "このフォルダ自身には BMP ファイルがなく、サブフォルダだけがあります。サブフォルダも処理するには -r（--recursive）を指定してください"}},
    {Message::kAllInOrder, {
        "{1} files in order",
        "{1} 件のファイルはすべて使用順に並んでいます"}},
    {Message::kOneInOrder, {
        "1 file in order",
        "1 件のファイルは使用順に並んでいます"}},
    {Message::kShowBefore, {
        "before",
        "変更前"}},
    {Message::kShowAfter, {
        "after",
        "変更後"}},
    {Message::kShowSlot, {
        "slot",
        "番号"}},
    {Message::kShowCount, {
        "count",
        "画素数"}},
    {Message::kPaletteFileUnknown, {
        "not a palette file palsort reads (JASC-PAL, GIMP, raw RGB or .act); left as it is",
        "palsort が読むパレットファイル（JASC-PAL、GIMP、RGB の並び、.act）ではないため、そのままにしました"}},
    {Message::kPaletteFileDamaged, {
        "damaged palette file; left as it is",
        "壊れたパレットファイルなので、そのままにしました"}},
    {Message::kPaletteFileNoMatch, {
        "its colours are those of no set of files of this run; left as it is",
        "色がこの実行のどのファイルの組のパレットとも一致しないため、そのままにしました"}},
    {Message::kPaletteFileMatches, {
        "its colours are those of more than one set of files of this run ({1}); left as it is",
        "色がこの実行の複数のファイルの組のパレットと一致する（{1}）ため、そのままにしました"}},
    {Message::kPaletteFileSetLeft, {
        "its set was not sorted whole ({1} was not); left as it is",
        "組のファイルがすべては並べ替えられなかった（{1}）ため、そのままにしました"}},
    {Message::kPaletteFileSet, {
        "set {1}",
        "組 {1}"}},
    {Message::kPaletteFileOrderOf, {
        "{1} (the palette of {2})",
        "{1}（{2} のパレット）"}},
    {Message::kWithPaletteFiles, {
        "{1}; palette files: {2} sorted, {3} already in order, {4} left alone, {5} failed",
        "{1}。パレットファイル: 並べ替え {2} 件、並べ替え不要 {3} 件、対象外 {4} 件、失敗 {5} 件"}},
    {Message::kWithCheckedPaletteFiles, {
        "{1}; palette files: {2} would be sorted, {3} already in order, {4} left alone, {5} failed",
        "{1}。パレットファイル: 要並べ替え {2} 件、並べ替え不要 {3} 件、対象外 {4} 件、失敗 {5} 件"}},
};
// clang-format on

constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kMessages); ++i) {
    if (static_cast<std::size_t>(kMessages[i].message) != i) return false;
  }
  return std::size(kMessages) == static_cast<std::size_t>(Message::kMessageCount);
}
static_assert(RowsInOrder(), "one row per Message, in the enum's order");

// Whether the locale name is one of Japanese ("ja", "ja_JP.UTF-8").
bool IsJapanese(const char* locale) { return std::strncmp(locale, "ja", 2) == 0; }

}  // namespace

Language LanguageFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return IsJapanese(value) ? Language::kJapanese : Language::kEnglish;
  }
  return Language::kEnglish;
}

const char* MessageText(Message message, Language language) {
  return kMessages[static_cast<std::size_t>(message)].text[static_cast<std::size_t>(language)];
}

std::string FillMessage(Message message, Language language, std::initializer_list<std::string_view> values) {
  const std::string_view text = MessageText(message, language);
  std::string filled;
  filled.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}') {
      const std::size_t slot = static_cast<std::size_t>(text[i + 1] - '1');
      if (slot < values.size()) {
        filled += values.begin()[slot];
        i += 2;
        continue;
      }
    }
    filled += text[i];
  }
  return filled;
}
