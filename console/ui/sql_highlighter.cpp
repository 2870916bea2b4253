#include "console/ui/sql_highlighter.h"

#include <QColor>
#include <QFont>
#include <string_view>

namespace kartova {

TSqlHighlighter::TSqlHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
  QTextCharFormat& word = formats_[static_cast<std::size_t>(TSqlTokenKind::kReservedWord)];
  word.setForeground(QColor(0, 0, 160));
  word.setFontWeight(QFont::Bold);
  formats_[static_cast<std::size_t>(TSqlTokenKind::kString)].setForeground(QColor(160, 0, 0));
  formats_[static_cast<std::size_t>(TSqlTokenKind::kNumber)].setForeground(QColor(0, 128, 128));
  QTextCharFormat& comment = formats_[static_cast<std::size_t>(TSqlTokenKind::kComment)];
  comment.setForeground(QColor(110, 110, 110));
  comment.setFontItalic(true);
  formats_[static_cast<std::size_t>(TSqlTokenKind::kQuotedName)].setForeground(QColor(128, 64, 0));
}

void TSqlHighlighter::highlightBlock(const QString& text) {
  int state = previousBlockState();
  if (state < 0) state = kSqlNormal;
  const std::u16string_view line(reinterpret_cast<const char16_t*>(text.utf16()),
                                 static_cast<std::size_t>(text.size()));
  for (const TSqlSpan& span : HighlightSqlLine(line, state))
    setFormat(span.start, span.length, Format(span.kind));
  setCurrentBlockState(state);
}

}  // namespace kartova
