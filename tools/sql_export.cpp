#include "tools/sql_export.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>

#include "dataset/field_defs.h"
#include "dataset/field_type.h"
#include "engine/data_manager.h"
#include "engine/field_types.h"
#include "engine/index_key.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/little_endian.h"
#include "platform/locale.h"
#include "platform/streams.h"
#include "tools/opened_database.h"

namespace kivo::tools {

namespace {

// The day number of 31 December 9999, the last day a stored date can name.
constexpr std::int64_t kLastStoredDay = 3652059;
// Values written as NULL that are listed per table before the rest are
// only counted, so that a damaged table does not flood standard error.
constexpr std::int32_t kMaxListedProblems = 10;
// PostgreSQL cuts longer names to this many bytes, so index names made
// unique here must be unique within it.
constexpr std::size_t kPostgreSQLNameBytes = 63;
// Records written between checks that standard output still takes text:
// a closed pipe or a full disk stops the export instead of reading on.
constexpr std::int32_t kRowsPerOutputCheck = 4096;

// ---------------------------------------------------------------- text

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0xC2 || c > 0xF4) return false;
    const std::size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;  // continuation bytes
    std::uint32_t code = c & (0x3Fu >> extra);
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// A table name in UTF-8: container names are spelled in the engine's code
// page; a directory's file names are taken as UTF-8 when they are.
std::string TableNameText(const TTableSource& source, const std::string& stored) {
  return source.ansiNames || !IsUtf8(stored) ? Cp1250ToUtf8(stored) : stored;
}

// An SQL identifier: always quoted, so that any name (a reserved word, a
// space, a quote) is taken as it is.
std::string Quoted(std::string_view name) {
  std::string text = "\"";
  for (char c : name) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

// Text inside a "-- " comment line: line breaks would end the comment.
std::string CommentText(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// An SQL string literal: quotes doubled, line breaks kept as they are (both
// databases take them inside a literal).
void AppendText(std::string& out, std::string_view utf8) {
  out.reserve(out.size() + utf8.size() + 2);
  out += '\'';
  for (char c : utf8) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

// A binary literal: X'0A1B' in standard SQL, '\x0a1b' for a PostgreSQL
// bytea (with standard_conforming_strings on, which the script sets).
void AppendBinary(std::string& out, const std::uint8_t* p, std::size_t size, TSqlDialect dialect) {
  const char* digits =
      dialect == TSqlDialect::kPostgreSQL ? "0123456789abcdef" : "0123456789ABCDEF";
  out.reserve(out.size() + 2 * size + 4);
  out += dialect == TSqlDialect::kPostgreSQL ? "'\\x" : "X'";
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  out += '\'';
}

template <typename T>
void AppendNumber(std::string& out, T value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

// A double in its shortest form that reads back as the same double.
// Returns false (nothing appended) for a NaN in standard SQL, which has no
// form for it; infinities overflow to themselves when read.
bool AppendDouble(std::string& out, double value, TSqlDialect dialect) {
  const bool pg = dialect == TSqlDialect::kPostgreSQL;
  if (std::isnan(value)) {
    if (!pg) return false;
    out += "'NaN'";
  } else if (std::isinf(value)) {
    out += pg ? (value > 0 ? "'Infinity'" : "'-Infinity'") : (value > 0 ? "9e999" : "-9e999");
  } else {
    AppendNumber(out, value);
  }
  return true;
}

void AppendDigits(std::string& out, int value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*d", width, value);
  out += text;
}

// "YYYY-MM-DD" of a day number in 1 .. kLastStoredDay.
void AppendDate(std::string& out, std::int64_t day) {
  const DateTimeParts p = DecodeDateTime(static_cast<double>(day - kDateDelta));
  AppendDigits(out, p.year, 4);
  out += '-';
  AppendDigits(out, p.month, 2);
  out += '-';
  AppendDigits(out, p.day, 2);
}

// "HH:MM:SS", with ".mmm" when there are milliseconds; 0 <= ms < a day.
void AppendTime(std::string& out, std::int64_t ms) {
  AppendDigits(out, static_cast<int>(ms / 3600000), 2);
  out += ':';
  AppendDigits(out, static_cast<int>(ms / 60000 % 60), 2);
  out += ':';
  AppendDigits(out, static_cast<int>(ms / 1000 % 60), 2);
  if (ms % 1000 != 0) {
    out += '.';
    AppendDigits(out, static_cast<int>(ms % 1000), 3);
  }
}

// Lower-case ASCII: the names SQLite takes for the same (PostgreSQL tells
// quoted names apart by case, so this is the stricter rule).
std::string Folded(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// `name` cut at a character boundary to at most `limit` bytes.
std::string CutUtf8(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// ---------------------------------------------------------------- values

// Whether a field's stored value reads as null: its null flag, or a date or
// date-time of no day, as the data set reads them.
bool ValueIsNull(const TKivoDataManager& m, const std::uint8_t* image, std::int32_t field) {
  if (IsFieldNull(m.Layout(), image, field)) return true;
  const TFieldHeader& f = m.FieldHeader(field);
  const std::uint8_t* p = image + m.FieldOffset(field);
  if (f.FieldType == ftDate) return LoadLE<std::int32_t>(p) <= 0;
  if (f.FieldType == ftDateTime) {
    const double days = LoadLE<double>(p) / static_cast<double>(kMsPerDay);
    return !(days >= 1 || days <= -1);
  }
  return false;
}

// The column type of a field: a type both databases know and that holds
// every value of the field exactly.
std::string ColumnType(const TFieldHeader& f, TSqlDialect dialect) {
  const bool pg = dialect == TSqlDialect::kPostgreSQL;
  switch (static_cast<TFieldType>(f.FieldType)) {
    case ftString:
    case ftFixedChar:  // slot: declared size + 1 terminator
      return "VARCHAR(" + std::to_string(std::max(f.FieldSize - 1, 1)) + ")";
    case ftWideString:  // slot: declared bytes + 2; two bytes a code unit
      return "VARCHAR(" + std::to_string(std::max((f.FieldSize - 2) / 2, 1)) + ")";
    case ftSmallint:
      return "SMALLINT";
    case ftWord:  // 0 .. 65535 does not fit a SMALLINT
    case ftInteger:
    case ftAutoInc:
      return "INTEGER";
    case ftLargeint:
      return "BIGINT";
    case ftBoolean:
      return "BOOLEAN";
    case ftFloat:
    case ftCurrency:
    case ftBCD:  // all three are stored as binary doubles, which NUMERIC would round
      return "DOUBLE PRECISION";
    case ftDate:
      return "DATE";
    case ftTime:
      return "TIME";
    case ftDateTime:
      return "TIMESTAMP";
    case ftMemo:
    case ftFmtMemo:
      return "TEXT";
    case ftBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return pg ? "BYTEA" : "BLOB";
    default:
      throw Exception("field \"" + Cp1250ToUtf8(f.FieldName) + "\" has the field type " +
                      std::to_string(f.FieldType) + ", which has no SQL form");
  }
}

// Appends the literal of a date, time or date-time value that is not null.
// Returns why it was written as NULL instead, when it lies outside the
// years 1 to 9999 (or a time outside the day); empty when it was written.
std::string AppendTimeLiteral(std::string& out, const TFieldHeader& f, const std::uint8_t* p) {
  const std::size_t start = out.size();
  out += '\'';
  if (f.FieldType == ftDate) {
    const std::int32_t day = LoadLE<std::int32_t>(p);
    if (day > kLastStoredDay) {
      out.resize(start);
      out += "NULL";
      return "the day number " + std::to_string(day) + " lies past the year 9999";
    }
    AppendDate(out, day);
  } else if (f.FieldType == ftTime) {
    const std::int32_t ms = LoadLE<std::int32_t>(p);
    if (ms < 0 || ms >= kMsPerDay) {
      out.resize(start);
      out += "NULL";
      return "the time of " + std::to_string(ms) + " milliseconds lies outside a day";
    }
    AppendTime(out, ms);
  } else if (f.FieldType == ftDateTime) {
    const double v = LoadLE<double>(p);
    const double days = v / static_cast<double>(kMsPerDay);
    if (!(days >= 1 && days < static_cast<double>(kLastStoredDay + 1))) {
      out.resize(start);
      out += "NULL";
      return "the date-time of " + std::to_string(days) + " days lies outside the years 1 to 9999";
    }
    const auto total = static_cast<std::int64_t>(std::llround(v));
    if (total / kMsPerDay > kLastStoredDay) {
      out.resize(start);
      out += "NULL";
      return "the date-time lies past the year 9999";
    }
    AppendDate(out, total / kMsPerDay);
    out += ' ';
    AppendTime(out, total % kMsPerDay);
  } else {
    out.resize(start);
    out += "NULL";
    return "the field type " + std::to_string(f.FieldType) + " has no SQL form";
  }
  out += '\'';
  return {};
}

// Appends the literal of a value that is not null and not a BLOB. Returns
// why the value was written as NULL instead, when it has no SQL form;
// empty when the literal was written.
std::string AppendLiteral(std::string& out, const TFieldHeader& f, const std::uint8_t* p,
                          TSqlDialect dialect) {
  switch (static_cast<TFieldType>(f.FieldType)) {
    case ftString:
    case ftFixedChar: {
      const std::size_t length =
          strnlen(reinterpret_cast<const char*>(p), static_cast<std::size_t>(f.FieldSize - 1));
      AppendText(out, Cp1250ToUtf8(std::string_view(reinterpret_cast<const char*>(p), length)));
      return {};
    }
    case ftWideString:
      AppendText(out, WideSlotText(p, f.FieldSize));
      return {};
    case ftSmallint:
      AppendNumber(out, LoadLE<std::int16_t>(p));
      return {};
    case ftWord:
      AppendNumber(out, LoadLE<std::uint16_t>(p));
      return {};
    case ftInteger:
    case ftAutoInc:
      AppendNumber(out, LoadLE<std::int32_t>(p));
      return {};
    case ftLargeint:
      AppendNumber(out, LoadLE<std::int64_t>(p));
      return {};
    case ftBoolean:  // true when the first byte is non-zero, as the field reads it
      out += p[0] != 0 ? "TRUE" : "FALSE";
      return {};
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      if (AppendDouble(out, LoadLE<double>(p), dialect)) return {};
      out += "NULL";
      return "NaN has no form in standard SQL";
    case ftBytes:
      AppendBinary(out, p, static_cast<std::size_t>(f.FieldSize), dialect);
      return {};
    default:
      break;
  }
  return AppendTimeLiteral(out, f, p);
}

// ---------------------------------------------------------------- the script

// One table as the script names it.
struct TScriptTable {
  std::string shown;          // its name in UTF-8
  std::string quoted;         // the same as an SQL identifier
  bool withId = false;        // the record identifier is a column of its own
  std::string idQuoted;       // that column's name
  std::int32_t primary = -1;  // the index written as the table's PRIMARY KEY
};

// The table's primary index when it can be written as a PRIMARY KEY
// constraint: over NOT NULL columns, ascending, with letter case kept.
// Else -1, and the index is written as a unique index.
std::int32_t PrimaryKeyIndex(const TKivoDataManager& m) {
  for (std::int32_t i = 1; i < m.IndexCount(); ++i) {
    const TkrIndexHeader& h = m.IndexHeader(i);
    if ((h.Options & ixPrimary) == 0 || h.Automatic() || h.Temporary()) continue;
    bool fits = h.FieldCount() > 0;
    for (std::int32_t k = 0; k < h.FieldCount() && fits; ++k) {
      const std::int32_t f = h.KeyFields[static_cast<std::size_t>(k)];
      fits = f >= 0 && f < m.FieldCount() && m.FieldHeader(f).Required && !h.Descending(k) &&
             !h.CaseInsensitive(k);
    }
    return fits ? i : -1;
  }
  return -1;
}

// Writes the script table by table, straight to its stream.
class TScriptWriter {
 public:
  TScriptWriter(const TTableSource& source, TSqlDialect dialect, std::ostream& out,
                const std::vector<std::string>& tables)
      : source_(source), dialect_(dialect), out_(out) {
    // Tables and indexes share one name space in both databases.
    for (const std::string& table : tables) Claim(Fit(TableNameText(source, table), ""));
  }

  void Begin() {
    if (dialect_ == TSqlDialect::kPostgreSQL)
      out_ << "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n";
    out_ << "BEGIN;\n";
  }
  void WriteTable(const std::string& stored);
  void End() {
    out_ << "COMMIT;\n";
    CheckOutput();
  }
  std::vector<std::string> TakeProblems() { return std::move(problems_); }

 private:
  bool PostgreSQL() const { return dialect_ == TSqlDialect::kPostgreSQL; }
  void WriteCreateTable(const TKivoDataManager& m, const TScriptTable& t);
  void WriteRows(TKivoDataManager& m, const TScriptTable& t);
  std::string WriteBLOB(TKivoDataManager& m, std::int32_t field, std::int32_t pos);
  void WriteIndex(const TKivoDataManager& m, const TScriptTable& t, const TkrIndexHeader& h);
  std::string IndexName(const TScriptTable& t, const std::string& index);
  // `base` + `suffix` as PostgreSQL keeps it: `base` cut so that the whole
  // fits its name length. Standard SQL takes it whole.
  std::string Fit(const std::string& base, const std::string& suffix) const {
    return PostgreSQL() ? CutUtf8(base, kPostgreSQLNameBytes - suffix.size()) + suffix
                        : base + suffix;
  }
  // Takes `name` for the script; false when a table or index has it already.
  bool Claim(const std::string& name) { return names_.insert(Folded(name)).second; }
  void Report(const TScriptTable& t, std::int32_t pos, std::uint32_t id, const TFieldHeader& f,
              const std::string& why);
  void CheckOutput() const {
    if (!out_) throw std::runtime_error("cannot write to standard output");
  }

  const TTableSource& source_;
  TSqlDialect dialect_;
  std::ostream& out_;
  std::set<std::string> names_;  // folded names of the script's tables and indexes
  TMemoryStream value_;          // one BLOB value at a time, its buffer reused
  std::vector<std::string> problems_;
  std::int32_t table_problems_ = 0;  // values of the current table reported
  std::uint32_t max_id_ = 0;         // the largest identifier of the current table
};

void TScriptWriter::WriteTable(const std::string& stored) {
  ReadTable(source_, stored, [&](TKivoDataManager& m) {
    TScriptTable t;
    t.shown = TableNameText(source_, stored);
    t.quoted = Quoted(t.shown);
    // A hidden identifier is the engine's own business; it is written only
    // for a table that would otherwise have no column at all.
    t.withId = m.IdFieldVisibility() == kIdFieldVisible || m.FieldCount() == 0;
    t.idQuoted = Quoted(Cp1250ToUtf8(m.IdFieldName()));
    // A visible identifier is the key already.
    if (!t.withId) t.primary = PrimaryKeyIndex(m);
    if (t.primary >= 0 && PostgreSQL()) Claim(Fit(t.shown + "_pkey", ""));
    table_problems_ = 0;
    max_id_ = 0;
    WriteCreateTable(m, t);
    WriteRows(m, t);
    if (t.withId && PostgreSQL()) {
      // The server names the key's index and the identity's sequence
      // itself; a user index must not take those names afterwards.
      Claim(Fit(t.shown + "_pkey", ""));
      Claim(Fit(t.shown + "_" + Cp1250ToUtf8(m.IdFieldName()) + "_seq", ""));
      // New rows take identifiers after the loaded ones, as in the engine.
      const std::int64_t last =
          std::max<std::int64_t>(max_id_, static_cast<std::uint32_t>(m.LastAutoInc()));
      out_ << "ALTER TABLE " << t.quoted << " ALTER COLUMN " << t.idQuoted << " RESTART WITH "
           << last + 1 << ";\n";
    }
    // Index 0 orders the identifiers: the primary key where they are a
    // column. Automatic indexes ("@") are the engine's own sort orders of
    // single fields, temporary ones ("$") are never saved.
    for (std::int32_t i = 1; i < m.IndexCount(); ++i) {
      const TkrIndexHeader& h = m.IndexHeader(i);
      if (i != t.primary && !h.Automatic() && !h.Temporary()) WriteIndex(m, t, h);
    }
    if (table_problems_ > kMaxListedProblems)
      problems_.push_back("table " + t.quoted + ": " +
                          std::to_string(table_problems_ - kMaxListedProblems) +
                          " more values could not be written as they are");
  });
  CheckOutput();
}

void TScriptWriter::WriteCreateTable(const TKivoDataManager& m, const TScriptTable& t) {
  std::string text = "CREATE TABLE " + t.quoted + " (";
  const char* separator = "\n  ";
  if (t.withId) {
    // SQLite's INTEGER PRIMARY KEY numbers new rows after the largest, as
    // the engine does; PostgreSQL needs an identity (restarted after the
    // rows), and BIGINT, since identifiers run to 2^32 - 1.
    text += separator + t.idQuoted +
            (PostgreSQL() ? " BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"
                          : " INTEGER PRIMARY KEY");
    separator = ",\n  ";
  }
  for (const TFieldHeader& f : m.FieldHeaders()) {
    text += separator + Quoted(Cp1250ToUtf8(f.FieldName)) + " " + ColumnType(f, dialect_);
    if (f.Required) text += " NOT NULL";
    separator = ",\n  ";
  }
  if (t.primary >= 0) {
    const TkrIndexHeader& h = m.IndexHeader(t.primary);
    text += separator + std::string("PRIMARY KEY (");
    for (std::int32_t k = 0; k < h.FieldCount(); ++k)
      text +=
          (k > 0 ? ", " : "") +
          Quoted(Cp1250ToUtf8(m.FieldHeader(h.KeyFields[static_cast<std::size_t>(k)]).FieldName));
    text += ")";
  }
  out_ << text << "\n);\n";
}

void TScriptWriter::WriteRows(TKivoDataManager& m, const TScriptTable& t) {
  std::string prefix = "INSERT INTO " + t.quoted + " (";
  if (t.withId) prefix += t.idQuoted;
  for (std::int32_t j = 0; j < m.FieldCount(); ++j)
    prefix += (j > 0 || t.withId ? ", " : "") + Quoted(Cp1250ToUtf8(m.FieldHeader(j).FieldName));
  prefix += ") VALUES (";
  std::string line;
  for (std::int32_t pos = 0; pos < m.RecordCount(); ++pos) {
    const std::uint8_t* image = m.GetRecordPtr(pos);
    const std::uint32_t id = GetRecordId(m.Layout(), image);
    max_id_ = std::max(max_id_, id);
    line = prefix;
    if (t.withId) AppendNumber(line, id);
    for (std::int32_t j = 0; j < m.FieldCount(); ++j) {
      if (j > 0 || t.withId) line += ", ";
      const TFieldHeader& f = m.FieldHeader(j);
      std::string why;
      if (ValueIsNull(m, image, j)) {
        line += "NULL";
        if (f.Required) why = "is null, so the row breaks the column's NOT NULL";
      } else if (IsBLOBType(f.FieldType)) {
        // A BLOB value goes straight to the output rather than into the
        // line, so a large value is not copied once more.
        out_ << line;
        line.clear();
        why = WriteBLOB(m, j, pos);
        image = m.GetRecordPtr(pos);  // promised only until the manager is used again
      } else {
        why = AppendLiteral(line, f, image + m.FieldOffset(j), dialect_);
      }
      if (!why.empty()) Report(t, pos, id, f, why);
    }
    line += ");\n";
    out_ << line;
    if (pos % kRowsPerOutputCheck == 0) CheckOutput();
  }
}

// Writes the literal of BLOB field `field` of the record at `pos`; returns
// what could not be written as stored, empty when all of it was.
std::string TScriptWriter::WriteBLOB(TKivoDataManager& m, std::int32_t field, std::int32_t pos) {
  value_.Clear();  // the engine leaves the stream alone when there is nothing to read
  try {
    m.ReadBLOBValue(&value_, field, pos);
  } catch (const std::exception& e) {
    out_ << "NULL";
    return std::string(e.what()) + "; written as NULL";
  }
  const std::vector<std::uint8_t>& bytes = value_.Bytes();
  const std::uint8_t type = m.FieldHeader(field).FieldType;
  std::string literal;
  std::string why;
  if (type == ftMemo || type == ftFmtMemo) {
    std::string text =
        Cp1250ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (text.find('\0') != std::string::npos) {
      text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
      why = "the memo holds zero characters, which SQL text cannot; written without them";
    }
    AppendText(literal, text);
  } else {
    AppendBinary(literal, bytes.data(), bytes.size(), dialect_);
  }
  out_ << literal;
  return why;
}

void TScriptWriter::WriteIndex(const TKivoDataManager& m, const TScriptTable& t,
                               const TkrIndexHeader& h) {
  const std::string name = Cp1250ToUtf8(h.IndexName);
  std::string keys;
  std::string caseless;  // the key columns whose case the index ignores
  for (std::int32_t k = 0; k < h.FieldCount(); ++k) {
    const std::int32_t f = h.KeyFields[static_cast<std::size_t>(k)];
    std::string column;
    if (f >= 0 && f < m.FieldCount()) {
      column = Quoted(Cp1250ToUtf8(m.FieldHeader(f).FieldName));
    } else if (t.withId) {
      column = t.idQuoted;
    } else {
      out_ << "-- index " << CommentText(Quoted(name)) << " of " << CommentText(t.quoted)
           << " is left out: it orders the hidden record identifier\n";
      return;
    }
    keys += (k > 0 ? ", " : "") + column + (h.Descending(k) ? " DESC" : "");
    if (h.CaseInsensitive(k)) caseless += (caseless.empty() ? "" : ", ") + column;
  }
  if (keys.empty()) return;  // no key to index by
  const std::string written = IndexName(t, name);
  if (!caseless.empty())
    out_ << "-- index " << CommentText(Quoted(written)) << " ignores case in "
         << CommentText(caseless)
         << " in the database; that has no portable form, so it is a plain index here\n";
  out_ << "CREATE " << ((h.Options & (ixUnique | ixPrimary)) != 0 ? "UNIQUE " : "") << "INDEX "
       << Quoted(written) << " ON " << t.quoted << " (" << keys << ");\n";
}

// The index's own name when no table or index of the script has it yet,
// else the table's name and its own, numbered when that is taken too.
std::string TScriptWriter::IndexName(const TScriptTable& t, const std::string& index) {
  if (Claim(Fit(index, ""))) return Fit(index, "");
  const std::string base = t.shown + "_" + index;
  std::string suffix;
  for (int n = 2; !Claim(Fit(base, suffix)); ++n) suffix = "_" + std::to_string(n);
  return Fit(base, suffix);
}

void TScriptWriter::Report(const TScriptTable& t, std::int32_t pos, std::uint32_t id,
                           const TFieldHeader& f, const std::string& why) {
  if (++table_problems_ > kMaxListedProblems) return;
  problems_.push_back("table " + t.quoted + " record " + std::to_string(pos) + " (identifier " +
                      std::to_string(id) + ") field " + Quoted(Cp1250ToUtf8(f.FieldName)) + ": " +
                      why);
}

// The stored names of the tables to write: those `named` in their order,
// each once, or every table. A typed name matches a stored one spelled the
// same, in UTF-8 or in the engine's code page, or failing that one that
// differs only in case. Raises for a name no table has.
std::vector<std::string> ChosenTables(const TTableSource& source,
                                      const std::vector<std::string>& named) {
  const std::vector<std::string> all = TableNames(source);
  if (named.empty()) return all;
  std::vector<std::string> chosen;
  for (const std::string& name : named) {
    const std::string ansi = ToEngineText(name);
    auto it = std::find_if(all.begin(), all.end(), [&](const std::string& stored) {
      return stored == name || stored == ansi || TableNameText(source, stored) == name;
    });
    if (it == all.end())
      it = std::find_if(all.begin(), all.end(),
                        [&](const std::string& stored) { return AnsiSameText(stored, ansi); });
    if (it == all.end()) throw Exception("no table \"" + name + "\" in " + source.path);
    if (std::find(chosen.begin(), chosen.end(), *it) == chosen.end()) chosen.push_back(*it);
  }
  return chosen;
}

}  // namespace

std::vector<std::string> ExportSql(const TTableSource& source,
                                   const std::vector<std::string>& tables, TSqlDialect dialect,
                                   std::ostream& out) {
  const std::vector<std::string> chosen = ChosenTables(source, tables);
  TScriptWriter writer(source, dialect, out, chosen);
  writer.Begin();
  for (const std::string& table : chosen) writer.WriteTable(table);
  writer.End();
  return writer.TakeProblems();
}

int RunExportSql(TToolContext& context, const std::vector<std::string>& operands) {
  auto db = OpenInspectedDatabase(operands[0], context.password);
  const TTableSource source{operands[0], db->PlainFiles(), db->AnsiNames(),
                            ToEngineText(context.password)};
  const std::vector<std::string> problems = ExportSql(
      source, {operands.begin() + 1, operands.end()},
      context.postgresql ? TSqlDialect::kPostgreSQL : TSqlDialect::kStandard, context.out);
  context.out.flush();
  if (!context.out) throw std::runtime_error("cannot write to standard output");
  for (const std::string& problem : problems) context.err << "kvbtool: " << problem << "\n";
  return problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace kivo::tools
