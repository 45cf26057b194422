// The program's one fixed screen and the parameter panel on it.
#pragma once
#include <cstdint>

extern const char* optmessage;  // the prompt line's text
extern char box[50];            // the four 12-character lines of the KB / Sec box

// Draws frame, labels, results header, KB / Sec box, aggregate and average
// labels and the prompt on a screen just cleared to blanks in attribute 7.
void BuildScreen();
// Refreshes syncRecord and writes the four parameters and the station count;
// a background call (non-zero) leaves a selected numeric line untouched.
void ShowParameters(int inBackground);
