// Code page 437 as Unicode, and as plain ASCII for terminals without UTF-8.
// Internal to the platform layer.
#pragma once
#include <cstdint>
#include <string>

// The Unicode character of a code page 437 code (0 shows as a blank).
char32_t Cp437ToUnicode(uint8_t code);
// The nearest ASCII character: lines become = | - and corners +.
char Cp437ToAscii(uint8_t code);
// Appends the UTF-8 form of a code page 437 code.
void AppendUtf8(std::string& out, uint8_t code);
