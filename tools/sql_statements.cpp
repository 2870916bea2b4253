#include "tools/sql_statements.h"

#include <exception>

#include "console/sql_editor.h"
#include "platform/error_codes.h"
#include "platform/errors.h"

namespace kivo::tools {

namespace {

// Kept after the typed text while the lexer looks at it. A statement that
// runs into it has no ";" of its own yet; the line break ends a line
// comment, "x" is a token that shows whether a block comment swallowed it,
// and its ";" stops the lexer.
constexpr std::string_view kSentinel = "\nx;";

// Lexical errors the lexer raises in the middle of a statement, each
// repaired by neutralising one character before the next look. A statement
// with more is handed to the engine whole, which reports them.
constexpr int kMaxRepairs = 64;

// The offset of (line, column) in `text`, counting the way the lexer does
// from `from`: a line feed starts a line, a carriage return takes no
// column. npos when the text has no such place.
std::size_t OffsetOfPlace(std::string_view text, const TLexPlace& from, int line, int column) {
  int l = from.Line;
  int c = from.Column;
  for (std::size_t p = from.Offset; p < text.size() && l <= line; ++p) {
    if (l == line && c == column) return p;
    if (text[p] == '\n') {
      ++l;
      c = 1;
    } else if (text[p] != '\r') {
      ++c;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void TStatementBuffer::AddLine(std::string_view line) {
  if (text_.empty()) text_ = kSentinel;
  if (start_.Offset > 0) {
    // Statements taken before are dropped, so the text holds one statement.
    text_.erase(0, start_.Offset);
    start_ = TLexPlace{};
  }
  std::string added(line);
  added += '\n';
  text_.insert(text_.size() - kSentinel.size(), added);
  if (pending_ != TPendingText::kStatement || line.find(';') != std::string_view::npos)
    look_ = true;
}

std::optional<std::string> TStatementBuffer::NextStatement() {
  if (!look_) return std::nullopt;
  const std::size_t from = start_.Offset;
  const std::optional<std::size_t> end = FindEnd();
  if (!end) {
    look_ = false;
    if (pending_ == TPendingText::kNothing) Clear();
    return std::nullopt;
  }
  return text_.substr(from, *end - from);
}

std::optional<std::string> TStatementBuffer::TakeRest() {
  std::optional<std::string> rest;
  if (pending_ == TPendingText::kStatement)
    rest = text_.substr(start_.Offset, text_.size() - kSentinel.size() - start_.Offset);
  Clear();
  return rest;
}

void TStatementBuffer::Clear() {
  text_.clear();
  start_ = TLexPlace{};
  pending_ = TPendingText::kNothing;
  look_ = false;
}

std::optional<std::size_t> TStatementBuffer::Look(const std::string& text) {
  const std::size_t typed = text_.size() - kSentinel.size();
  // The lexer reads the text in place; it lives only in this call.
  const std::shared_ptr<const std::string> shared(std::shared_ptr<void>(), &text);
  TKivoLexer lexer(shared, nullptr, start_, 1);
  if (lexer.End().Offset <= typed) {
    start_ = lexer.End();
    return start_.Offset;
  }
  if (lexer.CommandCount() == 0) {
    pending_ = TPendingText::kComment;
  } else {
    // The sentinel's token first: nothing was typed but blanks and comments.
    const char* first = lexer.TokenAt(0, 0).Text.data();
    const bool sentinelFirst = first >= text.data() + typed && first < text.data() + text.size();
    pending_ = sentinelFirst ? TPendingText::kNothing : TPendingText::kStatement;
  }
  return std::nullopt;
}

std::optional<std::size_t> TStatementBuffer::FindEnd() {
  const std::size_t typed = text_.size() - kSentinel.size();
  // The text the lexer reads: text_ itself until an error needs a repaired copy.
  std::string repaired;
  const std::string* text = &text_;
  for (int repairs = 0; repairs <= kMaxRepairs; ++repairs) {
    try {
      return Look(*text);
    } catch (const ZorException& e) {
      const int code = e.NativeError();
      if (code == native_error::kUnterminatedString) {
        // Only the end of the text leaves a string open: more lines follow.
        pending_ = TPendingText::kStatement;
        return std::nullopt;
      }
      const std::optional<kartova::TSqlPosition> place = kartova::ErrorPosition(e.Message());
      if ((code != native_error::kMissingRightParenthesis &&
           code != native_error::kUnexpectedRightParenthesis &&
           code != native_error::kInvalidNumericSymbol) ||
          !place)
        break;
      const int line = place->line;
      const int column = place->column;
      const std::size_t at = OffsetOfPlace(*text, start_, line, column);
      if (at == std::string_view::npos || at >= typed) break;
      if ((*text)[at] == ';') {
        // A number cut short by the ";" that ends its statement.
        start_ = TLexPlace{at + 1, line, column + 1};
        return start_.Offset;
      }
      // Parentheses and the characters of numbers never decide where a
      // string or comment starts: with the offending one neutralised the
      // lexer finds the same end.
      if (text == &text_) {
        repaired = text_;
        text = &repaired;
      }
      repaired[at] = code == native_error::kInvalidNumericSymbol ? '0' : ' ';
    } catch (const std::exception&) {
      break;
    }
  }
  // The lexer cannot say: the whole text is the statement, and running it
  // reports what is wrong with it.
  start_ = TLexPlace{typed, 1, 1};
  return typed;
}

bool IsRowStatement(const std::string& ansi) {
  try {
    TKivoLexer lexer(ansi);
    TToken first;
    if (!lexer.NextCommand() || !lexer.GetCurrentToken(first)) return false;
    static const std::uint16_t kSelect = ReservedWordNumber("SELECT");
    return first.TokenType == tktLeftParenthesis || TKivoLexer::IsReservedWord(first, kSelect);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kivo::tools
