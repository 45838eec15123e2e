/*
 * Drives a private tmux server by running one tmux client process per operation through popen.
 * Command gives each call the same socket, which is the only link between the object and its
 * server. The constructor starts the session and checks its size, the other methods query or
 * change the pane, and the destructor kills the server.
 */
#include "testing/tmux.h"

#include <sys/wait.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace slimtune::testing {

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // A single-quoted string cannot hold a quote, so close it, add an escaped one and reopen:
      // it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

int RunShell(const std::string& command, std::string* output) {
  if (output != nullptr) output->clear();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  // Drains the pipe even when the output is unwanted; closing it early could end the command with
  // SIGPIPE.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    if (output != nullptr) output->append(buffer, n);
  }
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool TmuxInstalled() { return RunShell("command -v tmux >/dev/null 2>&1") == 0; }

TmuxPane::TmuxPane(std::string socket_path, int columns, int rows, const std::string& script)
    : socket_path_(std::move(socket_path)) {
  std::string error;
  // The script is quoted twice because two shells parse it: popen's removes the outer layer, and
  // the one tmux starts removes the inner.
  const int status =
      RunShell(Command("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
                       ShellQuote("exec /bin/sh -c " + ShellQuote(script))) +
                   " 2>&1",
               &error);
  if (status != 0) throw std::runtime_error("tmux new-session failed: " + error);
  const std::string size = Format("#{pane_width}x#{pane_height}");
  if (size != std::to_string(columns) + "x" + std::to_string(rows)) {
    // The destructor does not run when a constructor throws, so the server must be killed here.
    RunShell(Command("kill-server") + " >/dev/null 2>&1");
    throw std::runtime_error("tmux made a pane of " + size + " instead of " + std::to_string(columns) + "x" +
                             std::to_string(rows));
  }
}

TmuxPane::~TmuxPane() { RunShell(Command("kill-server") + " >/dev/null 2>&1"); }

std::string TmuxPane::Capture(bool attributes) const {
  std::string text;
  RunShell(Command(attributes ? "capture-pane -p -e -N" : "capture-pane -p"), &text);
  return text;
}

std::string TmuxPane::Format(const std::string& format) const {
  std::string text;
  RunShell(Command("display-message -p " + ShellQuote(format)), &text);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void TmuxPane::SendKeys(const std::string& keys) const {
  RunShell(Command("send-keys " + ShellQuote(keys)) + " >/dev/null 2>&1");
}

void TmuxPane::Resize(int columns, int rows) const {
  RunShell(Command("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows)) +
           " >/dev/null 2>&1");
}

void TmuxPane::Reset() const { RunShell(Command("send-keys -R") + " >/dev/null 2>&1"); }

std::string TmuxPane::Command(const std::string& arguments) const {
  // A tmux of the user's own (TMUX set) must not be talked to; -u: the pane holds UTF-8.
  return "env -u TMUX -u TMUX_PANE tmux -u -f /dev/null -S " + ShellQuote(socket_path_) + " " + arguments;
}

}  // namespace slimtune::testing
