#include "app/main.h"

int main(int argc, char** argv) { return zentu::runApplication(argc, argv); }
