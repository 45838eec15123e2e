// A shell script run in a detached tmux session of a chosen size, on a private server, and
// the pane read back: its text, its colours, its cursor.
#pragma once

#include <string>
#include <string_view>

namespace slimtune::testing {

// `text` in single quotes for /bin/sh.
std::string ShellQuote(std::string_view text);

// Runs `command` with /bin/sh -c and returns its exit status (-1 when it could not be run or
// did not exit normally). Its standard output goes to `output` when that is given.
int RunShell(const std::string& command, std::string* output = nullptr);

// True when a tmux binary is on the PATH.
bool TmuxInstalled();

class TmuxPane {
 public:
  // Starts a tmux server on the socket `socket_path` (no configuration file read) with one
  // detached session of `columns` x `rows` whose only pane runs `script` with /bin/sh.
  // Throws std::runtime_error when tmux fails or the pane does not get that size.
  TmuxPane(std::string socket_path, int columns, int rows, const std::string& script);
  // Kills the server and everything running in it.
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // The visible rows, each ending in '\n'. Without attributes, trailing blanks are cut as tmux
  // does; with them, every cell tmux holds is kept and SGR sequences give the colours, the
  // state carrying on from one row to the next.
  std::string Capture(bool attributes) const;
  // A tmux format such as "#{cursor_y}" expanded for the pane.
  std::string Format(const std::string& format) const;
  // One key typed into the pane, in send-keys' notation ("C-z", "C-\\", "Enter").
  void SendKeys(const std::string& keys) const;
  // The window, and so the pane, resized; the pane's program gets SIGWINCH.
  void Resize(int columns, int rows) const;
  // The pane's terminal reset, as by the program in it: screen cleared, cursor home, colours
  // and modes the defaults.
  void Reset() const;

 private:
  std::string Command(const std::string& arguments) const;

  std::string socket_path_;
};

}  // namespace slimtune::testing
