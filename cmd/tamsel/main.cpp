#include "cmd/tamsel/cli.h"

int main(int argc, char** argv) { return tamsel::runMain(argc, argv); }
