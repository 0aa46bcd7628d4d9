// The pictra program; the verbs, the pipeline and the formats are in the
// command's library, which the Python package and the playground link too.
#include "Cli.h"

#ifndef PICTRA_NO_MAIN  // the playground compiles every file here without it
int main(int argc, char **argv) { return cli::Main(argc, argv); }
#endif
