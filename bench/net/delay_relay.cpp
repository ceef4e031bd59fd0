// varnel-delay-relay TARGET_PORT DELAY_US: relays connections from a free port of 127.0.0.1 to
// 127.0.0.1:TARGET_PORT, holding every byte back DELAY_US microseconds in each direction. Prints
// its port on the first line and ends on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/tcp_proxy.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: varnel-delay-relay TARGET_PORT DELAY_US\n");
    return 2;
  }
  const auto target = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 10));
  const std::chrono::microseconds delay(std::strtoll(argv[2], nullptr, 10));
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the relay's thread inherits the mask
  varnel::test::TcpProxy relay(target, {0, delay, false});
  if (relay.Port() == 0) {
    std::fprintf(stderr, "varnel-delay-relay: cannot listen\n");
    return 1;
  }
  std::printf("%u\n", relay.Port());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
