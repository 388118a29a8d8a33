#include <csignal>

#include "run/driver.h"

int main(int argc, char** argv) {
  // A reader that goes away (tamsel ... | head) must not stop a roll forward
  // halfway: output that cannot be written is dropped, the log is still replayed
  // to its end and the data file closed.
  signal(SIGPIPE, SIG_IGN);
  return tamsel::RunTamsel(argc, argv);
}
