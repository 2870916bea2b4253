// Where `kvbtool sql` reads its lines: a terminal, with prompts, line
// editing and history (libedit), or a pipe or file, read plainly.
#pragma once

#include <istream>
#include <memory>
#include <string>

namespace kivo::tools {

enum class TReadResult {
  kLine,         // a line was read
  kInterrupted,  // Ctrl-C: the line being typed is abandoned
  kEnd,          // end of input (Ctrl-D on a terminal)
};

class TLineInput {
 public:
  virtual ~TLineInput() = default;
  // Reads one line without its line break. `continuation`: a statement is
  // under way (a terminal shows "...> " instead of "kvb> ").
  virtual TReadResult ReadLine(bool continuation, std::string& line) = 0;
};

// Lines of `in` as they come; a CR before the line feed is dropped.
std::unique_ptr<TLineInput> MakePlainInput(std::istream& in);

// The terminal on standard input and output, through libedit. History is
// loaded from and saved to `historyFile` (none when empty); a history that
// cannot be read or written is passed over in silence.
// REQUIRES: standard input is a terminal.
std::unique_ptr<TLineInput> MakeTerminalInput(const std::string& historyFile);

// Where the history is kept: ${XDG_STATE_HOME:-~/.local/state}/kartova/
// kvbtool_history, its folder made when missing; "" when there is no home
// or the folder cannot be made.
std::string HistoryFilePath();

}  // namespace kivo::tools
