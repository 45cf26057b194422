// Text from outside the program (standard input, another host's files, the
// shared directory) made fit for a terminal before it is printed.
#pragma once
#include <string>

// `text` with every control character (below 0x20, and 0x7F) as '?', so
// that no byte of it can move the cursor, change the terminal's modes or
// hide the text around it.
std::string Printable(const std::string& text);
