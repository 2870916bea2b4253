// kvbtool export-sql run as a process on tables the engine made with every
// storable field type, nulls, Hungarian text, quotes, line breaks and BLOBs
// up to every byte value: the script is loaded into a fresh SQLite database
// through its C API (and into a throw-away PostgreSQL cluster where one can
// be started) and every row and value is compared, typed, with what the
// engine holds. Also: indexes, named tables, unknown names, and values that
// cannot be written as they are.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "components/database.h"
#include "engine/data_manager.h"
#include "engine/field_types.h"
#include "engine/table_test_support.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "storage/container/pagy_file_system.h"
#include "testing/test_support.h"
#include "tools/kvbtool_test_support.h"

namespace kivo::testing {
namespace {

// A value as a database holds it.
struct Value {
  enum Kind { kNull, kInteger, kReal, kText, kBlob } kind = kNull;
  std::int64_t i = 0;
  double r = 0;
  std::string s;  // UTF-8 text or the bytes of a BLOB
  bool operator==(const Value& o) const {
    return kind == o.kind && i == o.i && (r == o.r || (std::isnan(r) && std::isnan(o.r))) &&
           s == o.s;
  }
};
Value Integer(std::int64_t i) {
  Value v;
  v.kind = Value::kInteger;
  v.i = i;
  return v;
}
Value RealValue(double r) {
  Value v;
  v.kind = Value::kReal;
  v.r = r;
  return v;
}
Value TextValue(std::string s, Value::Kind kind = Value::kText) {
  Value v;
  v.kind = kind;
  v.s = std::move(s);
  return v;
}
void PrintTo(const Value& v, std::ostream* os) {
  static const char* kinds[] = {"NULL", "integer ", "real ", "text ", "blob of "};
  *os << kinds[v.kind];
  if (v.kind == Value::kInteger) *os << v.i;
  if (v.kind == Value::kReal) *os << std::hexfloat << v.r << std::defaultfloat;
  if (v.kind == Value::kText)
    *os << "'" << v.s.substr(0, 60) << (v.s.size() > 60 ? "...' of " : "' of ") << v.s.size()
        << " bytes";
  if (v.kind == Value::kBlob) *os << v.s.size() << " bytes";
}
using Rows = std::vector<std::vector<Value>>;

// One field value: what goes into the engine and what a database must hold.
struct Cell {
  bool null = true;
  std::string stored;  // the slot's bytes, or the BLOB value
  Value expected;
};
template <typename T>
std::string Bytes(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
Cell Null() { return {}; }
Cell Int(std::int64_t stored, int size) {
  return {false, Bytes(stored).substr(0, static_cast<std::size_t>(size)), Integer(stored)};
}
Cell Real(double v) { return {false, Bytes(v), RealValue(v)}; }
Cell Text(std::string stored, std::string utf8) {
  return {false, std::move(stored), TextValue(std::move(utf8))};
}
Cell Blob(std::string bytes) { return {false, bytes, TextValue(bytes, Value::kBlob)}; }
Cell Bool(bool v) { return {false, std::string(1, v ? '\x01' : '\0') + '\0', Integer(v)}; }
std::int32_t DayNumber(int y, int m, int d) {
  double dt = 0;
  EXPECT_TRUE(TryEncodeDateTime(y, m, d, 0, 0, 0, 0, &dt));
  return static_cast<std::int32_t>(dt) + kDateDelta;
}
Cell Day(int y, int m, int d, const char* iso) { return Text(Bytes(DayNumber(y, m, d)), iso); }
Cell Ms(std::int32_t ms, const char* iso) { return Text(Bytes(ms), iso); }
Cell Stamp(int y, int m, int d, std::int32_t ms, const char* iso) {
  return Text(Bytes(double(DayNumber(y, m, d)) * kMsPerDay + ms), iso);
}
Cell Wide(const std::u16string& units, std::string utf8) {
  return Text(std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2), utf8);
}

struct Column {
  std::string name;  // Windows-1250
  TFieldType type;
  std::int32_t size = 0;
  bool required = false;
};
struct Table {
  std::string name;  // Windows-1250
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;  // with the identifier first when it is a column
};

// "árvíztűrő tükörfúrógép" and "ŐŰőű", in Windows-1250 and UTF-8.
const std::string kHungarian = "\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p";
const std::string kHungarianUtf8 = "árvíztűrő tükörfúrógép";
const std::string kDoubleAcute = "\xD5\xDB\xF5\xFB";

// Every byte value, repeated to about 100 KB, with some noise between.
std::string EveryByte() {
  std::string v;
  for (int i = 0; v.size() < 100000; ++i)
    v += static_cast<char>(i % 3 == 0 ? (i * 7919) & 0xFF : i & 0xFF);
  return v;
}

// "Tükörfúrógép": a visible AUTOINC identifier and every other storable type.
Table AllTypes() {
  Table t{"T\xFCk\xF6rf\xFAr\xF3g\xE9p", {}, {}};
  t.columns = {{"Azon", ftAutoInc},
               {"N\xE9v " + kDoubleAcute, ftString, 40},
               {"Kicsi", ftSmallint},
               {"Eg\xE9sz", ftInteger},
               {"Sz\xF3", ftWord},
               {"Nagy", ftLargeint},
               {"Igaz", ftBoolean},
               {"Val\xF3s", ftFloat},
               {"P\xE9nz", ftCurrency},
               {"Bcd", ftBCD},
               {"Nap", ftDate},
               {"Id\xF5", ftTime},
               {"Pillanat", ftDateTime},
               {"B\xE1jtok", ftBytes, 4},
               {"Sz\xE9les", ftWideString, 20},
               {"Jegyzet", ftMemo},
               {"Form\xE1zott", ftFmtMemo},
               {"K\xE9p", ftGraphic},
               {"mez\xF5 \"x\"", ftBlob}};
  t.rows.push_back({Int(1, 4), Text(kHungarian, kHungarianUtf8), Int(-2, 2), Int(123456, 4),
                    Int(7, 2), Int(-5, 8), Bool(true), Real(0.1), Real(12.34), Real(-2.5),
                    Day(2024, 1, 31, "2024-01-31"), Ms(49500000, "13:45:00"),
                    Stamp(2024, 1, 31, 49500000, "2024-01-31 13:45:00"),
                    Blob(std::string("\x00\xFF\x10\x27", 4)),
                    Wide(u"\u0150\u0170\u0151\u0171 \U0001F600", "ŐŰőű 😀"),
                    Text(kDoubleAcute + "\r\nsay 'hi'\n\"x\"", "ŐŰőű\r\nsay 'hi'\n\"x\""),
                    Text("{\\rtf1 " + kHungarian + "}", "{\\rtf1 " + kHungarianUtf8 + "}"),
                    Blob("\x89PNG"), Blob("")});
  std::vector<Cell> nulls(t.columns.size(), Null());
  nulls[0] = Int(2, 4);
  t.rows.push_back(nulls);
  t.rows.push_back({Int(5, 4), Text("x", "x"), Int(32767, 2), Int(0, 4), Int(0, 2),
                    Int(std::numeric_limits<std::int64_t>::max(), 8), Bool(true), Real(-0.0),
                    Real(1e300), Real(123456789.125), Day(1899, 12, 30, "1899-12-30"),
                    Ms(0, "00:00:00"), Stamp(1, 1, 1, 1, "0001-01-01 00:00:00.001"), Blob("abcd"),
                    Null(), Null(), Null(), Blob(""), Null()});
  t.rows.push_back(
      {Int(4000000000LL, 4),
       Text("it's \"quoted\";\r\n--not a comment", "it's \"quoted\";\r\n--not a comment"),
       Int(-32768, 2), Int(std::numeric_limits<std::int32_t>::min(), 4), Int(65535, 2),
       Int(std::numeric_limits<std::int64_t>::min(), 8), Bool(false),
       Real(std::numeric_limits<double>::max()), Real(1.0 / 3), Real(5e-324),
       Day(1, 1, 1, "0001-01-01"), Ms(86399999, "23:59:59.999"),
       Stamp(9999, 12, 31, 250, "9999-12-31 00:00:00.250"), Blob(std::string(4, '\0')),
       Wide(u"x", "x"), Text("", ""),
       Text(std::string(20000, 'w') + kHungarian, std::string(20000, 'w') + kHungarianUtf8),
       Blob(EveryByte()), Blob(std::string("\0\x01", 2))});
  return t;
}

// "Másik": a hidden identifier, a required field, an index name that the
// first table uses too.
Table Other() {
  Table t{"M\xE1sik", {}, {}};
  t.columns = {{"N\xE9v", ftString, 20, true}, {kDoubleAcute, ftInteger}};
  t.rows = {{Text("b", "b"), Int(1, 4)}, {Text("a", "a"), Null()}};
  return t;
}

// A fresh SQLite database in memory.
class Sqlite {
 public:
  Sqlite() { EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK); }
  ~Sqlite() { sqlite3_close(db_); }
  // Runs a script; its error, empty when it ran to the end.
  std::string Exec(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    std::string error = rc == SQLITE_OK ? "" : message ? message : "error";
    sqlite3_free(message);
    return error;
  }
  Rows Query(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    Rows rows;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      rows.emplace_back();
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        Value v;
        switch (sqlite3_column_type(stmt, c)) {
          case SQLITE_INTEGER:
            v = Integer(sqlite3_column_int64(stmt, c));
            break;
          case SQLITE_FLOAT:
            v = RealValue(sqlite3_column_double(stmt, c));
            break;
          case SQLITE_TEXT:
          case SQLITE_BLOB: {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
            v.kind = sqlite3_column_type(stmt, c) == SQLITE_TEXT ? Value::kText : Value::kBlob;
            v.s.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
            break;
          }
          default:
            break;
        }
        rows.back().push_back(v);
      }
    }
    sqlite3_finalize(stmt);
    return rows;
  }
  // The first column of every row as text.
  std::vector<std::string> Texts(const std::string& sql) {
    std::vector<std::string> texts;
    for (const auto& row : Query(sql)) texts.push_back(row.at(0).s);
    return texts;
  }

 private:
  sqlite3* db_ = nullptr;
};

enum class Kind { kDirectory, kContainer, kEncryptedContainer };

class KvbtoolExportSql : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { RegisterContainerStore(); }
  Kind DbKind() const { return GetParam(); }
  std::string DbPath() const {
    return DbKind() == Kind::kDirectory ? dir_.file("db") : dir_.file("export.kvb");
  }
  std::string DbPassword() const { return DbKind() == Kind::kEncryptedContainer ? "kulcs" : ""; }

  // Makes `t` with the given indexes: name, fields, "unique" or "", the
  // fields whose case it ignores, the fields in descending order.
  void Make(const Table& t, const std::vector<std::vector<std::string>>& indexes = {}) {
    auto db = std::make_unique<TKivoDatabase>();
    if (DbKind() == Kind::kDirectory) {
      std::filesystem::create_directories(DbPath());
      db->SetDatabaseName(DbPath());
    } else {
      db->SetDatabaseName("ExportSql");
      db->SetPassword(DbPassword());
      db->SetDatabaseFileName(DbPath());
    }
    db->Open();
    TFieldDefs fields;
    for (const Column& c : t.columns) fields.Add(c.name, c.type, c.size, c.required);
    {
      TDataManagerHold creator(krGetDataManager(t.name, db->Handle()));
      creator->CreateTable(fields, TIndexDefs(), false, 1000);
    }
    TestClient client;
    client.blob_compression = 1;
    TKivoDataManager* m = krGetDataManager(t.name, db->Handle());
    ASSERT_EQ(m->ConnectDataset(&client), kOpenOk);
    const bool withId = t.columns[0].type == ftAutoInc;
    std::uint32_t nextId = 1;
    for (const std::vector<Cell>& row : t.rows) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(m->RecordSize()) + 8, 0);
      for (int j = 0; j < m->FieldCount(); ++j) {
        const Cell& cell = row[static_cast<std::size_t>(j + withId)];
        SetFieldNull(m->Layout(), buffer.data(), j, cell.null);
        if (!cell.null && !IsBLOBType(m->FieldHeader(j).FieldType))
          std::memcpy(&buffer[static_cast<std::size_t>(m->FieldOffset(j))], cell.stored.data(),
                      cell.stored.size());
      }
      SetRecordId(m->Layout(), buffer.data(),
                  withId ? static_cast<std::uint32_t>(row[0].expected.i) : nextId++);
      m->InsertRecord(buffer.data(), 0);
      for (int j = 0; j < m->FieldCount(); ++j) {
        const Cell& cell = row[static_cast<std::size_t>(j + withId)];
        if (cell.null || !IsBLOBType(m->FieldHeader(j).FieldType)) continue;
        TMemoryStream value;
        value.Write(cell.stored.data(), static_cast<std::int32_t>(cell.stored.size()));
        m->WriteBLOBValue(&value, j, m->RecordCount() - 1);
      }
    }
    for (const auto& ix : indexes)
      m->AddIndex(ix[0], ix[1],
                  ix[2] == "unique"    ? ixUnique
                  : ix[2] == "primary" ? TIndexOptions(ixPrimary | ixUnique)
                                       : 0,
                  ix[4], ix[3], false);
    EXPECT_TRUE(m->DisconnectDataset(&client));
  }
  void MakeBoth() {
    // "Másik" sorts first and keeps its index's name; the other "ByName",
    // and the index named like the table "Másik", are renamed.
    Make(AllTypes(), {{"ByName", "N\xE9v " + kDoubleAcute, "unique", "N\xE9v " + kDoubleAcute, ""},
                      {"M\xE1sik", "Kicsi;Eg\xE9sz", "", "", "Kicsi"}});
    Make(Other(), {{"ByName", "N\xE9v", "", "", ""}, {"Kulcs", "N\xE9v", "primary", "", ""}});
  }

  ProcessResult Export(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"export-sql", DbPath()};
    args.insert(args.end(), extra.begin(), extra.end());
    if (DbKind() == Kind::kEncryptedContainer) return RunKvbtool(args, DbPassword());
    return RunKvbtool(args);
  }

  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Databases, KvbtoolExportSql,
                         ::testing::Values(Kind::kDirectory, Kind::kContainer,
                                           Kind::kEncryptedContainer),
                         [](const auto& info) {
                           return info.param == Kind::kDirectory   ? "Directory"
                                  : info.param == Kind::kContainer ? "Container"
                                                                   : "EncryptedContainer";
                         });

Rows Expected(const Table& t) {
  Rows rows;
  for (const auto& row : t.rows) {
    rows.emplace_back();
    for (const Cell& cell : row) rows.back().push_back(cell.expected);
  }
  return rows;
}

TEST_P(KvbtoolExportSql, EveryTypeLoadsIntoSQLiteAsTheEngineHoldsIt) {
  MakeBoth();
  const ProcessResult r = Export();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("BEGIN;\n", 0), 0u);
  EXPECT_EQ(r.out.substr(r.out.size() - 8), "COMMIT;\n");
  EXPECT_EQ(r.out.find('\0'), std::string::npos) << "sqlite3_exec would stop at a zero byte";

  Sqlite db;
  ASSERT_EQ(db.Exec(r.out), "");
  EXPECT_EQ(db.Texts("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            (std::vector<std::string>{"Másik", "Tükörfúrógép"}));
  EXPECT_EQ(db.Query("SELECT * FROM \"Tükörfúrógép\" ORDER BY rowid"), Expected(AllTypes()));
  EXPECT_EQ(db.Query("SELECT * FROM \"Másik\""), Expected(Other()));

  // Column names, declared types, NOT NULL and the key, as PRAGMA table_info shows them.
  std::vector<std::string> columns;
  for (const auto& c : db.Query("SELECT name, type, \"notnull\", pk FROM "
                                "pragma_table_info('Tükörfúrógép')"))
    columns.push_back(c[0].s + " " + c[1].s + (c[3].i ? " key" : ""));
  EXPECT_EQ(columns,
            (std::vector<std::string>{
                "Azon INTEGER key", "Név ŐŰőű VARCHAR(40)", "Kicsi SMALLINT", "Egész INTEGER",
                "Szó INTEGER", "Nagy BIGINT", "Igaz BOOLEAN", "Valós DOUBLE PRECISION",
                "Pénz DOUBLE PRECISION", "Bcd DOUBLE PRECISION", "Nap DATE", "Idő TIME",
                "Pillanat TIMESTAMP", "Bájtok BLOB", "Széles VARCHAR(10)", "Jegyzet TEXT",
                "Formázott TEXT", "Kép BLOB", "mező \"x\" BLOB"}));
  EXPECT_EQ(db.Query("SELECT name, type, \"notnull\" FROM pragma_table_info('Másik')"),
            (Rows{{TextValue("Név"), TextValue("VARCHAR(20)"), Integer(1)},
                  {TextValue("ŐŰőű"), TextValue("INTEGER"), Integer(0)}}));

  // The primary index of "Másik" is its PRIMARY KEY, not an index of its own.
  EXPECT_EQ(db.Query("SELECT name FROM pragma_table_info('Másik') WHERE pk = 1"),
            (Rows{{TextValue("Név")}}));
  EXPECT_EQ(r.out.find("\"Kulcs\""), std::string::npos);

  // The user's indexes under names unique in the script, their keys and order.
  std::vector<std::string> indexes;
  for (const auto& ix : db.Query("SELECT m.name, il.\"unique\" FROM sqlite_master m JOIN "
                                 "pragma_index_list(m.tbl_name) il ON il.name = m.name "
                                 "WHERE m.type = 'index' ORDER BY m.name")) {
    std::string line = ix[0].s + ":";
    for (const auto& k :
         db.Query("SELECT name, desc FROM pragma_index_xinfo('" + ix[0].s + "') WHERE key = 1"))
      line += " " + k[0].s + (k[1].i ? " DESC" : "");
    indexes.push_back(line + (ix[1].i ? " unique" : ""));
  }
  EXPECT_EQ(indexes,
            (std::vector<std::string>{"ByName: Név", "Tükörfúrógép_ByName: Név ŐŰőű unique",
                                      "Tükörfúrógép_Másik: Kicsi DESC Egész",
                                      "sqlite_autoindex_Másik_1: Név unique"}));
  EXPECT_NE(r.out.find("-- index \"Tükörfúrógép_ByName\" ignores case in \"Név ŐŰőű\""),
            std::string::npos)
      << r.out.substr(0, 2000);
}

TEST_P(KvbtoolExportSql, NamedTablesOnlyInTheirOrderAndUnknownNamesFail) {
  MakeBoth();
  const ProcessResult one = Export({"Másik"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  Sqlite db;
  ASSERT_EQ(db.Exec(one.out), "");
  EXPECT_EQ(db.Texts("SELECT name FROM sqlite_master WHERE type = 'table'"),
            std::vector<std::string>{"Másik"});
  EXPECT_EQ(db.Query("SELECT * FROM \"Másik\""), Expected(Other()));

  // Named twice, the second time in other letter case: written once.
  const ProcessResult two = Export({"Tükörfúrógép", "Másik", "tükörfúrógép"});
  ASSERT_EQ(two.exit_code, 0) << two.err;
  const std::size_t first = two.out.find("CREATE TABLE \"Tükörfúrógép\"");
  EXPECT_LT(first, two.out.find("CREATE TABLE \"Másik\"")) << "not in the order named";
  EXPECT_EQ(two.out.find("CREATE TABLE \"Tükörfúrógép\"", first + 1), std::string::npos);

  const ProcessResult missing = Export({"Másik", "Nincs"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "kvbtool: no table \"Nincs\" in " + DbPath() + "\n");

  EXPECT_EQ(RunKvbtool({"export-sql"}).exit_code, 2);
  const ProcessResult other = RunKvbtool({"dump", DbPath(), "Másik", "--postgresql"});
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_NE(other.err.find("'dump' takes no --postgresql"), std::string::npos) << other.err;
}

// ---------------------------------------------------------------- values without a form

// Cases that need one kind of database only.
class KvbtoolExportSqlDirectory : public KvbtoolExportSql {};
INSTANTIATE_TEST_SUITE_P(Directory, KvbtoolExportSqlDirectory, ::testing::Values(Kind::kDirectory));

TEST_P(KvbtoolExportSqlDirectory, ValuesWithoutAFormAreReportedAndWrittenAsNull) {
  Table bad{"Bad", {{"Memo", ftMemo}, {"F", ftFloat}, {"D", ftDate}, {"T", ftTime}}, {}};
  bad.rows = {{Text(std::string(300, 'm'), ""), Real(std::nan("")),
               Text(Bytes(std::int32_t{4000000}), ""), Text(Bytes(std::int32_t{-1}), "")},
              {Text("fine", "fine"), Real(1), Day(2000, 2, 29, "2000-02-29"), Null()}};
  Make(bad);
  Table required = Other();
  required.name = "Req";
  required.rows[1][0] = Null();
  Make(required);
  std::string bdf = ReadFileBytes(DbPath() + "/Bad.bdf");
  bdf[10] ^= 0x20;  // the first memo, in block 0
  WriteFileBytes(DbPath() + "/Bad.bdf", bdf);

  const ProcessResult r = Export({"Bad"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "kvbtool: table \"Bad\" record 0 (identifier 1) field \"Memo\": Error in "
            "TKivoDataManager.krReadBLOBValue - crc error; written as NULL\n"
            "kvbtool: table \"Bad\" record 0 (identifier 1) field \"F\": NaN has no form in "
            "standard SQL\n"
            "kvbtool: table \"Bad\" record 0 (identifier 1) field \"D\": the day number 4000000 "
            "lies past the year 9999\n"
            "kvbtool: table \"Bad\" record 0 (identifier 1) field \"T\": the time of -1 "
            "milliseconds lies outside a day\n");
  Sqlite db;
  ASSERT_EQ(db.Exec(r.out), "");
  EXPECT_EQ(db.Query("SELECT * FROM \"Bad\""),
            (Rows{{Value{}, Value{}, Value{}, Value{}},
                  {TextValue("fine"), RealValue(1), TextValue("2000-02-29"), Value{}}}));
  // PostgreSQL has a NaN.
  const ProcessResult pg = Export({"Bad", "--postgresql"});
  EXPECT_NE(pg.out.find(", 'NaN', NULL, NULL);"), std::string::npos) << pg.out;

  // A required field that is null: the script keeps NOT NULL, and says why it will not load.
  const ProcessResult req = Export({"Req"});
  EXPECT_EQ(req.exit_code, 1);
  EXPECT_EQ(req.err,
            "kvbtool: table \"Req\" record 1 (identifier 2) field \"Név\": is null, so the row "
            "breaks the column's NOT NULL\n");
  EXPECT_NE(Sqlite().Exec(req.out).find("NOT NULL constraint failed"), std::string::npos);
}

// ---------------------------------------------------------------- PostgreSQL

// The path of `program` on PATH or in PostgreSQL's own folders; empty when absent.
std::string Which(const std::string& program) {
  std::vector<std::string> dirs;
  const char* path = std::getenv("PATH");
  for (std::string rest = path ? path : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    dirs.push_back(rest.substr(0, colon));
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
    dirs.push_back(e.path().string() + "/bin");
  for (const std::string& dir : dirs)
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
  return "";
}

// A throw-away cluster in a temporary folder, reached only through its Unix
// socket there, stopped when destroyed. The server refuses to run as root,
// so a root test runs it as the "postgres" user.
class PostgresCluster {
 public:
  // Empty when the server runs, else why it cannot.
  std::string Start() {
    const std::string initdb = Which("initdb"), pg_ctl = Which("pg_ctl");
    psql_ = Which("psql");
    if (initdb.empty() || pg_ctl.empty() || psql_.empty()) return "PostgreSQL is not installed";
    if (::geteuid() == 0) {
      const passwd* user = ::getpwnam("postgres");
      if (!user || Which("runuser").empty()) return "running as root without a postgres user";
      if (::chown(dir_.path().c_str(), user->pw_uid, user->pw_gid) != 0) return "chown failed";
      as_ = {"-u", "postgres", "--"};
    }
    ProcessResult r = Server(
        initdb, {"-D", Data(), "-U", "postgres", "--auth=trust", "-E", "UTF8", "--locale=C"});
    if (r.exit_code != 0) return "initdb failed: " + r.err;
    r = Server(pg_ctl, {"-D", Data(), "-l", dir_.file("log"), "-w", "-o",
                        "-k " + dir_.path() + " -c listen_addresses='' -p 5432", "start"});
    if (r.exit_code != 0) return "the server did not start: " + r.err;
    pg_ctl_ = pg_ctl;
    return "";
  }
  ~PostgresCluster() {
    if (!pg_ctl_.empty()) Server(pg_ctl_, {"-D", Data(), "-m", "immediate", "stop"});
  }
  ProcessResult Psql(std::vector<std::string> args) {
    std::vector<std::string> all = {"-X", "-h",       dir_.path(), "-p",      "5432",
                                    "-U", "postgres", "-d",        "postgres"};
    all.insert(all.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env["PGCLIENTENCODING"] = "UTF8";
    return RunProcess(psql_, all, options);
  }
  std::string File(const std::string& name) const { return dir_.file(name); }

 private:
  std::string Data() const { return dir_.file("data"); }
  ProcessResult Server(const std::string& program, std::vector<std::string> args) {
    if (as_.empty()) return RunProcess(program, args, {});
    std::vector<std::string> all = as_;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(Which("runuser"), all, {});
  }

  TempDir dir_;
  std::vector<std::string> as_;  // runuser's arguments when running as root
  std::string psql_, pg_ctl_;
};

// A value PostgreSQL shows as text, as a value of the field's type.
Value FromPostgreSQL(TFieldType type, std::string text) {
  if (text == "\x01") return Value{};
  switch (type) {
    case ftAutoInc:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
      return Integer(std::stoll(text));
    case ftBoolean:
      return Integer(text == "true");
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return RealValue(std::strtod(text.c_str(), nullptr));
    case ftBytes:
    case ftBlob:
    case ftGraphic: {
      std::string bytes;
      for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
      return TextValue(bytes, Value::kBlob);
    }
    case ftTime:
    case ftDateTime: {  // fractions of a second shown without trailing zeros
      const std::size_t dot = text.find('.');
      if (dot != std::string::npos) text.resize(dot + 4, '0');
      return TextValue(text);
    }
    default:
      return TextValue(text);
  }
}

// The rows of `t` as PostgreSQL holds them, in the order they were loaded.
Rows PostgreSQLRows(PostgresCluster& pg, const Table& t) {
  std::string select;
  for (const Column& c : t.columns) {
    std::string name = "\"";
    for (char ch : Cp1250ToUtf8(c.name))
      name += ch == '"' ? std::string(2, ch) : std::string(1, ch);
    name += "\"";
    const bool binary = c.type == ftBytes || c.type == ftBlob || c.type == ftGraphic;
    select +=
        (select.empty() ? "" : ", ") + (binary ? "encode(" + name + ", 'hex')" : name + "::text");
  }
  const ProcessResult r =
      pg.Psql({"-A", "-t", "-F", "\x1f", "-R", "\x1e", "-P", "null=\x01", "-c",
               "SELECT " + select + " FROM \"" + Cp1250ToUtf8(t.name) + "\" ORDER BY ctid"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  Rows rows;
  std::string out = r.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find('\x1e', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    rows.emplace_back();
    for (std::size_t f = 0, c = 0; c < t.columns.size(); ++c) {
      const std::size_t next = std::min(line.find('\x1f', f), line.size());
      rows.back().push_back(FromPostgreSQL(t.columns[c].type, line.substr(f, next - f)));
      f = next + 1;
    }
    start = end + 1;
  }
  return rows;
}

TEST_P(KvbtoolExportSqlDirectory, PostgreSQLLoadsItsDialectAsTheEngineHoldsIt) {
  PostgresCluster pg;
  const std::string why = pg.Start();
  if (!why.empty()) GTEST_SKIP() << why;
  MakeBoth();
  const ProcessResult r = Export({"--postgresql"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  WriteFileBytes(pg.File("script.sql"), r.out);
  const ProcessResult load = pg.Psql({"-q", "-v", "ON_ERROR_STOP=1", "-f", pg.File("script.sql")});
  ASSERT_EQ(load.exit_code, 0) << load.err;
  EXPECT_EQ(PostgreSQLRows(pg, AllTypes()), Expected(AllTypes()));
  EXPECT_EQ(PostgreSQLRows(pg, Other()), Expected(Other()));

  const ProcessResult indexes =
      pg.Psql({"-A", "-t", "-c",
               "SELECT indexname, indexdef LIKE 'CREATE UNIQUE%' FROM pg_indexes "
               "WHERE schemaname = 'public' ORDER BY indexname"});
  EXPECT_EQ(indexes.out,
            "ByName|f\nMásik_pkey|t\nTükörfúrógép_ByName|t\nTükörfúrógép_Másik|f\n"
            "Tükörfúrógép_pkey|t\n");
  // New rows are numbered after the loaded identifiers.
  const ProcessResult added = pg.Psql(
      {"-A", "-t", "-c", "INSERT INTO \"Tükörfúrógép\" (\"Kicsi\") VALUES (1) RETURNING \"Azon\""});
  EXPECT_EQ(added.out.substr(0, 11), "4000000001\n") << added.err;
}

}  // namespace
}  // namespace kivo::testing
