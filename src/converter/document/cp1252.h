// Windows-1252 (the WinAnsiEncoding of PDF fonts and the default code page of
// RTF documents) mapped to and from Unicode.
#pragma once

#include <cstdint>

namespace converter {

// The character of a Windows-1252 byte; the five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) give U+FFFD.
char32_t cp1252ToUnicode(uint8_t byte);

// The Windows-1252 byte of a character, or -1 when the code page lacks it.
int unicodeToCp1252(char32_t c);

}  // namespace converter
