#include "driver/run/input_hints.h"

#include <optional>
#include <string_view>

#include "driver/base/escape.h"
#include "driver/base/names.h"
#include "driver/folder/folder.h"
#include "driver/run/folder_inputs.h"

namespace slimtune::driver {
namespace {

// `word` as the shell reads it back: as it is when nothing in it is special, else in single
// quotes. A pattern is always quoted, so that slimtune sees it and not the shell's list.
std::string ShellWord(std::string_view word, bool quote) {
  for (const char c : word) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("_./-+,:@%=").find(c) != std::string_view::npos;
    quote = quote || !plain;
  }
  if (!quote || word.empty()) return word.empty() ? "''" : std::string(word);
  std::string quoted = "'";
  for (const char c : word) quoted.append(c == '\'' ? "'\\''" : std::string(1, c));
  return quoted.append("'");
}

void AppendHint(std::string& hints, const std::string& input, std::string_view what) {
  hints.append("slimtune: ");
  AppendEscaped(hints, input);
  hints.append(what).append("\n");
}

// The name is escaped as the log escapes names, then quoted for the shell: a name of printable
// text comes out as the shell reads it back.
void AppendFolderHint(std::string& hints, const std::string& input) {
  std::string escaped;
  AppendEscaped(escaped, input);
  const std::string pattern = escaped + (input.ends_with('/') ? "" : "/") + "*.xm";
  AppendHint(hints, input,
             " is a folder: slimtune " + ShellWord(pattern, true) + ", or slimtune " +
                 ShellWord(escaped, false) + " --recursive");
}

bool AnyModule(const std::optional<platform::Listing>& listing) {
  if (!listing) return false;
  for (const platform::DirectoryEntry entry : *listing) {
    if (TakenForModule(entry)) return true;
  }
  return false;
}

}  // namespace

std::string InputHints(platform::FileSystem& files, const std::vector<std::string>& inputs, bool recursive,
                       bool none_matched) {
  std::string hints;
  for (const std::string& input : inputs) {
    if (NamesAFolder(files, input)) {
      if (!recursive) AppendFolderHint(hints, input);
      continue;
    }
    const FolderAndName split = SplitFolder(input);
    const std::string folder(split.folder);
    const std::string name(split.name);
    if (name.find_first_of("*?") == std::string::npos) {
      // A name stands for its file in any letter case, as a pattern does. The name as typed is
      // looked up first, so that the shell's list of names costs no listing each; a file that
      // is no module (a hidden one, a backup) is the listing rules' to tell.
      if (!files.Exists(input) && !AnyModule(files.List(folder, name))) {
        AppendHint(hints, input, ": no such file");
      }
      continue;
    }
    if (none_matched || (!recursive && !AnyModule(files.List(folder, name)))) {
      AppendHint(hints, input, ": matches nothing");
    }
  }
  return hints;
}

}  // namespace slimtune::driver
