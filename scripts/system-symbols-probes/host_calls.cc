// Host calls reached through standard headers only: check-system-symbols
// must name every one of them.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

int CallTheHost() {
  return getpid() + access("/", 0) + (pthread_self() != 0) + std::system("true") +
         (std::fopen("/dev/null", "r") != nullptr) + (std::signal(SIGINT, SIG_DFL) == SIG_ERR);
}
