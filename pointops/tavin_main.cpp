#include "tavin.hpp"

int main() { return run_tavin(); }
