// Empty: the unit that carries the benches' precompiled header (bench/CMakeLists.txt).
