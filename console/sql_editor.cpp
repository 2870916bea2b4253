#include "console/sql_editor.h"

#include <cstddef>

#include "sql/lexer.h"

namespace kartova {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) {
  return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// Letters of any script count, so that Hungarian names are one word.
bool IsWordChar(char16_t c) {
  return IsDigit(c) || c == u'_' || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
         c >= 0x80;
}

class TLineScanner {
 public:
  TLineScanner(std::u16string_view line, int& state) : s_(line), state_(state) {}

  std::vector<TSqlSpan> Run() {
    ContinueOpenConstruct();
    while (i_ < s_.size()) {
      const char16_t c = s_[i_];
      const char16_t next = i_ + 1 < s_.size() ? s_[i_ + 1] : u' ';
      if (c == u'-' && next == u'-') {
        Add(i_, s_.size(), TSqlTokenKind::kComment);
        i_ = s_.size();
      } else if (c == u'/' && next == u'*') {
        BlockComment(i_, i_ + 2);
      } else if (c == u'\'') {
        Quoted(i_, i_ + 1, u'\'', kSqlInString, TSqlTokenKind::kString);
      } else if (c == u'"') {
        Quoted(i_, i_ + 1, u'"', kSqlInDoubleQuoted, TSqlTokenKind::kQuotedName);
      } else if (c == u'[') {
        Quoted(i_, i_ + 1, u']', kSqlInBracketed, TSqlTokenKind::kQuotedName);
      } else if (IsDigit(c) || (c == u'.' && IsDigit(next)) || (c == u'$' && IsHexDigit(next))) {
        Number();
      } else if (IsWordChar(c)) {
        Word();
      } else {
        ++i_;
      }
    }
    return std::move(spans_);
  }

 private:
  void Add(std::size_t from, std::size_t to, TSqlTokenKind kind) {
    if (to > from) spans_.push_back({static_cast<int>(from), static_cast<int>(to - from), kind});
  }

  // A construct the line before left open goes on from the line's start.
  void ContinueOpenConstruct() {
    switch (state_) {
      case kSqlInBlockComment:
        BlockComment(0, 0);
        break;
      case kSqlInString:
        Quoted(0, 0, u'\'', kSqlInString, TSqlTokenKind::kString);
        break;
      case kSqlInDoubleQuoted:
        Quoted(0, 0, u'"', kSqlInDoubleQuoted, TSqlTokenKind::kQuotedName);
        break;
      case kSqlInBracketed:
        Quoted(0, 0, u']', kSqlInBracketed, TSqlTokenKind::kQuotedName);
        break;
      default:
        state_ = kSqlNormal;
    }
  }

  // A block comment that starts at `from`, its text at `body`.
  void BlockComment(std::size_t from, std::size_t body) {
    const std::size_t end = s_.find(u"*/", body);
    if (end == std::u16string_view::npos) {
      Add(from, s_.size(), TSqlTokenKind::kComment);
      i_ = s_.size();
      state_ = kSqlInBlockComment;
      return;
    }
    Add(from, end + 2, TSqlTokenKind::kComment);
    i_ = end + 2;
    state_ = kSqlNormal;
  }

  // Quoted text that starts at `from`, its text at `body`, closed by
  // `close`; a doubled closing character stands for itself.
  void Quoted(std::size_t from, std::size_t body, char16_t close, int openState,
              TSqlTokenKind kind) {
    std::size_t k = body;
    while (k < s_.size()) {
      if (s_[k] == close) {
        if (k + 1 < s_.size() && s_[k + 1] == close) {
          k += 2;
          continue;
        }
        Add(from, k + 1, kind);
        i_ = k + 1;
        state_ = kSqlNormal;
        return;
      }
      ++k;
    }
    Add(from, s_.size(), kind);
    i_ = s_.size();
    state_ = openState;
  }

  void Number() {
    const std::size_t from = i_;
    if (s_[i_] == u'$' || (s_[i_] == u'0' && i_ + 1 < s_.size() && s_[i_ + 1] == u'x')) {
      i_ += s_[i_] == u'$' ? 1 : 2;
      while (i_ < s_.size() && IsHexDigit(s_[i_])) ++i_;
    } else {
      while (i_ < s_.size() && (IsDigit(s_[i_]) || s_[i_] == u'.')) ++i_;
      if (i_ < s_.size() && (s_[i_] == u'e' || s_[i_] == u'E')) {
        std::size_t k = i_ + 1;
        if (k < s_.size() && (s_[k] == u'+' || s_[k] == u'-')) ++k;
        if (k < s_.size() && IsDigit(s_[k])) {
          i_ = k;
          while (i_ < s_.size() && IsDigit(s_[i_])) ++i_;
        }
      }
    }
    // Digits running into letters make a name, not a number.
    if (i_ < s_.size() && IsWordChar(s_[i_])) {
      while (i_ < s_.size() && IsWordChar(s_[i_])) ++i_;
      return;
    }
    Add(from, i_, TSqlTokenKind::kNumber);
  }

  void Word() {
    const std::size_t from = i_;
    bool ascii = true;
    while (i_ < s_.size() && IsWordChar(s_[i_])) {
      ascii = ascii && s_[i_] < 0x80;
      ++i_;
    }
    // A word after "." is a field or table name, whatever it spells.
    if (!ascii || (from > 0 && s_[from - 1] == u'.') || (from > 0 && s_[from - 1] == u':')) return;
    std::string word(i_ - from, ' ');
    for (std::size_t k = from; k < i_; ++k) word[k - from] = static_cast<char>(s_[k]);
    if (kivo::ReservedWordNumber(word) != kivo::kNoReservedWord)
      Add(from, i_, TSqlTokenKind::kReservedWord);
  }

  std::u16string_view s_;
  int& state_;
  std::size_t i_ = 0;
  std::vector<TSqlSpan> spans_;
};

// The number that starts at `at` of `text`, if one does.
std::optional<int> NumberAt(std::string_view text, std::size_t at) {
  long value = 0;
  std::size_t k = at;
  while (k < text.size() && text[k] >= '0' && text[k] <= '9' && value < 100000000) {
    value = value * 10 + (text[k] - '0');
    ++k;
  }
  if (k == at) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::vector<TSqlSpan> HighlightSqlLine(std::u16string_view line, int& state) {
  return TLineScanner(line, state).Run();
}

std::optional<TSqlPosition> ErrorPosition(std::string_view message) {
  constexpr std::string_view kLine = "at line ";
  constexpr std::string_view kColumn = ", column ";
  const std::size_t at = message.rfind(kLine);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t line_at = at + kLine.size();
  const std::optional<int> line = NumberAt(message, line_at);
  if (!line || *line < 1) return std::nullopt;
  std::size_t after = line_at;
  while (after < message.size() && message[after] >= '0' && message[after] <= '9') ++after;
  TSqlPosition position{*line, 1};
  if (message.substr(after, kColumn.size()) == kColumn) {
    const std::optional<int> column = NumberAt(message, after + kColumn.size());
    if (column && *column >= 1) position.column = *column;
  }
  return position;
}

}  // namespace kartova
