// Threads, mutexes and pseudo-terminals of the platform layer: POSIX threads and mutexes, and
// programs run as children on pseudo-terminals, with a blocking read that another thread can
// wake through a pipe. None of this needs a display. Every descriptor opened here is closed on
// exec, so no child (of this layer or another) holds a terminal or a pipe that is not its own.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop/desktop.h"
#include "desktop/list_local.h"

// Runs programs on pseudo-terminals and wraps POSIX threads and mutexes in heap records.
// zetOpenPty forks the child and links its record into a list; one thread can then block in
// zetReadPTY while another writes, resizes or calls zetUnblockPTY to wake it. The list has no lock
// of its own. A record is freed by zetClosePTY, zetWaitForThread or zetDeleteMutex and must not be
// used afterwards.
struct ZET_THREAD {
  pthread_t id;
};

struct ZET_MUTEX {
  pthread_mutex_t mutex;
};

struct ZET_PTY {
  int master;     // master side of the pseudo-terminal
  int wake_rd;    // wake-up pipe: read end, watched by zetReadPTY
  int wake_wr;    // write end
  int pid;        // the child's process id
  ZET_PTY* next;  // list of open pseudo-terminals
  ZET_PTY* prev;  //
  ZET_VT* vt;     // the attached object, null at creation
};

static ZET_PTY* head_pty = nullptr;
static ZET_PTY* tail_pty = nullptr;

ZET_THREAD* zetCreateThread(void* (*fn)(void*), void* arg) {
  ZET_THREAD* t = static_cast<ZET_THREAD*>(malloc(sizeof(ZET_THREAD)));
  if (!t) return nullptr;
  if (pthread_create(&t->id, nullptr, fn, arg) != 0) {
    free(t);
    return nullptr;
  }
  return t;
}

// Joins the thread and frees its record, so it may be called once per thread. Null can mean a
// failed join or the thread's own result.
void* zetWaitForThread(ZET_THREAD* thread) {
  void* result = nullptr;
  if (pthread_join(thread->id, &result) != 0) result = nullptr;
  free(thread);
  return result;
}

ZET_MUTEX* zetCreateMutex() {
  ZET_MUTEX* m = static_cast<ZET_MUTEX*>(malloc(sizeof(ZET_MUTEX)));
  if (!m) return nullptr;
  if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
    free(m);
    return nullptr;
  }
  return m;
}

void zetDeleteMutex(ZET_MUTEX* mutex) {
  pthread_mutex_destroy(&mutex->mutex);
  free(mutex);
}

bool zetMutexLock(ZET_MUTEX* mutex) {
  return pthread_mutex_lock(&mutex->mutex) == 0;
}

bool zetMutexUnlock(ZET_MUTEX* mutex) {
  return pthread_mutex_unlock(&mutex->mutex) == 0;
}

// A terminal size holds 16 bits per side: a size outside 0 .. 65535 is refused, not cut.
static bool ToWinsize(int width, int height, struct winsize* ws) {
  if (width < 0 || width > 65535 || height < 0 || height > 65535) return false;
  *ws = {};
  ws->ws_row = static_cast<unsigned short>(height);
  ws->ws_col = static_cast<unsigned short>(width);
  return true;
}

ZET_PTY* zetOpenPty(int width, int height, const char* path, char* const* argv, char* const* envp) {
  struct winsize ws;
  if (!ToWinsize(width, height, &ws)) return nullptr;
  ZET_PTY* pty = static_cast<ZET_PTY*>(malloc(sizeof(ZET_PTY)));
  if (!pty) return nullptr;
  // Non-blocking, so that a wake-up never waits: a full pipe already wakes the reader.
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    free(pty);
    return nullptr;
  }
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    ioctl(0, TIOCSWINSZ, &ws);
    close(wake[0]);
    close(wake[1]);
    static char* const no_args[] = {nullptr};
    execvpe(path, argv ? argv : no_args, envp ? envp : environ);
    _exit(1);
  }
  if (pid < 0 || master < 0) {
    close(wake[0]);
    close(wake[1]);
    if (master >= 0) close(master);
    free(pty);
    return nullptr;
  }
  // forkpty opens the master without close-on-exec. It is set before this layer starts its
  // next child, since terminals are opened from one thread at a time; only a fork on another
  // thread in between would still inherit it.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  pty->master = master;
  pty->wake_rd = wake[0];
  pty->wake_wr = wake[1];
  pty->pid = pid;
  pty->vt = nullptr;
  ListAppend(pty, head_pty, tail_pty);
  return pty;
}

int zetReadPTY(ZET_PTY* pty, void* buf, size_t size) {
  int top = pty->master > pty->wake_rd ? pty->master : pty->wake_rd;
  if (top >= FD_SETSIZE) return -1;  // select cannot watch it; never write past an fd_set
  fd_set set;
  int ready;
  do {  // a signal is neither output nor a wake-up: wait on
    FD_ZERO(&set);
    FD_SET(pty->master, &set);
    FD_SET(pty->wake_rd, &set);
    ready = select(top + 1, &set, nullptr, nullptr, nullptr);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (FD_ISSET(pty->wake_rd, &set)) return -1;
  return static_cast<int>(read(pty->master, buf, size));
}

// May write fewer bytes than asked; the result is the count written, or -1.
int zetWritePTY(ZET_PTY* pty, const void* data, size_t size) {
  return static_cast<int>(write(pty->master, data, size));
}

void zetResizePTY(ZET_PTY* pty, int width, int height) {
  struct winsize ws;
  if (!ToWinsize(width, height, &ws)) return;
  while (ioctl(pty->master, TIOCSWINSZ, &ws) != 0 && errno == EINTR) {
  }
}

void zetUnblockPTY(ZET_PTY* pty) {
  ssize_t n = write(pty->wake_wr, "\n", 1);  // a full pipe refuses it, and wakes all the same
  (void)n;
}

void zetClosePTY(ZET_PTY* pty) {
  zetUnblockPTY(pty);
  // Closing the master hangs up the child's terminal, which normally ends it; waitpid then blocks
  // until the child is gone and collects it.
  close(pty->master);
  int status;
  while (waitpid(pty->pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(pty->wake_rd);
  close(pty->wake_wr);
  ListUnlink(pty, head_pty, tail_pty);
  free(pty);
}

// Just the pointer is kept; zetClosePTY does not free the object.
void zetSetPtyVT(ZET_PTY* pty, ZET_VT* vt) {
  pty->vt = vt;
}

ZET_VT* zetGetPtyVT(ZET_PTY* pty) {
  return pty->vt;
}
