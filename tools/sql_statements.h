// The SQL text of `kvbtool sql`: cutting typed lines into statements, and
// telling statements that return rows from the others.
//
// A statement ends at a ";" that the engine's own lexer (sql/lexer.h) reads
// as the end of a statement: not inside a quoted string, a bracketed name or
// a comment. The shell asks the lexer rather than scanning for quotes itself
// because the lexer's rules depend on context (a quote right after a word
// is part of the word), so that the shell and the engine always agree on
// where a statement ends.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sql/lexer.h"

namespace kivo::tools {

// What is waiting in a TStatementBuffer.
enum class TPendingText {
  kNothing,    // nothing but blanks and complete comments
  kComment,    // an unfinished block comment and nothing else
  kStatement,  // the start of a statement, without its ";"
};

// Collects lines and hands out complete statements. The text is UTF-8 as
// typed; the delimiters the lexer looks at are ASCII, so the statement ends
// where they would in the engine's code page.
class TStatementBuffer {
 public:
  // Appends one line; the line break is added here.
  void AddLine(std::string_view line);
  // The next complete statement (with what precedes it since the last one,
  // and its ";"), or nullopt when none is complete yet.
  std::optional<std::string> NextStatement();
  // What is left after the complete statements have been taken.
  TPendingText Pending() const { return pending_; }
  // The unfinished statement at the end of the input, and the buffer
  // emptied; nullopt when only blanks and comments were left.
  std::optional<std::string> TakeRest();
  void Clear();

 private:
  // Where the next statement ends in text_ (offset past its ";"), or
  // nullopt, with pending_ set to what is waiting.
  std::optional<std::size_t> FindEnd();
  // One look of the lexer at `text` (text_ or a repaired copy of it) from
  // start_; raises the lexer's error.
  std::optional<std::size_t> Look(const std::string& text);

  std::string text_;
  // Where the next statement starts, with its line and column.
  TLexPlace start_;
  TPendingText pending_ = TPendingText::kNothing;
  // Whether text_ may hold a complete statement: a ";" came since the last
  // look, or the last look found no statement begun.
  bool look_ = false;
};

// True when `ansi` (one statement in the engine's code page) returns rows:
// its first token is SELECT or "(", as the SQL processor decides. Text the
// lexer refuses counts as no query; running it reports the error.
bool IsRowStatement(const std::string& ansi);

}  // namespace kivo::tools
