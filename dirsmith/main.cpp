/*
 * Hands the command line to run_dirsmith and returns its result as exit code.
 */
#include "driver.h"

int main(int argc, char** argv) { return dirsmith::run_dirsmith(argc, argv); }
