// tavin's two front ends. The dialogue leads one whole run, from the banner
// to the confirmation, as tavin(1) tells it; the dialogue fuzzer calls it
// once per input. The command line takes the same answers from its words
// (command_line.hpp) and makes the same run. main picks one of them. Each
// gives the exit status of a completed run (0); a run that ends early ends
// through end_run (run_hooks.hpp).
#pragma once

int tavin_dialogue();
int tavin_command_line(int argc, char** argv);
