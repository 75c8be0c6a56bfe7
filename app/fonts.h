// The GUI font: one font covering every script the interface may show,
// merged from several files where no single file has them all (Linux).
#pragma once

namespace sqed {

// Builds the glyph-range list once (kept for the process's life; the atlas
// refers to it) and adds the first listed font file that loads at 17 px, with
// the scripts it lacks merged in from other files, or the GUI's default font
// when none loads. Needs a current GUI context.
void LoadFonts();

} // namespace sqed
