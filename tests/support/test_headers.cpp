// Empty: the unit that carries the test programs' precompiled header (tests/CMakeLists.txt).
