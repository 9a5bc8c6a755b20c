// The whole program in a real terminal: quarn-tty runs in a tmux pane of a fixed size, in the
// demo data folder or a fixture folder; the tests read the pane (with its colours), send keys
// and signals, and check the exit status, the closing FPS line and the restored terminal.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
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

// One tmux server of its own (a unique socket name) holding one pane in which a shell runs
// quarn-tty and then reports its exit status. The shell keeps the terminal open after the
// program ends, so nothing the program wrote last is lost with the terminal.
class Pane {
 public:
  Pane(const std::string& dir, int w, int h, const std::string& term = "xterm-256color",
       const std::string& program = QUARN_TTY) {
    static int counter = 0;
    sock_ = "quarn-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    conf_ = "/tmp/" + sock_ + ".conf";
    FILE* f = fopen(conf_.c_str(), "w");
    fputs("set -g status off\nset -g default-terminal xterm-256color\n", f);
    fclose(f);
    // The trap keeps the shell alive through the interrupt key; the program gets the default
    // actions, since only ignored signals carry over to a child.
    std::string cmd = "trap : INT TERM; env -u DISPLAY TERM=" + term + " " + program +
                      "; echo \"[status $?]\"; exec sleep 3600";
    Tmux("-f " + Quote(conf_) + " new-session -d -x " + std::to_string(w) + " -y " +
         std::to_string(h) + " -c " + Quote(dir) + " " + Quote("exec bash -c " + Quote(cmd)));
  }
  ~Pane() {
    Tmux("kill-server");
    unlink(conf_.c_str());
  }
  std::string Tmux(const std::string& args) {
    return RunCommand("tmux -L " + sock_ + " " + args + " 2>/dev/null");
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
  void Keys(const std::string& keys) { Tmux("send-keys -t 0 " + keys); }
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
  std::string sock_, conf_;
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
  EXPECT_EQ(pane.Format("#{alternate_on}"), "0");
  EXPECT_EQ(pane.Format("#{cursor_flag}"), "1");
}

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fixture_ = new std::string(MakeFixture(FixtureOptions())); }
  void SetUp() override {
    ASSERT_NE(RunCommand("tmux -V").find("tmux"), std::string::npos) << "tmux is not installed";
  }
  static void TearDownTestSuite() {
    RemoveFixture(*fixture_);
    delete fixture_;
  }
  // The demo data when it has been built, else the fixture folder.
  static std::string DataDir() {
    const char* demo = getenv("QUARN_DATA_DIR");
    if (demo && Exists(std::string(demo) + "/zet/game.zet") &&
        Exists(std::string(demo) + "/sprites/player.xp"))
      return demo;
    return *fixture_;
  }
  static std::string* fixture_;
};
std::string* EndToEnd::fixture_;

TEST_F(EndToEnd, ShowsTheWorldWalksAndEndsOnTheInterruptKey) {
  for (const std::string& dir : {*fixture_, DataDir()}) {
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
    if (dir == DataDir()) break;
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
  Pane pane(DataDir(), 90, 28);
  ASSERT_FALSE(WaitForStillPicture(pane).empty());
  int pid = pane.Pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ExpectCleanEnd(pane, 0, "90x28");
}

TEST_F(EndToEnd, LargePaneIsCappedAt14400Cells) {
  Pane pane(*fixture_, 200, 100);
  ASSERT_FALSE(WaitForStillPicture(pane).empty());
  pane.Keys("C-c");
  ExpectCleanEnd(pane, 0, "169x85");  // 170 x 85 would be 14450
}

// Runs the program in a fixture folder made with opt: it must end cleanly without a frame.
void ExpectNoFrame(const FixtureOptions& opt) {
  std::string dir = MakeFixture(opt);
  {
    Pane pane(dir, 80, 24);
    ExpectCleanEnd(pane, 0, "-1x-1");
  }
  RemoveFixture(dir);
}

TEST_F(EndToEnd, MissingGameFileRunsNoFrame) {
  FixtureOptions opt;
  opt.game_file = false;
  ExpectNoFrame(opt);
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
  std::string dir = MakeFixture(opt);
  {
    Pane pane(dir, 80, 24);
    EXPECT_EQ(pane.WaitStatus(), 255);  // -1 as an exit status
    std::string text = pane.FinalText();
    size_t at = text.find("[status 255]");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(0, at).find_first_not_of(" \n"), std::string::npos) << text;
    EXPECT_EQ(pane.Format("#{alternate_on}"), "0");
  }
  RemoveFixture(dir);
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
  std::string dir = MakeFixture(opt);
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
  RemoveFixture(dir);
}
#endif

}  // namespace
