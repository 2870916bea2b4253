#include "tools/result_printer.h"

#include <memory>
#include <optional>
#include <vector>

#include "dataset/dataset.h"
#include "dataset/fields.h"
#include "platform/cancel.h"
#include "platform/locale.h"
#include "platform/streams.h"

namespace kivo::tools {

namespace {

// The look-ahead of the table also stops at this much text, so that a few
// large memos among the first rows cannot hold much memory.
constexpr std::size_t kMaxLookaheadBytes = std::size_t{8} << 20;

bool IsNumberType(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return true;
    default:
      return false;
  }
}

std::string HexText(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (const unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// The UTF-8 text of a field's value; nullopt for null.
std::optional<std::string> ValueText(TField& field) {
  if (field.IsNull()) return std::nullopt;
  switch (field.DataType()) {
    case ftMemo:
    case ftFmtMemo:
      return Cp1250ToUtf8(field.AsString());
    case ftWideString:
      return Utf16ToUtf8(field.AsWideString());
    case ftBytes:
      return HexText(field.AsString());
    default:
      break;
  }
  if (field.IsBlob()) {
    // Only the size is shown: the bytes are not read.
    const std::int64_t size = field.DataSet()->CreateBlobStream(&field, kBlobRead)->Size();
    return "<" + std::to_string(size) + " bytes>";
  }
  return Cp1250ToUtf8(field.AsString());
}

using TRow = std::vector<std::optional<std::string>>;

std::vector<TField*> ShownFields(TDataSet& data) {
  std::vector<TField*> fields;
  for (int i = 0; i < data.Fields().Count(); ++i)
    if (data.Fields()[i].Visible()) fields.push_back(&data.Fields()[i]);
  return fields;
}

TRow ReadRow(const std::vector<TField*>& fields) {
  TRow row;
  row.reserve(fields.size());
  for (TField* field : fields) row.push_back(ValueText(*field));
  return row;
}

// A value as one line of the table.
std::string TableCell(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  std::string cell;
  cell.reserve(value->size());
  for (std::size_t i = 0; i < value->size(); ++i) {
    const char c = (*value)[i];
    if (c == '\r' || c == '\n') {
      cell += "\\n";
      if (c == '\r' && i + 1 < value->size() && (*value)[i + 1] == '\n') ++i;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      cell += ' ';
    } else {
      cell += c;
    }
  }
  return cell;
}

struct TColumn {
  std::size_t width = 0;
  bool right = false;
};

// One line of the table; the last column gets no trailing blanks.
void WriteLine(std::ostream& out, const std::vector<TColumn>& columns,
               const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += " | ";
    const std::size_t width = DisplayWidth(cells[i]);
    const std::size_t pad = width < columns[i].width ? columns[i].width - width : 0;
    if (columns[i].right) line.append(pad, ' ');
    line += cells[i];
    if (!columns[i].right && i + 1 < cells.size()) line.append(pad, ' ');
  }
  line += '\n';
  out << line;
}

void WriteTableRow(std::ostream& out, const std::vector<TColumn>& columns, const TRow& row) {
  std::vector<std::string> cells;
  cells.reserve(row.size());
  for (const auto& value : row) cells.push_back(TableCell(value));
  WriteLine(out, columns, cells);
}

bool NeedsQuotes(const std::string& text) {
  if (text.empty()) return true;
  if (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t')
    return true;
  return text.find_first_of(",\"\r\n") != std::string::npos;
}

void AppendCsvValue(std::string& line, const std::string& text) {
  if (!NeedsQuotes(text)) {
    line += text;
    return;
  }
  line += '"';
  for (const char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (const unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++width;
  return width;
}

std::int64_t WriteAlignedRows(TDataSet& data, std::ostream& out, std::size_t lookahead) {
  const std::vector<TField*> fields = ShownFields(data);
  std::vector<TColumn> columns(fields.size());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    names.push_back(TableCell(Cp1250ToUtf8(fields[i]->DisplayName())));
    columns[i].width = DisplayWidth(names.back());
    columns[i].right = IsNumberType(fields[i]->DataType());
  }
  // The first rows are read ahead to measure the columns.
  std::vector<TRow> ahead;
  std::size_t aheadBytes = 0;
  data.First();
  for (; !data.Eof() && ahead.size() < lookahead && aheadBytes < kMaxLookaheadBytes; data.Next()) {
    PollCancel();
    ahead.push_back(ReadRow(fields));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string cell = TableCell(ahead.back()[i]);
      aheadBytes += cell.size();
      columns[i].width = std::max(columns[i].width, DisplayWidth(cell));
    }
  }
  WriteLine(out, columns, names);
  std::vector<std::string> rule;
  for (const TColumn& column : columns) rule.emplace_back(column.width, '-');
  std::string ruleLine;
  for (std::size_t i = 0; i < rule.size(); ++i) ruleLine += (i > 0 ? "-+-" : "") + rule[i];
  out << ruleLine << '\n';

  std::int64_t rows = 0;
  for (const TRow& row : ahead) {
    WriteTableRow(out, columns, row);
    ++rows;
  }
  ahead.clear();
  for (; !data.Eof(); data.Next()) {
    PollCancel();
    WriteTableRow(out, columns, ReadRow(fields));
    ++rows;
  }
  out << "(" << rows << (rows == 1 ? " row)\n" : " rows)\n");
  return rows;
}

std::int64_t WriteCsvRows(TDataSet& data, std::ostream& out) {
  const std::vector<TField*> fields = ShownFields(data);
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    AppendCsvValue(line, Cp1250ToUtf8(fields[i]->DisplayName()));
  }
  line += "\r\n";
  out << line;
  std::int64_t rows = 0;
  for (data.First(); !data.Eof(); data.Next()) {
    PollCancel();
    line.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ',';
      if (const std::optional<std::string> value = ValueText(*fields[i]))
        AppendCsvValue(line, *value);
    }
    line += "\r\n";
    out << line;
    ++rows;
  }
  return rows;
}

}  // namespace kivo::tools
