#pragma once

namespace zentu {

// The application's entry: builds every service once and runs the event loop.
int runApplication(int argc, char** argv);

}  // namespace zentu
