#pragma once

namespace pixelvane {

class TImageInfo;

// Maker-note hand-off of the directory walk: decodes info.maker_note_bytes by
// the camera make into info's tags and maker_note_trace. Never throws.
void decode_maker_note_entry(TImageInfo& info);

}  // namespace pixelvane
