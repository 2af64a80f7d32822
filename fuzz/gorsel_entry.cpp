// gorsel's main, compiled under another name so that the dialogue fuzzer can
// call it once per input.
#define main gorsel_main
#include "gorsel.cpp"
