// `kvbtool sql DB [SQL]`: an SQL shell on a database, reading and writing
// through the component layer (a TKivoDatabase and one TKivoQuery per
// statement), as the console does.
//
// With SQL, runs its statements in order and stops at the first error.
// Without, reads statements from standard input: from a terminal with the
// prompts "kvb> " and "...> " and line editing, else plainly; an error is
// reported and the shell goes on. A statement ends at a ";" outside
// strings, quoted names and comments; the text left at the end of the input
// runs as a last statement. Lines starting with "." when no statement is
// under way are the shell's own commands (.help lists them).
//
// A statement that returns rows (SELECT) prints them as an aligned table,
// or with --csv as CSV; UPDATE and DELETE print "N rows changed" (not with
// --csv). Errors go to standard error as "ClassName: message". The exit
// status is 1 when any statement or command failed, else 0. The database is
// closed (flushed) at the end, after .quit or .exit, and after SQL.
#pragma once

#include <string>
#include <vector>

#include "tools/subcommands.h"

namespace kivo::tools {

// REQUIRES: operands are DB and, optionally, SQL.
int RunSql(TToolContext& context, const std::vector<std::string>& operands);

}  // namespace kivo::tools
