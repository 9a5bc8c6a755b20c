// The whole program in a real terminal: quarn-tty runs in a tmux pane of a fixed size, in the
// demo data folder or a fixture folder; the tests read the pane (with its colours), send keys
// and signals, and check the exit status, the closing FPS line and the restored terminal.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/shell/fixture.h"

namespace {

std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, got);
  pclose(p);
  return out;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The start time of process pid (clock ticks after boot), "" when there is no such process or
// it has ended (a zombie).
std::string StartTime(int pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return "";
  char buf[1024];
  size_t got = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  buf[got] = 0;
  const char* after = strrchr(buf, ')');  // the name may hold blanks and parentheses
  if (!after) return "";
  char state = 0;
  unsigned long long start = 0;
  // Fields 3 (state) to 22 (start time): 18 fields are skipped between them.
  if (sscanf(after + 1,
             " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
             &state, &start) != 2 ||
      state == 'Z')
    return "";
  return std::to_string(start);
}

// The process id and start time of every process below pid (pid itself included): the pair
// names a process for good, where an id alone may be taken again once it ended.
std::vector<std::pair<int, std::string>> ProcessTree(int pid) {
  std::vector<std::pair<int, std::string>> tree;
  std::vector<int> todo = {pid};
  while (!todo.empty()) {
    int p = todo.back();
    todo.pop_back();
    std::string start = StartTime(p);
    if (start.empty()) continue;
    tree.push_back({p, start});
    std::string id = std::to_string(p);
    FILE* f = fopen(("/proc/" + id + "/task/" + id + "/children").c_str(), "r");
    if (!f) continue;
    int child;
    while (fscanf(f, "%d", &child) == 1) todo.push_back(child);
    fclose(f);
  }
  return tree;
}

// One tmux server of its own (its socket in a folder of its own) holding one pane in which a
// shell runs quarn-tty and then reports its exit status, on the screen and in a file. The shell
// keeps the terminal open after the program ends, so nothing the program wrote last is lost with
// the terminal. With pipe, the program's output goes into that command instead; with
// interactive, the pane runs an interactive shell with job control, and Run types the command
// line into it (with alone, the program alone, so that it is the job itself); before is shell
// text that runs first in the same shell. The pane leaves nothing behind: closing it ends the
// server and every process it started, and removes its folder, also when a test failed.
class Pane {
 public:
  Pane(const std::string& dir, int w, int h, const std::string& term = "xterm-256color",
       const std::string& program = QUARN_TTY, const std::string& pipe = "",
       bool interactive = false, bool alone = false, const std::string& before = "") {
    char tmpl[] = "/tmp/quarn-e2e-XXXXXX";
    if (mkdtemp(tmpl)) folder_ = tmpl;
    EXPECT_FALSE(folder_.empty()) << "no folder for the pane";
    sock_ = folder_ + "/tmux";
    conf_ = folder_ + "/tmux.conf";
    status_ = folder_ + "/status";
    if (FILE* f = fopen(conf_.c_str(), "w")) {
      fputs("set -g status off\nset -g default-terminal xterm-256color\n", f);
      fclose(f);
    }
    std::string run = before + "env -u DISPLAY TERM=" + term + " " + program +
                      (pipe.empty() ? "" : " | " + pipe) +
                      "; s=${PIPESTATUS[0]}; echo \"[status $s]\"; echo $s >" + Quote(status_);
    // The trap keeps the shell alive through the interrupt and quit keys; the program gets the
    // default actions, since only ignored signals carry over to a child.
    std::string cmd = interactive ? "PS1='$ ' exec bash --norc --noprofile --noediting -i"
                                  : "trap : INT TERM QUIT; " + run + "; exec sleep 3600";
    Tmux("-f " + Quote(conf_) + " new-session -d -x " + std::to_string(w) + " -y " +
         std::to_string(h) + " -c " + Quote(dir) + " " + Quote("exec bash -c " + Quote(cmd)));
    if (interactive) {
      for (int t = 0; t < 60000 && FinalText().find('$') == std::string::npos; t += 50) Sleep(50);
      // In parentheses, so that the status line follows a job that was stopped and continued;
      // alone, the program is the job itself, and no status line follows.
      std::string alone_run = before + "env -u DISPLAY TERM=" + term + " " + program;
      Keys("-l " + Quote(alone ? alone_run : "(" + run + ")"));
      Keys("Enter");
    }
  }
  ~Pane() {
    KillServer();
    // What outlives its terminal (a program that ignores the hang-up) is ended here.
    for (const auto& p : tree_)
      if (StartTime(p.first) == p.second) kill(p.first, SIGKILL);
    if (!folder_.empty()) RunCommand("rm -rf " + Quote(folder_));
  }
  // Ends the server, which closes the pane's terminal as a closed terminal window does; the
  // processes of the pane are noted first, for the clean-up.
  void KillServer() {
    if (killed_) return;
    std::string shell = Format("#{pane_pid}");
    if (!shell.empty()) tree_ = ProcessTree(atoi(shell.c_str()));
    Tmux("kill-server");
    killed_ = true;
  }
  std::string Tmux(const std::string& args) {
    return RunCommand("tmux -S " + Quote(sock_) + " " + args + " 2>/dev/null");
  }
  std::string Format(const std::string& fmt) {
    std::string s = Tmux("display-message -p -t 0 " + Quote(fmt));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  // The pane's screen, with colour sequences when colours is set.
  std::string Capture(bool colours) {
    return Tmux(std::string("capture-pane -p -t 0") + (colours ? " -e" : ""));
  }
  // Everything the pane shows, its scrolled-off lines included.
  std::string FinalText() { return Tmux("capture-pane -p -S - -t 0"); }
  // The process id of quarn-tty, the shell's child; 0 when it is not running.
  int Pid() {
    std::string shell = Format("#{pane_pid}");
    FILE* f = fopen(("/proc/" + shell + "/task/" + shell + "/children").c_str(), "r");
    if (!f) return 0;
    int pid = 0;
    if (fscanf(f, "%d", &pid) != 1) pid = 0;
    fclose(f);
    return pid;
  }
  // The state letter of quarn-tty among the shell's descendants ('T' when stopped), or 0.
  char ProgramState() {
    std::vector<std::string> pids = {Format("#{pane_pid}")};
    while (!pids.empty()) {
      std::string pid = pids.back();
      pids.pop_back();
      FILE* f = fopen(("/proc/" + pid + "/stat").c_str(), "r");
      if (f) {
        char comm[64] = "", state = 0;
        int got = fscanf(f, "%*d (%63[^)]) %c", comm, &state);
        fclose(f);
        if (got == 2 && strcmp(comm, "quarn-tty") == 0) return state;
      }
      f = fopen(("/proc/" + pid + "/task/" + pid + "/children").c_str(), "r");
      if (!f) continue;
      int child;
      while (fscanf(f, "%d", &child) == 1) pids.push_back(std::to_string(child));
      fclose(f);
    }
    return 0;
  }
  void Keys(const std::string& keys) { Tmux("send-keys -t 0 " + keys); }
  void Resize(int w, int h) {
    Tmux("resize-window -t 0 -x " + std::to_string(w) + " -y " + std::to_string(h));
  }
  // Whether the pane's terminal is in line mode with echo, as a shell leaves it.
  bool LineMode() {
    int fd = open(Format("#{pane_tty}").c_str(), O_RDWR | O_NOCTTY);
    struct termios t;
    bool ok = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (fd >= 0) close(fd);
    return ok && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
  }
  // The program's exit status from the shell's file, once written: also after the pane's terminal
  // has gone. -1000 after timeout_ms.
  int WaitStatusFile(int timeout_ms = 60000) {
    for (int t = 0; t < timeout_ms; t += 50) {
      if (FILE* f = fopen(status_.c_str(), "r")) {
        int status = -1000;
        int got = fscanf(f, "%d", &status);
        fclose(f);
        if (got == 1) return status;
      }
      Sleep(50);
    }
    return -1000;
  }
  // Waits until the shell has reported the program's exit status; -1000 after timeout_ms.
  int WaitStatus(int timeout_ms = 60000) {
    std::regex re("\\[status ([0-9]+)\\]");
    for (int t = 0; t < timeout_ms; t += 50) {
      std::string text = FinalText();
      std::smatch m;
      if (std::regex_search(text, m, re)) return atoi(m[1].str().c_str());
      Sleep(50);
    }
    return -1000;
  }

 private:
  std::string folder_, sock_, conf_, status_;
  bool killed_ = false;
  std::vector<std::pair<int, std::string>> tree_;  // the pane's processes, by KillServer
};

// The distinct 24-bit colours in a captured pane.
std::set<std::string> Colours(const std::string& capture) {
  std::set<std::string> colours;
  std::regex re("[34]8;2;[0-9]+;[0-9]+;[0-9]+");
  for (auto it = std::sregex_iterator(capture.begin(), capture.end(), re);
       it != std::sregex_iterator(); ++it)
    colours.insert(it->str().substr(1));
  return colours;
}

// The deadline of every wait for the program: generous, since the tests may run beside many
// others on a loaded machine. A wait that succeeds returns as soon as its condition holds.
const int DEADLINE_MS = 60000;

// Waits until the pane shows a coloured picture that holds still for three captures in a row
// (the player has landed); returns it, or "" on timeout.
std::string WaitForStillPicture(Pane& pane) {
  std::string last;
  int same = 0;
  for (int t = 0; t < DEADLINE_MS; t += 250) {
    std::string now = pane.Capture(true);
    same = Colours(now).size() >= 3 && now == last ? same + 1 : 0;
    if (same == 2) return now;
    last = now;
    Sleep(250);
  }
  return "";
}

// Waits until the pane shows a coloured picture other than before; returns it, or "" on
// timeout.
std::string WaitForChange(Pane& pane, const std::string& before) {
  for (int t = 0; t < DEADLINE_MS; t += 100) {
    std::string now = pane.Capture(true);
    if (Colours(now).size() >= 3 && now != before) return now;
    Sleep(100);
  }
  return "";
}

// The programs that run the terminal mode: quarn-tty, and quarn with "-term".
std::vector<std::string> TerminalPrograms() {
  std::vector<std::string> programs = {QUARN_TTY};
#ifdef QUARN_DESKTOP_PROGRAM
  programs.push_back(std::string(QUARN_DESKTOP_PROGRAM) + " -term");
#endif
  return programs;
}

// The normal screen with the cursor shown, mouse tracking off and the line mode with echo.
void ExpectTerminalRestored(Pane& pane) {
  EXPECT_EQ(pane.Format("#{alternate_on}"), "0");
  EXPECT_EQ(pane.Format("#{cursor_flag}"), "1");
  EXPECT_EQ(pane.Format("#{mouse_button_flag}"), "0");
  EXPECT_TRUE(pane.LineMode());
}

// Checks the end of a run: status, the FPS line and the normal screen with the cursor shown.
void ExpectCleanEnd(Pane& pane, int status, const std::string& grid) {
  EXPECT_EQ(pane.WaitStatus(), status);
  std::string text = pane.FinalText();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex("FPS: ([0-9]+\\.[0-9]{6}) \\(([-0-9x]+)\\)")))
      << text;
  EXPECT_EQ(m[2].str(), grid);
  if (grid == "-1x-1") {
    EXPECT_EQ(m[1].str(), "0.000000");
  } else {
    EXPECT_GT(atof(m[1].str().c_str()), 0.0);
  }
  ExpectTerminalRestored(pane);
}

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture_ = new std::string(MakeFixture(FixtureOptions())); }
  void SetUp() override {
    ASSERT_NE(RunCommand("tmux -V").find("tmux"), std::string::npos) << "tmux is not installed";
    ASSERT_TRUE(Exists(QUARN_TTY)) << QUARN_TTY << " is not built";
  }
  static void TearDownTestSuite() {
    RemoveFixture(*fixture_);
    delete fixture_;
  }
  // The demo data folder (the environment's QUARN_DATA_DIR, else the build's); "" with a
  // failure when it has not been made.
  static std::string DemoDir() {
    const char* env = getenv("QUARN_DATA_DIR");
    std::string demo = env && *env ? env : QUARN_DEFAULT_DATA_DIR;
    if (Exists(demo + "/zet/game.zet") && Exists(demo + "/sprites/player.xp")) return demo;
    ADD_FAILURE() << "no demo data in " << demo;
    return "";
  }
  static std::string* fixture_;
};
std::string* EndToEnd::fixture_;

TEST_F(EndToEnd, ShowsTheWorldWalksAndEndsOnTheInterruptKey) {
  std::string demo = DemoDir();
  ASSERT_FALSE(demo.empty());
  for (const std::string& dir : {*fixture_, demo}) {
    SCOPED_TRACE(dir);
    Pane pane(dir, 100, 30);
    std::string still = WaitForStillPicture(pane);
    ASSERT_FALSE(still.empty()) << pane.Capture(true);
    EXPECT_GE(Colours(still).size(), 3u);

    // Walk forward for a while: the view follows the player.
    for (int i = 0; i < 40; i++) {
      pane.Keys("Up");
      Sleep(20);
    }
    EXPECT_FALSE(WaitForChange(pane, still).empty());

    pane.Keys("C-c");
    ExpectCleanEnd(pane, 0, "100x30");
  }
}

TEST_F(EndToEnd, TurningChangesTheView) {
  Pane pane(*fixture_, 80, 24);
  std::string still = WaitForStillPicture(pane);
  ASSERT_FALSE(still.empty());
  for (int i = 0; i < 30; i++) {
    pane.Keys("PageUp");
    Sleep(20);
  }
  EXPECT_FALSE(WaitForChange(pane, still).empty());
  pane.Keys("C-c");
  ExpectCleanEnd(pane, 0, "80x24");
}

// A held mouse button steers towards the pointer: here the top-left corner.
TEST_F(EndToEnd, MouseSteering) {
  Pane pane(*fixture_, 80, 24);
  std::string still = WaitForStillPicture(pane);
  ASSERT_FALSE(still.empty());
  pane.Keys("-H 1b 5b 4d 20 21 21");  // ESC [ M: button 1 pressed at column 0, row 0
  // Release only once the player has moved, so both reports never meet in one read.
  EXPECT_FALSE(WaitForChange(pane, still).empty());
  pane.Keys("-H 1b 5b 4d 23 21 21");  // released
  std::string walked = WaitForStillPicture(pane);
  ASSERT_FALSE(walked.empty());
  EXPECT_NE(walked, still);
  pane.Keys("C-c");
  ExpectCleanEnd(pane, 0, "80x24");
}

TEST_F(EndToEnd, TerminateSignalEndsCleanly) {
  std::string demo = DemoDir();
  ASSERT_FALSE(demo.empty());
  Pane pane(demo, 90, 28);
  ASSERT_FALSE(WaitForStillPicture(pane).empty());
  int pid = pane.Pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ExpectCleanEnd(pane, 0, "90x28");
}

// The quit key and the signals of another process end the game as the interrupt key does;
// the fault signals too, when another process sends them.
TEST_F(EndToEnd, QuitKeyAndSignalsEndCleanly) {
  struct {
    const char* what;
    const char* key;  // bytes typed, or null
    int sig;          // sent with kill when no key is typed
  } cases[] = {
      {"control-backslash", "-H 1c", 0}, {"SIGQUIT", nullptr, SIGQUIT},
      {"SIGHUP", nullptr, SIGHUP},       {"SIGABRT", nullptr, SIGABRT},
      {"SIGILL", nullptr, SIGILL},       {"SIGTRAP", nullptr, SIGTRAP},
      {"SIGPIPE", nullptr, SIGPIPE},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    Pane pane(*fixture_, 90, 28);
    ASSERT_FALSE(WaitForChange(pane, "").empty());
    if (c.key) {
      pane.Keys(c.key);
    } else {
      int pid = pane.Pid();
      ASSERT_GT(pid, 0);
      ASSERT_EQ(kill(pid, c.sig), 0);
    }
    ExpectCleanEnd(pane, 0, "90x28");
  }
}

// Output into a pipe whose reader ends: the game ends as on SIGTERM and restores the terminal.
TEST_F(EndToEnd, ClosedOutputPipeEndsCleanly) {
  Pane pane(*fixture_, 80, 24, "xterm-256color", QUARN_TTY, "head -c 1000 >/dev/null");
  EXPECT_EQ(pane.WaitStatus(), 0);
  ExpectTerminalRestored(pane);
}

// Waits until process pid has ended (or is a zombie); false after the deadline.
bool WaitGone(int pid) {
  for (int t = 0; t < DEADLINE_MS; t += 50) {
    if (StartTime(pid).empty()) return true;
    Sleep(50);
  }
  return false;
}

// The terminal goes away (its window closed: here the tmux server ends) while the game ignores
// SIGHUP, as under trap '' HUP: a terminal that hangs up on input, or takes no more output,
// ends the game with status 0 as SIGHUP would, whichever of the two the game uses.
TEST_F(EndToEnd, TerminalGoneWhileHangUpIsIgnoredEndsTheGame) {
  struct {
    const char* what;
    const char* redirect;
  } cases[] = {
      {"input and output on the terminal", ""},
      {"input on the terminal, output to /dev/null", " >/dev/null"},
      {"output on the terminal, input from /dev/null", " </dev/null"},
  };
  for (auto c : cases)
    for (const std::string& program : TerminalPrograms()) {
      SCOPED_TRACE(std::string(c.what) + ", " + program);
      Pane pane(*fixture_, 80, 24, "xterm-256color", program + c.redirect, "", false, false,
                "trap '' HUP; ");
      int pid = 0;
      for (int t = 0; t < DEADLINE_MS && !(pid = pane.Pid()); t += 50) Sleep(50);
      ASSERT_GT(pid, 0);
      Sleep(1000);  // well into the frame loop
      ASSERT_FALSE(StartTime(pid).empty()) << "the game ended before its terminal did";
      pane.KillServer();
      EXPECT_TRUE(WaitGone(pid)) << "the game runs on without its terminal";
      EXPECT_EQ(pane.WaitStatusFile(), 0);
    }
}

// Output that cannot be written at all (standard output closed) ends the game at once, as a
// hang-up does: status 0, and the terminal's line mode is back.
TEST_F(EndToEnd, ClosedOutputEndsTheGame) {
  for (const std::string& program : TerminalPrograms()) {
    SCOPED_TRACE(program);
    Pane pane(*fixture_, 80, 24, "xterm-256color", program + " >&-");
    EXPECT_EQ(pane.WaitStatus(), 0);
    EXPECT_TRUE(pane.LineMode());
  }
}

// Input that is no terminal and at its end (a file, a closed descriptor) is no hang-up: the
// game plays on, at 80 x 50, until a signal ends it.
TEST_F(EndToEnd, InputAtItsEndIsNoHangUp) {
  for (const char* redirect : {" </dev/null", " <&-"}) {
    SCOPED_TRACE(redirect);
    Pane pane(*fixture_, 100, 60, "xterm-256color", std::string(QUARN_TTY) + redirect);
    ASSERT_FALSE(WaitForChange(pane, "").empty());
    Sleep(1000);
    int pid = pane.Pid();
    ASSERT_GT(pid, 0) << "the game ended";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ExpectCleanEnd(pane, 0, "80x50");
  }
}

// Waits until quarn-tty has the state letter state ('T' stopped, 0 gone); false after the deadline.
bool WaitForState(Pane& pane, char state) {
  for (int t = 0; t < DEADLINE_MS; t += 50) {
    if (pane.ProgramState() == state) return true;
    Sleep(50);
  }
  return false;
}

// Brings a stopped game back with the shell's fg: the game mode is on again (alternate screen,
// mouse tracking, no line mode) and the arrow keys move the view.
void ExpectGameBackAfterFg(Pane& pane) {
  pane.Keys("-l fg");
  pane.Keys("Enter");
  std::string back = WaitForStillPicture(pane);
  ASSERT_FALSE(back.empty()) << pane.Capture(false);
  EXPECT_EQ(pane.Format("#{alternate_on}"), "1");
  EXPECT_EQ(pane.Format("#{mouse_button_flag}"), "1");
  EXPECT_FALSE(pane.LineMode());
  for (int i = 0; i < 40; i++) {
    pane.Keys("Up");
    Sleep(20);
  }
  EXPECT_FALSE(WaitForChange(pane, back).empty()) << "the keys have no effect after fg";
}

// Control-Z from an interactive shell leaves the game mode while stopped; fg enters it again and
// the keys work as before.
TEST_F(EndToEnd, SuspendAndContinue) {
  Pane pane(*fixture_, 100, 30, "xterm-256color", QUARN_TTY, "", true);
  std::string still = WaitForStillPicture(pane);
  ASSERT_FALSE(still.empty()) << pane.Capture(false);
  pane.Keys("-H 1a");  // control-Z
  ASSERT_TRUE(WaitForState(pane, 'T')) << "not stopped";
  ExpectTerminalRestored(pane);

  ExpectGameBackAfterFg(pane);
  pane.Keys("C-c");
  ExpectCleanEnd(pane, 0, "100x30");
}

// A stopped game that the shell's kill ends (a SIGTERM and a continue in the background) ends
// without entering the game mode again; a game continued in the background waits, stopped and
// without touching the terminal, until fg brings it back.
TEST_F(EndToEnd, SuspendThenBackgroundOrKill) {
  for (bool kill_it : {true, false}) {
    SCOPED_TRACE(kill_it ? "kill %1" : "bg, fg");
    // The program alone is the job, as when a user types its name.
    Pane pane(*fixture_, 100, 30, "xterm-256color", QUARN_TTY, "", true, true);
    ASSERT_FALSE(WaitForStillPicture(pane).empty()) << pane.Capture(false);
    pane.Keys("-H 1a");  // control-Z
    ASSERT_TRUE(WaitForState(pane, 'T')) << "not stopped";
    pane.Keys("-l " + Quote(kill_it ? "kill %1" : "bg"));
    pane.Keys("Enter");
    if (kill_it) {
      ASSERT_TRUE(WaitForState(pane, 0)) << "still " << pane.ProgramState();
      std::string text = pane.FinalText();
      EXPECT_NE(text.find("FPS: "), std::string::npos) << text;
      ExpectTerminalRestored(pane);
      continue;
    }
    Sleep(500);
    EXPECT_EQ(pane.ProgramState(), 'T');
    ExpectTerminalRestored(pane);
    ExpectGameBackAfterFg(pane);
    pane.Keys("C-c");
    ASSERT_TRUE(WaitForState(pane, 0));
    EXPECT_NE(pane.FinalText().find("FPS: "), std::string::npos);
    ExpectTerminalRestored(pane);
  }
}

// The columns a captured line shows up to its last character other than a space (escape
// sequences take none, a UTF-8 character one).
int ShownWidth(const std::string& line) {
  int col = 0, shown = 0;
  for (size_t i = 0; i < line.size(); i++) {
    unsigned char c = (unsigned char)line[i];
    if (c == '\033') {
      i = line.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
      if (i == std::string::npos) break;
      continue;
    }
    if ((c & 0xC0) == 0x80) continue;
    col++;
    if (c != ' ') shown = col;
  }
  return shown;
}

// Resizing the pane while the game runs: the grid follows it, and a grid that shrinks leaves
// nothing of the larger picture beside the new one (300 x 100 gives 208 x 69, 400 x 200 gives
// 169 x 85).
TEST_F(EndToEnd, ResizingThePane) {
  Pane pane(*fixture_, 300, 100);
  ASSERT_FALSE(WaitForStillPicture(pane).empty());
  std::string wide = pane.Capture(true);
  int wide_rows = 0;
  for (size_t at = 0, nl; (nl = wide.find('\n', at)) != std::string::npos; at = nl + 1)
    wide_rows += ShownWidth(wide.substr(at, nl - at)) > 169;
  EXPECT_GT(wide_rows, 0) << "the wide picture shows beyond column 169";

  pane.Resize(400, 200);
  ASSERT_EQ(pane.Format("#{pane_width}x#{pane_height}"), "400x200");
  std::string shrunk = WaitForChange(pane, wide);
  ASSERT_FALSE(shrunk.empty());
  shrunk = WaitForStillPicture(pane);
  ASSERT_FALSE(shrunk.empty());
  int row = 0;
  for (size_t at = 0, nl; (nl = shrunk.find('\n', at)) != std::string::npos; at = nl + 1, row++)
    EXPECT_LE(ShownWidth(shrunk.substr(at, nl - at)), 169) << "row " << row;

  pane.Resize(120, 40);
  std::string small = WaitForChange(pane, shrunk);
  ASSERT_FALSE(small.empty());
  pane.Keys("C-c");
  ExpectCleanEnd(pane, 0, "120x40");
}

TEST_F(EndToEnd, LargePaneIsCappedAt14400Cells) {
  Pane pane(*fixture_, 200, 100);
  ASSERT_FALSE(WaitForStillPicture(pane).empty());
  pane.Keys("C-c");
  ExpectCleanEnd(pane, 0, "169x85");  // 170 x 85 would be 14450
}

// Runs the program in a fixture folder made with opt: it must end cleanly without a frame.
void ExpectNoFrame(const FixtureOptions& opt) {
  ScopedFixture fixture(opt);
  Pane pane(fixture.dir, 80, 24);
  ExpectCleanEnd(pane, 0, "-1x-1");
}

// A game file that is missing or is no regular file runs no frame, and the start does not wait:
// opening a FIFO for reading would wait for a writer. The desktop mode reads the game file
// before its window, and without a display it then ends at once.
TEST_F(EndToEnd, GameFileMissingOrNotAFileRunsNoFrame) {
  std::vector<std::string> programs = TerminalPrograms();
#ifdef QUARN_DESKTOP_PROGRAM
  programs.push_back(QUARN_DESKTOP_PROGRAM);
#endif
  for (const NotAFile& c : NOT_A_FILE)
    for (const std::string& program : programs) {
      SCOPED_TRACE(std::string(c.what) + ", " + program);
      FixtureOptions opt;
      opt.game_file = false;
      ScopedFixture fixture(opt);
      ASSERT_EQ(c.make((fixture.dir + "/zet/game.zet").c_str()), 0);
      Pane pane(fixture.dir, 80, 24, "xterm-256color", program);
      if (program.find(' ') != std::string::npos || program == QUARN_TTY) {
        ExpectCleanEnd(pane, 0, "-1x-1");
      } else {
        EXPECT_EQ(pane.WaitStatus(), 0);
        EXPECT_EQ(pane.FinalText().find("FPS: "), std::string::npos);
      }
    }
}

// A game file without a readable world section runs no frame either, and frees what did load
// (the sanitizer build's leak check would change the status).
TEST_F(EndToEnd, GameFileWithoutAWorldRunsNoFrame) {
  struct {
    const char* what;
    int records;
  } cases[] = {{"terrain section only", 0}, {"terrain and all records", 256}, {"17 records", 17}};
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    FixtureOptions opt;
    opt.records = c.records;
    opt.world = false;
    ExpectNoFrame(opt);
  }
}

TEST_F(EndToEnd, MissingSpriteEndsWithMinusOneAndNoOutput) {
  FixtureOptions opt;
  opt.sprite = false;
  ScopedFixture fixture(opt);
  Pane pane(fixture.dir, 80, 24);
  EXPECT_EQ(pane.WaitStatus(), 255);  // -1 as an exit status
  std::string text = pane.FinalText();
  size_t at = text.find("[status 255]");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.substr(0, at).find_first_not_of(" \n"), std::string::npos) << text;
  EXPECT_EQ(pane.Format("#{alternate_on}"), "0");
}

// Kitty key reports arrive as raw bytes: "7" held walks, its release stops, control-U ends.
TEST_F(EndToEnd, KittyKeyReports) {
  Pane pane(*fixture_, 100, 30, "xterm-kitty");
  std::string still = WaitForStillPicture(pane);
  ASSERT_FALSE(still.empty());
  pane.Keys("-H 1b 5f 4b 70 41 37 1b 5c");  // ESC _ K p A 7 ESC \: forward pressed
  EXPECT_FALSE(WaitForChange(pane, still).empty());
  pane.Keys("-H 1b 5f 4b 72 41 37 1b 5c");         // released
  std::string walked = WaitForStillPicture(pane);  // a held key would keep walking
  ASSERT_FALSE(walked.empty());
  EXPECT_NE(walked, still);
  pane.Keys("-H 1b 5f 4b 70 45 55 1b 5c");  // control-U
  ExpectCleanEnd(pane, 0, "100x30");
}

#ifdef QUARN_DESKTOP_PROGRAM
// The desktop program runs the terminal mode only when an argument is exactly "-term". Without
// a display its desktop mode opens no window and ends at once, printing no FPS line.
TEST_F(EndToEnd, DesktopProgramTermArgument) {
  FixtureOptions opt;
  opt.game_file = false;  // the terminal mode then ends at once with its FPS line
  ScopedFixture fixture(opt);
  const std::string& dir = fixture.dir;
  struct {
    const char* args;
    bool term;
  } cases[] = {{"-term", true},      {"x -term -term", true}, {"a b -term", true},
               {"-terminal", false}, {"--term", false},       {"", false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.args);
    Pane pane(dir, 80, 24, "xterm-256color", std::string(QUARN_DESKTOP_PROGRAM) + " " + c.args);
    EXPECT_EQ(pane.WaitStatus(), 0);
    std::string text = pane.FinalText();
    EXPECT_EQ(text.find("FPS: 0.000000 (-1x-1)") != std::string::npos, c.term) << text;
  }
}
#endif

}  // namespace
