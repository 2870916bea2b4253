#include "tools/schema_text.h"

#include <vector>

#include "platform/locale.h"
#include "sql/lexer.h"

namespace kivo::tools {

namespace {

bool IsWordByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}

std::string TypeText(const TFieldDef& field) {
  const TFieldType type = field.DataType() == ftFixedChar ? ftString : field.DataType();
  for (const TTypeNameEntry& entry : kTypeNameTable) {
    if (entry.Type != type) continue;
    std::string text(entry.Name);
    if (type == ftString || type == ftBytes || type == ftWideString)
      text += "(" + std::to_string(field.Size()) + ")";
    return text;
  }
  return "UNKNOWN";
}

bool Listed(const std::string& list, const std::string& name) {
  for (const std::string& item : SplitNameList(list))
    if (AnsiSameText(item, name)) return true;
  return false;
}

// "f1, f2 DESC NOCASE": the key fields with their directions and case.
std::string KeyText(const TIndexDef& index) {
  std::string text;
  for (const std::string& field : SplitNameList(index.Fields())) {
    if (!text.empty()) text += ", ";
    text += SqlName(field);
    if ((index.Options() & ixDescending) != 0 || Listed(index.DescFields(), field)) text += " DESC";
    if ((index.Options() & ixCaseInsensitive) != 0 || Listed(index.CaseInsFields(), field))
      text += " NOCASE";
  }
  return text;
}

// The primary key: its fields plain, as PRIMARY KEY takes them.
std::string PrimaryKeyText(const TIndexDef& index) {
  std::string text;
  for (const std::string& field : SplitNameList(index.Fields())) {
    if (!text.empty()) text += ", ";
    text += SqlName(field);
  }
  return text;
}

}  // namespace

std::string SqlName(const std::string& name) {
  bool bare = !name.empty() && IsWordText(name) && ReservedWordNumber(name) == kNoReservedWord;
  for (const char c : name) bare = bare && IsWordByte(static_cast<unsigned char>(c));
  if (bare) return name;
  std::string quoted = "[";
  for (const char c : name) {
    quoted += c;
    if (c == ']') quoted += ']';
  }
  return quoted + "]";
}

std::string CreateTableText(const std::string& table, const TFieldDefs& fields,
                            const TIndexDefs& userIndexes) {
  std::vector<std::string> elements;
  for (const TFieldDef& field : fields) {
    elements.push_back(SqlName(field.Name()) + " " + TypeText(field) +
                       (field.Required() ? " NOT NULL" : ""));
  }
  for (const TIndexDef& index : userIndexes)
    if ((index.Options() & ixPrimary) != 0)
      elements.push_back("PRIMARY KEY (" + PrimaryKeyText(index) + ")");
  std::string text = "CREATE TABLE " + SqlName(table) + " (\n";
  for (std::size_t i = 0; i < elements.size(); ++i)
    text += "  " + elements[i] + (i + 1 < elements.size() ? ",\n" : "\n");
  text += ");\n";
  for (const TIndexDef& index : userIndexes) {
    if ((index.Options() & ixPrimary) != 0) continue;
    text += std::string("CREATE ") + ((index.Options() & ixUnique) != 0 ? "UNIQUE " : "") +
            "INDEX " + SqlName(index.Name()) + " ON " + SqlName(table) + " (" + KeyText(index) +
            ");\n";
  }
  return text;
}

std::string IndexListText(const TIndexDefs& all, const TIndexDefs& userIndexes) {
  std::string text;
  for (const TIndexDef& index : all) {
    text += SqlName(index.Name()) + ": " + KeyText(index);
    if ((index.Options() & ixPrimary) != 0) text += " (primary)";
    if ((index.Options() & ixUnique) != 0) text += " (unique)";
    if (userIndexes.IndexOf(index.Name()) < 0) text += " (automatic)";
    text += "\n";
  }
  return text;
}

}  // namespace kivo::tools
