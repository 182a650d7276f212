#pragma once
// A command's output as run cuts it out of the terminal's output: what shells write around a
// command (noise) is dropped from its ends.
#include <cstddef>
#include <string>

namespace kor {

// The capture without its leading and trailing noise (paste switches, marks, resets, titles,
// a partial-line marker). Leading noise also takes a run of SGR sequences and character-set
// designations up to its last attribute reset: nothing visible stays in effect from it.
std::string cleanCapture(const std::string& text);
// The same for the capture text[from, to): what is left of it is text[start, end).
void captureBounds(const std::string& text, size_t from, size_t to, size_t& start, size_t& end);
// Past the noise item that begins at pos and ends at or before end, or pos when none does.
size_t skipNoise(const std::string& text, size_t pos, size_t end, bool leading);
// The end of text[start, end) once a partial-line marker at its end has been cut off.
size_t trimPartialLineMarker(const std::string& text, size_t start, size_t end);

}  // namespace kor
