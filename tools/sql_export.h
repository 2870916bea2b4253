// kvbtool export-sql: a database's tables as an SQL script that SQLite 3
// and PostgreSQL load unchanged, so that data can move to another database
// without code. Rows are read through the same read-only table opening as
// `kvbtool dump`, one record and one BLOB value at a time, and written as
// they are read: memory stays within one row whatever the table's size.
//
// The script, all in UTF-8:
//
//   BEGIN;
//   CREATE TABLE "t" ("id" INTEGER PRIMARY KEY, "a" VARCHAR(20), ...);
//   INSERT INTO "t" ("id", "a", ...) VALUES (1, 'x', ...);     -- one per record
//   CREATE [UNIQUE] INDEX "name" ON "t" ("a", "b" DESC);         -- user indexes
//   ... the next table ...
//   COMMIT;
//
// so that a load is one transaction: fast, and all or nothing. The record
// identifier is a column of its own only where the table shows it (an
// AUTOINC field); a hidden identifier is left out.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/subcommands.h"
#include "tools/table_reading.h"

namespace kivo::tools {

// The SQL the script is written in.
enum class TSqlDialect {
  kStandard,    // standard SQL as SQLite reads it: BLOB columns, X'..' values
  kPostgreSQL,  // BYTEA columns with '\x..' values, identity identifiers
};

// Writes the script of `tables` (stored names, in the given order; every
// table in name order when empty) to `out`. Raises before writing anything
// when a named table does not exist, and the engine's error when a table
// cannot be opened (the script is then cut short before its COMMIT, so a
// load of it changes nothing). A value that cannot be read or has no SQL
// form is written as NULL and listed in the result, one line each (at
// most a few per table, then a count); the result is empty when every
// value was written.
std::vector<std::string> ExportSql(const TTableSource& source,
                                   const std::vector<std::string>& tables, TSqlDialect dialect,
                                   std::ostream& out);

// `kvbtool export-sql DB [TABLE...] [--postgresql]`: operands[0] is the
// database, the rest name tables as typed. Exit status 1 when some value
// was written as NULL for want of a readable or writable form.
int RunExportSql(TToolContext& context, const std::vector<std::string>& operands);

}  // namespace kivo::tools
