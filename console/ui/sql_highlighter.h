// Colours the SQL editor's text as the editor repaints it: reserved words,
// strings, numbers, comments and quoted names (console/sql_editor.h reads
// the tokens).
#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <array>

#include "console/sql_editor.h"

namespace kartova {

class TSqlHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  explicit TSqlHighlighter(QTextDocument* document);

  // The format given to tokens of `kind`.
  const QTextCharFormat& Format(TSqlTokenKind kind) const {
    return formats_[static_cast<std::size_t>(kind)];
  }

 protected:
  void highlightBlock(const QString& text) override;

 private:
  std::array<QTextCharFormat, 5> formats_;
};

}  // namespace kartova
