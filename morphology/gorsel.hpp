// gorsel's dialogue: one whole run, from the banner to the confirmation, as
// gorsel(1) tells it. Its main is nothing else; the dialogue fuzzer calls it
// once per input. Gives the exit status of a completed run (0); a run that
// ends early ends through end_run (run_hooks.hpp).
#pragma once

int run_gorsel();
