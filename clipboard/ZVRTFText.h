// The plain text of an RTF document: what a pasted RTF says without its formatting, for clipboards that offer
// RTF but no text.
#pragma once

#include <cstdint>
#include <string>

// UTF-8 text of the RTF bytes. Paragraph and line breaks become "\n", tabs and cells "\t"; font, colour, style
// and information tables, pictures and optional ("\*") destinations are left out. Never fails: input that is not
// RTF gives whatever literal text it holds.
std::string ZVRTFPlainText(const uint8_t* bytes, uint64_t length);
