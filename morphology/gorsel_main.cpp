#include "gorsel.hpp"

int main() { return run_gorsel(); }
