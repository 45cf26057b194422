// The program's one fixed screen: frame, labels and the prompt.
#pragma once
#include <cstdint>

extern const char* optmessage;  // the prompt line's text

// Draws frame, labels, results header, KB / Sec box, aggregate and average
// labels and the prompt on a screen just cleared to blanks in the normal
// attribute.
void BuildScreen();
