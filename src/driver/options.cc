#include "driver/options.h"

#include "driver/run_error.h"

namespace slimtune::driver {
namespace {

// The parameters after the name joined, as the switches are looked for in them, and for each
// character of that text the parameter it came from.
struct SwitchText {
  std::string text;
  std::vector<std::size_t> from;
};

SwitchText JoinSwitches(const std::vector<std::string>& parameters) {
  SwitchText joined;
  for (std::size_t i = 1; i < parameters.size(); ++i) {
    joined.text += NormaliseName(parameters[i], true);
    joined.from.insert(joined.from.end(), parameters[i].size(), i);
  }
  return joined;
}

// One copy of each switch is taken out, "-NSL" before "-NS"; whatever is left is not ours.
void TakeSwitchesOut(SwitchText& joined) {
  for (std::string_view name : {"-NP", "-NSL", "-NS", "-NB"}) {
    if (auto at = joined.text.find(name); at != std::string::npos) {
      joined.text.erase(at, name.size());
      joined.from.erase(joined.from.begin() + static_cast<std::ptrdiff_t>(at),
                        joined.from.begin() + static_cast<std::ptrdiff_t>(at + name.size()));
    }
  }
}

}  // namespace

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
  if (parameters.empty()) RaiseError(RunError::kUsage);

  // The switches are found in the joined parameters, so "-NP-NB" and "-N" "P" both count,
  // in any letter case and with "/" for "-".
  SwitchText joined = JoinSwitches(parameters);
  const std::string& text = joined.text;
  Options options;
  options.remove_patterns = text.find("-NP") == std::string::npos;
  options.clip_loops = text.find("-NSL") == std::string::npos;
  options.remove_samples = text.find("-NS") == std::string::npos;
  options.make_backups = text.find("-NB") == std::string::npos;

  TakeSwitchesOut(joined);
  if (!text.empty()) RaiseError(RunError::kUsage);
  return options;
}

std::vector<std::size_t> LeftOver(const std::vector<std::string>& parameters) {
  SwitchText joined = JoinSwitches(parameters);
  TakeSwitchesOut(joined);
  std::vector<std::size_t> left;
  for (const std::size_t from : joined.from) {
    if (left.empty() || left.back() != from) left.push_back(from);
  }
  return left;
}

}  // namespace slimtune::driver
