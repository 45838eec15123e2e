#include "driver/base/options.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "driver/base/names.h"
#include "driver/base/run_error.h"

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
    joined.text += AsSwitches(parameters[i]);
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

// The parameters that are the run's options, taken out; the rest, and where each came from.
struct RunParameters {
  RunOptions run;
  std::vector<std::string> rest;
  std::vector<std::size_t> rest_from;
  std::vector<std::size_t> taken;    // the run's options, well formed
  std::vector<std::size_t> refused;  // named wrongly, or a second time
};

// "--jobs=" is followed by a number from 1 to RunOptions::kMaxJobs, digits only.
std::optional<unsigned> JobsOf(std::string_view value) {
  if (value.empty() || value.size() > 3 || value.front() == '0') return std::nullopt;
  unsigned jobs = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    jobs = jobs * 10 + static_cast<unsigned>(c - '0');
  }
  if (jobs > RunOptions::kMaxJobs) return std::nullopt;
  return jobs;
}

// Sets the run's option that `parameter` is; false when it is none of them, or names one wrongly.
// The names are exact: "--JSON" is no option, as a name it is what it always was.
bool TakeRunOption(std::string_view parameter, RunOptions& run) {
  const std::pair<std::string_view, bool*> flags[] = {
      {"--recursive", &run.recursive}, {"--keep-going", &run.keep_going}, {"--dry-run", &run.dry_run},
      {"--json", &run.json},           {"--quiet", &run.quiet},
  };
  for (const auto& [name, flag] : flags) {
    if (parameter == name) return *flag = true;
  }
  if (parameter.starts_with("--jobs=")) {
    const std::optional<unsigned> jobs = JobsOf(parameter.substr(7));
    if (jobs) run.jobs = *jobs;
    return jobs.has_value();
  }
  if (parameter.starts_with("--output=") && parameter.size() > 9) {
    run.output = std::string(parameter.substr(9));
    return true;
  }
  return false;
}

// Whether `parameter` looks like one of the run's options, well formed or not: "--jobs=x" is a
// wrong one, not a name.
bool LooksLikeRunOption(std::string_view parameter) {
  for (std::string_view name : {"--recursive", "--keep-going", "--dry-run", "--json", "--quiet"}) {
    if (parameter == name) return true;
  }
  return parameter.starts_with("--jobs=") || parameter.starts_with("--output=");
}

RunParameters TakeRunOptions(const std::vector<std::string>& parameters) {
  RunParameters split;
  std::vector<std::string_view> given;  // the options' names, up to the "="
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string_view parameter = parameters[i];
    if (!LooksLikeRunOption(parameter)) {
      split.rest.push_back(parameters[i]);
      split.rest_from.push_back(i);
      continue;
    }
    const std::string_view name = parameter.substr(0, parameter.find('='));
    const bool again = std::find(given.begin(), given.end(), name) != given.end();
    given.push_back(name);
    (!again && TakeRunOption(parameter, split.run) ? split.taken : split.refused).push_back(i);
  }
  return split;
}

// The command line as it was read before the run's options: one name and its switches.
bool OneNameAndSwitches(const std::vector<std::string>& parameters) {
  if (parameters.empty()) return false;
  try {
    ParseOptions(parameters);
    return true;
  } catch (const FatalError&) {
    return false;
  }
}

}  // namespace

std::string AsSwitches(std::string_view parameter) {
  std::string text = Folded(parameter);
  std::replace(text.begin(), text.end(), '/', '-');
  return text;
}

Request RequestOf(const std::vector<std::string>& parameters) {
  if (parameters.size() != 1) return Request::kRun;
  const std::string& only = parameters.front();
  if (only == "--help" || only == "-h" || only == "-?") return Request::kHelp;
  if (only == "--version" || only == "-V") return Request::kVersion;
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

namespace {

// The inputs and switches alone, without the run's options.
CommandLine ParseInputsAndSwitches(const std::vector<std::string>& parameters) {
  const Reading reading = ReadParameters(parameters);
  if (reading.inputs.empty() || !reading.refused.empty()) RaiseError(RunError::kUsage);
  CommandLine line;
  for (const std::size_t i : reading.inputs) line.inputs.push_back(parameters[i]);
  std::vector<std::string> alone = {parameters.front()};
  for (const std::size_t i : reading.switches) alone.push_back(parameters[i]);
  line.options = ParseOptions(reading.inputs.size() == 1 ? parameters : alone);
  return line;
}

std::vector<std::size_t> LeftOverInputsAndSwitches(const std::vector<std::string>& parameters) {
  Reading reading = ReadParameters(parameters);
  if (reading.refused.empty()) return {};
  std::sort(reading.refused.begin(), reading.refused.end());
  if (reading.refused.front() == 0) reading.refused.erase(reading.refused.begin());
  return reading.refused.empty() ? LeftOverParameters(parameters) : reading.refused;
}

}  // namespace

namespace {

// The command line as it was read before the short options: the run's options spelt long,
// the switches after the first input.
CommandLine ParseLongForms(const std::vector<std::string>& parameters) {
  // Whatever was read as one name and its switches before keeps that meaning ("--json" alone
  // is a module's name, as it always was).
  if (OneNameAndSwitches(parameters)) return ParseInputsAndSwitches(parameters);
  RunParameters split = TakeRunOptions(parameters);
  if (!split.refused.empty() || split.rest.empty()) RaiseError(RunError::kUsage);
  CommandLine line = ParseInputsAndSwitches(split.rest);
  line.run = split.run;
  return line;
}

// "-j" followed by digits; what follows the "j" is the number of "--jobs=".
bool IsJobsWithNumber(std::string_view parameter) {
  return parameter.size() > 2 && parameter.starts_with("-j") &&
         parameter.find_first_not_of("0123456789", 2) == std::string_view::npos;
}

// The short options, and "--output" with its value apart. Those that take a value may be
// followed by it; "-jN" holds it. "-V", as "--version", asks for no run: only alone.
bool IsShortForm(std::string_view parameter) {
  for (std::string_view name : {"-r", "-k", "-q", "-j", "-o", "--output", "-V"}) {
    if (parameter == name) return true;
  }
  return IsJobsWithNumber(parameter);
}

// The long spelling of each short form, its value joined to it; false when a value is missing.
bool SpellLong(const std::vector<std::string>& parameters, std::vector<std::string>& spelt) {
  const std::pair<std::string_view, std::string_view> flags[] = {
      {"-r", "--recursive"}, {"-k", "--keep-going"}, {"-q", "--quiet"}};
  const std::pair<std::string_view, std::string_view> valued[] = {
      {"-j", "--jobs="}, {"-o", "--output="}, {"--output", "--output="}};
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const std::string& parameter = parameters[i];
    std::string long_form = parameter;
    for (const auto& [name, spelling] : flags) {
      if (parameter == name) long_form = spelling;
    }
    for (const auto& [name, spelling] : valued) {
      if (parameter != name) continue;
      if (++i == parameters.size()) return false;
      long_form = std::string(spelling).append(parameters[i]);
    }
    if (parameter.size() > 2 && parameter.starts_with("-j")) long_form = "--jobs=" + parameter.substr(2);
    spelt.push_back(std::move(long_form));
  }
  return true;
}

// The most parameters at the start that are switches and nothing else ("-NB", "-N" "P"): moved
// after the inputs, where the switches have always been.
std::size_t LeadingSwitches(const std::vector<std::string>& parameters) {
  if (parameters.empty() || !AsSwitches(parameters.front()).starts_with('-')) return 0;
  for (std::size_t count = parameters.size() - 1; count > 0; --count) {
    std::vector<std::string> leading = {""};
    leading.insert(leading.end(), parameters.begin(),
                   parameters.begin() + static_cast<std::ptrdiff_t>(count));
    if (LeftOverParameters(leading).empty()) return count;
  }
  return 0;
}

// The short options and the options and switches before the inputs. Read only where the long
// forms give the usage text, or where the first parameter is a short option (a name that could
// match nothing), so that every other command line keeps its meaning.
CommandLine ParseAnyPlace(const std::vector<std::string>& parameters) {
  std::vector<std::string> spelt;
  if (!SpellLong(parameters, spelt)) RaiseError(RunError::kUsage);
  RunParameters split = TakeRunOptions(spelt);
  if (!split.refused.empty() || split.rest.empty()) RaiseError(RunError::kUsage);
  std::vector<std::string>& rest = split.rest;
  std::rotate(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(LeadingSwitches(rest)), rest.end());
  // A name that starts with "-" is reached as "./-x"; here it is a switch or an option mistyped.
  if (rest.front().starts_with('-')) RaiseError(RunError::kUsage);
  CommandLine line = ParseInputsAndSwitches(rest);
  line.run = split.run;
  return line;
}

std::optional<CommandLine> LongForms(const std::vector<std::string>& parameters) {
  if (!parameters.empty() && IsShortForm(parameters.front())) return std::nullopt;
  try {
    return ParseLongForms(parameters);
  } catch (const FatalError& error) {
    if (error.code() != static_cast<int>(RunError::kUsage)) throw;
    return std::nullopt;
  }
}

bool AnyPlaceReads(const std::vector<std::string>& parameters) {
  try {
    ParseAnyPlace(parameters);
    return true;
  } catch (const FatalError&) {
    return false;
  }
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& parameters) {
  if (std::optional<CommandLine> line = LongForms(parameters)) return *std::move(line);
  return ParseAnyPlace(parameters);
}

std::vector<std::size_t> LeftOver(const std::vector<std::string>& parameters) {
  if (parameters.empty() || OneNameAndSwitches(parameters)) return {};
  // What the long forms leave over is named as it always was, unless the other places read it.
  if (AnyPlaceReads(parameters)) return {};
  const RunParameters split = TakeRunOptions(parameters);
  if (split.taken.empty() && split.refused.empty()) return LeftOverInputsAndSwitches(parameters);
  std::vector<std::size_t> left = split.refused;
  if (!split.rest.empty()) {
    for (const std::size_t i : LeftOverInputsAndSwitches(split.rest)) left.push_back(split.rest_from[i]);
  }
  std::sort(left.begin(), left.end());
  if (!left.empty() && left.front() == 0) left.erase(left.begin());
  return left;
}

}  // namespace slimtune::driver
