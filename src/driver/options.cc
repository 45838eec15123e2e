#include "driver/options.h"

#include "platform/fatal_error.h"

namespace slimtune::driver {

std::string NormaliseName(std::string_view text, bool convert_slash) {
  std::string result(text);
  // Without branches, so that the compiler can take many characters at a time: every name of
  // the folder comes through here.
  for (char& c : result) {
    const bool lower = static_cast<unsigned char>(c - 'a') < 26;
    c = convert_slash && c == '/' ? '-' : static_cast<char>(c - (lower ? 'a' - 'A' : 0));
  }
  return result;
}

Request RequestOf(const std::vector<std::string>& parameters) {
  if (parameters.size() != 1) return Request::kRun;
  const std::string& only = parameters.front();
  if (only == "--help" || only == "-h" || only == "-?") return Request::kHelp;
  if (only == "--version") return Request::kVersion;
  return Request::kRun;
}

Options ParseOptions(const std::vector<std::string>& parameters) {
  if (parameters.empty()) RaiseError(ErrorCode::kUsage);

  // The switches are found in the joined parameters, so "-NP-NB" and "-N" "P" both count,
  // in any letter case and with "/" for "-".
  std::string text;
  for (std::size_t i = 1; i < parameters.size(); ++i) text += NormaliseName(parameters[i], true);

  Options options;
  options.remove_patterns = text.find("-NP") == std::string::npos;
  options.clip_loops = text.find("-NSL") == std::string::npos;
  options.remove_samples = text.find("-NS") == std::string::npos;
  options.make_backups = text.find("-NB") == std::string::npos;

  // One copy of each switch is taken out, "-NSL" before "-NS"; whatever is left is not ours.
  for (std::string_view name : {"-NP", "-NSL", "-NS", "-NB"}) {
    if (auto at = text.find(name); at != std::string::npos) text.erase(at, name.size());
  }
  if (!text.empty()) RaiseError(ErrorCode::kUsage);
  return options;
}

}  // namespace slimtune::driver
