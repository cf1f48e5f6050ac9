// TEMPORARY STAND-IN (see engine_standin.cpp): the application as it ran before the engine,
// headless, so the host program has something to run until the engine library joins the build.

#include "app/main.h"

int main(int argc, char** argv) { return zentu::runApplication(argc, argv); }
