// What the SQL editor shows beyond the text: the colour of each token
// (reserved words, strings, numbers, comments, quoted names) and where an
// error's message says the text is at fault.
//
// The highlighter reads the editor one line at a time, as the editor
// repaints it, so a construct that spans lines (a block comment, a string
// or quoted name with a line break in it) is carried from one line to the
// next as a state number. It follows the SQL lexer's rules: "--" comments
// to the end of the line, "/* */" comments, '...' strings and "..." or
// [...] names with a doubled closing character standing for itself,
// numbers with a fraction, an exponent or a "$" or "0x" hexadecimal form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kartova {

enum class TSqlTokenKind { kReservedWord, kString, kNumber, kComment, kQuotedName };

// A highlighted run of a line, in UTF-16 code units as the editor counts them.
struct TSqlSpan {
  int start = 0;
  int length = 0;
  TSqlTokenKind kind = TSqlTokenKind::kReservedWord;
  bool operator==(const TSqlSpan&) const = default;
};

// What a line leaves open for the next one.
enum TSqlLineState : int {
  kSqlNormal = 0,
  kSqlInBlockComment = 1,
  kSqlInString = 2,
  kSqlInDoubleQuoted = 3,
  kSqlInBracketed = 4,
};

// The spans of `line` (without its line break) that begins in `state`, in
// order; `state` comes back as the state at the line's end.
std::vector<TSqlSpan> HighlightSqlLine(std::u16string_view line, int& state);

// The position an error's message names, as "at line L, column C" or "at
// line L" (column 1 then); the last such mention counts, since a quoted
// token earlier in the message may hold any text.
struct TSqlPosition {
  int line = 0;
  int column = 0;
  bool operator==(const TSqlPosition&) const = default;
};
std::optional<TSqlPosition> ErrorPosition(std::string_view message);

}  // namespace kartova
