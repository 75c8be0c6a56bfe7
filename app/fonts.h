// The GUI font: one font file with every script the interface may show.
#pragma once

namespace sqed {

// Builds the glyph-range list once (kept for the process's life; the atlas
// refers to it) and adds the first listed font file that loads at 17 px, or
// the GUI's default font when none does. Needs a current GUI context.
void LoadFonts();

} // namespace sqed
