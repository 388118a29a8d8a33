#include "run/driver.h"

int main(int argc, char** argv) { return tamsel::RunTamsel(argc, argv); }
