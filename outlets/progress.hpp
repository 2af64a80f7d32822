// The progress of long work on one line of a terminal ("contrast enhancement
// 42 %"), so that a large image is not minutes of silence.
//
// Nothing is shown unless a front end has named a terminal with
// show_progress_on: the dialogue names standard output when that is a
// terminal, the command line standard error when that is one. A pipe or a
// file never receives a byte of it. Work that ends within half a second shows
// nothing either; longer work shows its label and the percentage done, drawn
// again only when the percentage changes, and erased (blanked, the cursor
// back at the start of the line) when it finishes, before anything else is
// said.
//
// One piece of work at a time: progress_start names it and how many units
// it has, progress_advance counts the units done, progress_finish erases the
// line. A start while work is shown finishes that work first. The calls stand
// at coarse points (a pass over the image, a strip of the raster), never
// inside a kernel, and cost one test while nothing is shown.
#pragma once

namespace grey {

// Progress goes to the terminal on descriptor `fd` from now on; -1 for none.
void show_progress_on(int fd);

void progress_start(const char* label, long total_units);
void progress_advance(long units = 1);
void progress_finish();

}  // namespace grey
