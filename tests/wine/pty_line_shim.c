/* Test support, never shipped: an LD_PRELOAD library for wine processes whose COM port is a
 * pseudo-terminal. A pty carries no modem lines and takes no parity setting, so wine's
 * EscapeCommFunction (SETRTS, CLRRTS, SETDTR, CLRDTR) and a second SetCommState with even parity
 * fail there, where a real UART succeeds. This library lets those calls behave as on a UART:
 *   - TIOCMGET / TIOCMSET / TIOCMBIS / TIOCMBIC that the pty refuses act on a remembered line
 *     state per descriptor;
 *   - tcsetattr gives the pty 8 bits without parity (a pty answers EINVAL to parity) and
 *     tcgetattr reports the character size, parity and stop bits that were asked for.
 * Every modem-line change is appended to the file named by VARNEL_LINE_LOG (when set) as
 * "RTS 1", "DTR 0", ..., so a test can check the sequence the program drove. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#define MAX_FDS 1024
#define FRAME_BITS (CSIZE | PARENB | PARODD | CSTOPB | CMSPAR)

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int lines[MAX_FDS];            /* TIOCM_* bits per descriptor */
static tcflag_t frames[MAX_FDS];      /* requested frame bits per descriptor */
static unsigned char framed[MAX_FDS]; /* whether frames[fd] was set */

static int (*real_ioctl)(int, unsigned long, ...);
static int (*real_tcsetattr)(int, int, const struct termios*);
static int (*real_tcgetattr)(int, struct termios*);

static void resolve(void) {
  /* The POSIX way to take a function from dlsym without an object-to-function cast. */
  if (real_ioctl == NULL) *(void**)(&real_ioctl) = dlsym(RTLD_NEXT, "ioctl");
  if (real_tcsetattr == NULL) *(void**)(&real_tcsetattr) = dlsym(RTLD_NEXT, "tcsetattr");
  if (real_tcgetattr == NULL) *(void**)(&real_tcgetattr) = dlsym(RTLD_NEXT, "tcgetattr");
}

static int is_pty(int fd) {
  /* TIOCGPTN answers on the master only; a slave is recognised by its name. */
  char link[64], target[256];
  ssize_t n;
  if (fd < 0 || fd >= MAX_FDS || !isatty(fd)) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return strncmp(target, "/dev/pts/", 9) == 0 || strncmp(target, "/dev/ptmx", 9) == 0;
}

static void log_change(int before, int after) {
  const char* path = getenv("VARNEL_LINE_LOG");
  FILE* out;
  if (path == NULL || *path == '\0' || before == after) return;
  out = fopen(path, "a");
  if (out == NULL) return;
  if ((before ^ after) & TIOCM_RTS) fprintf(out, "RTS %d\n", (after & TIOCM_RTS) ? 1 : 0);
  if ((before ^ after) & TIOCM_DTR) fprintf(out, "DTR %d\n", (after & TIOCM_DTR) ? 1 : 0);
  fclose(out);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  void* argument;
  int result, saved;
  resolve();
  va_start(args, request);
  argument = va_arg(args, void*);
  va_end(args);
  result = real_ioctl(fd, request, argument);
  if (result == 0 || (errno != ENOTTY && errno != EINVAL) || argument == NULL) return result;
  if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC)
    return result;
  saved = errno;
  if (!is_pty(fd)) {
    errno = saved;
    return result;
  }
  pthread_mutex_lock(&lock);
  {
    const int before = lines[fd];
    const int bits = *(int*)argument;
    if (request == TIOCMGET) *(int*)argument = lines[fd] | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    if (request == TIOCMSET) lines[fd] = bits;
    if (request == TIOCMBIS) lines[fd] |= bits;
    if (request == TIOCMBIC) lines[fd] &= ~bits;
    log_change(before, lines[fd]);
  }
  pthread_mutex_unlock(&lock);
  return 0;
}

int tcsetattr(int fd, int action, const struct termios* settings) {
  struct termios plain;
  int result;
  resolve();
  if (settings == NULL || !is_pty(fd)) return real_tcsetattr(fd, action, settings);
  /* The pty gets 8 bits without parity, which is all it can carry; the frame asked for is kept
   * and reported back by tcgetattr. */
  plain = *settings;
  plain.c_cflag = (plain.c_cflag & ~(tcflag_t)FRAME_BITS) | CS8;
  result = real_tcsetattr(fd, action, &plain);
  if (result == 0) {
    pthread_mutex_lock(&lock);
    frames[fd] = settings->c_cflag & FRAME_BITS;
    framed[fd] = 1;
    pthread_mutex_unlock(&lock);
  }
  return result;
}

int tcgetattr(int fd, struct termios* settings) {
  int result;
  resolve();
  result = real_tcgetattr(fd, settings);
  if (result == 0 && settings != NULL && fd >= 0 && fd < MAX_FDS) {
    pthread_mutex_lock(&lock);
    if (framed[fd]) settings->c_cflag = (settings->c_cflag & ~(tcflag_t)FRAME_BITS) | frames[fd];
    pthread_mutex_unlock(&lock);
  }
  return result;
}

int close(int fd) {
  static int (*real_close)(int);
  if (real_close == NULL) *(void**)(&real_close) = dlsym(RTLD_NEXT, "close");
  if (fd >= 0 && fd < MAX_FDS) {
    pthread_mutex_lock(&lock);
    framed[fd] = 0;
    lines[fd] = 0;
    pthread_mutex_unlock(&lock);
  }
  return real_close(fd);
}
