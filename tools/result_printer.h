// How `kvbtool sql` writes the rows of a query: an aligned table for people
// or RFC 4180 CSV for programs, both in UTF-8, both read from the cursor
// row by row.
//
// A value's text: NULL (the table) or nothing (CSV) for null; a memo's
// text; "<N bytes>" for any other BLOB; "0x" and hex digits for a BYTES
// value; the field's own text for everything else, converted from the
// engine's code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace kivo {
class TDataSet;
}

namespace kivo::tools {

// The number of characters (code points) of UTF-8 `text`: what a terminal
// shows for the letters of the engine's code page.
std::size_t DisplayWidth(std::string_view text);

// Writes the rows of the open data set `data` from its first record as a
// table: a header of field names, a rule, one line per row, then "(N rows)"
// ("(1 row)"). Columns are as wide as the widest value among the header and
// the first `lookahead` rows; a wider value further on overflows its column.
// Numbers are right-aligned. Line breaks in values show as "\n", other
// control characters as a space. Returns the number of rows.
std::int64_t WriteAlignedRows(TDataSet& data, std::ostream& out, std::size_t lookahead = 1000);

// Writes the rows of `data` from its first record as CSV: a header line of
// field names, then one line per row, lines ended by CR LF. A value with a
// comma, a quote, a line break or leading or trailing blanks is quoted
// with its quotes doubled; an empty text is written as "" so that it
// differs from null, which is written as nothing. Returns the number of rows.
std::int64_t WriteCsvRows(TDataSet& data, std::ostream& out);

}  // namespace kivo::tools
