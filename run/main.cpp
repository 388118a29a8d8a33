/*
 * Prepares process and character set, then exits with RunTamsel's status.
 */
#include "platform/stop_signals.h"
#include "run/driver.h"
#include "run/messages.h"

int main(int argc, char** argv) {
  tamsel::PrepareProcess();
  tamsel::UseConsoleCharset();
  return tamsel::RunTamsel(argc, argv);
}
