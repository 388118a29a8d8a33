#include "platform/stop_signals.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  tamsel::PrepareProcess();
  return tamsel::RunTamsel(argc, argv);
}
