// tavin's main, compiled under another name so that the dialogue fuzzer can
// call it once per input.
#define main tavin_main
#include "tavin.cpp"
