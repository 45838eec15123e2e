#include "driver/options.h"

#include <algorithm>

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

// The parameters that hold text left over once the switches are taken out, in order.
std::vector<std::size_t> LeftOverParameters(const std::vector<std::string>& parameters) {
  SwitchText joined = JoinSwitches(parameters);
  TakeSwitchesOut(joined);
  std::vector<std::size_t> left;
  for (const std::size_t from : joined.from) {
    if (left.empty() || left.back() != from) left.push_back(from);
  }
  return left;
}

// How ParseCommandLine reads the parameters: as the one name and its switches, or as several
// inputs and the switch parameters; what it can't read either way is refused.
struct Reading {
  std::vector<std::size_t> inputs;
  std::vector<std::size_t> switches;
  std::vector<std::size_t> refused;  // 0 among them when the first parameter is
};

Reading ReadParameters(const std::vector<std::string>& parameters) {
  Reading reading;
  if (parameters.empty()) return reading;
  SwitchText joined = JoinSwitches(parameters);
  TakeSwitchesOut(joined);
  if (joined.text.empty()) {
    reading.inputs.push_back(0);
    return reading;
  }
  // How many of each parameter's characters were left over: all, none, or some.
  std::vector<std::size_t> left(parameters.size(), 0);
  for (const std::size_t from : joined.from) ++left[from];
  // A parameter that looks like a switch never becomes a name: one starting with "-", or one
  // that is nothing but switches ("/NP" a second time).
  const auto starts_as_switch = [&](std::size_t i) {
    return parameters[i].starts_with('-') || LeftOverParameters({"", parameters[i]}).empty();
  };
  if (starts_as_switch(0)) reading.refused.push_back(0);
  reading.inputs.push_back(0);
  for (std::size_t i = 1; i < parameters.size(); ++i) {
    if (left[i] == 0) {
      reading.switches.push_back(i);
    } else if (left[i] == parameters[i].size() && !starts_as_switch(i)) {
      reading.inputs.push_back(i);
    } else {
      reading.refused.push_back(i);
    }
  }
  // The switch parameters alone, without the names that stood between them.
  std::vector<std::string> alone = {""};
  for (const std::size_t i : reading.switches) alone.push_back(parameters[i]);
  for (const std::size_t j : LeftOverParameters(alone)) reading.refused.push_back(reading.switches[j - 1]);
  return reading;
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

CommandLine ParseCommandLine(const std::vector<std::string>& parameters) {
  const Reading reading = ReadParameters(parameters);
  if (reading.inputs.empty() || !reading.refused.empty()) RaiseError(RunError::kUsage);
  CommandLine line;
  for (const std::size_t i : reading.inputs) line.inputs.push_back(parameters[i]);
  std::vector<std::string> alone = {parameters.front()};
  for (const std::size_t i : reading.switches) alone.push_back(parameters[i]);
  line.options = ParseOptions(reading.inputs.size() == 1 ? parameters : alone);
  return line;
}

std::vector<std::size_t> LeftOver(const std::vector<std::string>& parameters) {
  Reading reading = ReadParameters(parameters);
  if (reading.refused.empty()) return {};
  std::sort(reading.refused.begin(), reading.refused.end());
  if (reading.refused.front() == 0) reading.refused.erase(reading.refused.begin());
  return reading.refused.empty() ? LeftOverParameters(parameters) : reading.refused;
}

}  // namespace slimtune::driver
