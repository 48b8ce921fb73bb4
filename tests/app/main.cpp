/*
 * Hands the whole test run to RunQtTests, whose result becomes the exit status.
 */
#include "ui/QtTestSupport.h"

int main(int argc, char** argv) { return RunQtTests(argc, argv); }
