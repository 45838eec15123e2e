/*
 * Writes the run's results as JSON, one object to a line: one for a module or folder, one for the
 * run's totals. Both line builders open the brace themselves, then add fields through the small
 * append helpers, which all work on the same growing string. The helpers keep no state of their
 * own: whether a comma is due is read off the last character written. Text values go through one
 * escaping routine, so a path with control characters or broken UTF-8 still gives a single valid
 * line.
 */
#include "driver/report/json_lines.h"

#include <cstddef>
#include <cstdint>

#include "console/screen.h"
#include "driver/base/escape.h"

namespace slimtune::driver {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The figures' names, by xm::Column.
constexpr std::string_view kColumnNames[xm::kFigureColumns] = {
    "patterns", "instruments", "samples", "pattern_data", "sample_data", "file_size",
};

void AppendUnicodeEscape(std::string& text, unsigned code) {
  constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  text.append(escape, sizeof escape);
}

// Appends ,"name": for every field but the first.
void AppendName(std::string& text, std::string_view name) {
  // The text must already hold the object's opening brace. No finished value ends in one, so a
  // brace at the end means that this is the first field. The name goes in unescaped and has to be
  // plain text.
  if (text.back() != '{') text.push_back(',');
  text.push_back('"');
  text.append(name);
  text.append("\":");
}

void AppendNumber(std::string& text, std::string_view name, std::int64_t value) {
  AppendName(text, name);
  char digits[20];  // -9223372036854775808
  // The longest value fills all 20 characters and leaves no room for a terminator, so the returned
  // length bounds what is appended.
  text.append(digits, static_cast<std::size_t>(console::Screen::FormatInt(value, 0, digits)));
}

void AppendBool(std::string& text, std::string_view name, bool value) {
  AppendName(text, name);
  text.append(value ? "true" : "false");
}

void AppendString(std::string& text, std::string_view name, std::string_view value) {
  AppendName(text, name);
  AppendJsonString(text, value);
}

void AppendRow(std::string& text, std::string_view name, const std::int64_t (&row)[xm::kFigureColumns]) {
  AppendName(text, name);
  text.push_back('{');
  for (int column = 0; column < xm::kFigureColumns; ++column)
    AppendNumber(text, kColumnNames[column], row[column]);
  text.push_back('}');
}

void AppendBytes(std::string& text, std::string_view name, std::string_view bytes) {
  AppendName(text, name);
  text.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text.push_back(',');
    // Without the cast a byte such as 0xFF could come out as -1 where char is signed, instead of
    // 255.
    text.append(std::to_string(static_cast<unsigned char>(bytes[i])));
  }
  text.push_back(']');
}

void AppendEnd(std::string& text, int status, std::string_view message, std::string_view reason) {
  AppendNumber(text, "status", status);
  AppendString(text, "message", message);
  AppendString(text, "reason", reason);
}

}  // namespace

// A length of 0 marks a byte that starts no valid sequence. Empty input is valid.
bool ValidUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = Utf8Length(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

void AppendJsonString(std::string& text, std::string_view bytes) {
  text.push_back('"');
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    const std::size_t length = Utf8Length(bytes, at);
    if (length == 0) {
      // Each bad byte gets a replacement of its own and the scan resumes at the very next byte, so
      // valid text after it is kept.
      text.append(kReplacement);
      ++at;
    } else if (length > 1) {
      const auto second = static_cast<unsigned char>(bytes[at + 1]);
      // The C1 controls, U+0080 to U+009F, are C2 80 to C2 9F.
      if (byte == 0xC2 && second < 0xA0) {
        AppendUnicodeEscape(text, second);
      } else {
        text.append(bytes.substr(at, length));
      }
      at += length;
    } else {
      switch (byte) {
        case '"':
          text.append("\\\"");
          break;
        case '\\':
          text.append("\\\\");
          break;
        case '\n':
          text.append("\\n");
          break;
        case '\r':
          text.append("\\r");
          break;
        case '\t':
          text.append("\\t");
          break;
        default:
          // JSON demands escapes below 0x20; DEL is escaped as well, though JSON would allow it
          // raw.
          if (byte < 0x20 || byte == 0x7F) {
            AppendUnicodeEscape(text, byte);
          } else {
            text.push_back(static_cast<char>(byte));
          }
      }
      ++at;
    }
  }
  text.push_back('"');
}

std::string JsonModuleLine(const ModuleReport& report) {
  std::string line;
  line.reserve(report.path.size() + 400);
  line.push_back('{');
  // A folder the run went past (--keep-going --recursive) is told as a module is.
  AppendString(line, "type", report.folder ? "folder" : "module");
  AppendString(line, "path", report.path);
  // The path above has lost its invalid bytes to replacements, so the exact ones follow as
  // numbers: "A" and 0xFF give [65,255].
  if (!ValidUtf8(report.path)) AppendBytes(line, "path_bytes", report.path);
  if (report.done) {
    AppendEnd(line, 0, "", "");
  } else {
    AppendEnd(line, report.code, report.message, report.reason);
  }
  AppendBool(line, "unchanged", report.done && report.unchanged);
  AppendBool(line, "passed_by", !report.done && report.passed_by);
  if (report.done) {
    AppendRow(line, "before", report.figures.before);
    AppendRow(line, "after", report.figures.after);
  } else {
    // Null rather than no field, so a reader finds the same keys whether or not the module was
    // done.
    AppendName(line, "before");
    line.append("null");
    AppendName(line, "after");
    line.append("null");
  }
  line.append("}\n");
  return line;
}

std::string JsonRunLine(const RunTotals& totals, const Closing& closing, const RunEnd& end) {
  std::string line;
  line.reserve(256 + end.message.size() + end.reason.size());
  line.push_back('{');
  AppendString(line, "type", "run");
  AppendEnd(line, end.status, end.message, end.reason);
  AppendNumber(line, "modules", totals.modules);
  AppendNumber(line, "left", totals.left);
  AppendNumber(line, "folders", totals.folders);
  AppendNumber(line, "folders_left", totals.folders_left);
  AppendNumber(line, "bytes_before", totals.before);
  AppendNumber(line, "bytes_after", totals.after);
  // Negative if the modules grew overall; 143634 before and 143286 after give 348.
  AppendNumber(line, "bytes_saved", totals.before - totals.after);
  AppendBool(line, "nothing_written", closing.nothing_written);
  line.append("}\n");
  return line;
}

}  // namespace slimtune::driver
