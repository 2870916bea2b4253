// The structure of a table as `kvbtool sql` shows it: a CREATE TABLE text
// that the engine's SQL would take back, the CREATE INDEX texts of the
// table's own indexes, and a list of every index. Names and texts are in the
// engine's code page, as the definitions hold them.
#pragma once

#include <string>

#include "dataset/field_defs.h"

namespace kivo::tools {

// A name as SQL text: bare when the lexer reads it as one word that is not
// reserved, else in brackets with "]" doubled.
std::string SqlName(const std::string& name);

// "CREATE TABLE t (\n  f TYPE[(size)] [NOT NULL],\n ...\n);\n": the fields,
// then PRIMARY KEY (...) when the table has a primary index, then one
// "CREATE [UNIQUE] INDEX ..." line for each other index of `userIndexes`
// (the table's own indexes, without the identifier's and automatic ones).
std::string CreateTableText(const std::string& table, const TFieldDefs& fields,
                            const TIndexDefs& userIndexes);

// One line per index of `all`: "name: f1, f2 DESC NOCASE" followed by
// " (primary)", " (unique)" and " (automatic)" for an index of `all` that
// is not among `userIndexes`.
std::string IndexListText(const TIndexDefs& all, const TIndexDefs& userIndexes);

}  // namespace kivo::tools
