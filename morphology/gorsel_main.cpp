#include "gorsel.hpp"

// Without arguments the dialogue asks for everything; with them, they say it.
int main(int argc, char** argv) { return argc > 1 ? gorsel_command_line(argc, argv) : gorsel_dialogue(); }
