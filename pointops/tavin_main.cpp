#include "pointops/tavin.hpp"
#include "outlets/lost_text.hpp"

// Without arguments the dialogue asks for everything; with them, they say
// it. A run whose words did not all reach the user has failed.
int main(int argc, char** argv) {
    return grey::status_after_text("tavin", argc > 1 ? tavin_command_line(argc, argv) : tavin_dialogue());
}
