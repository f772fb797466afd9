#pragma once

namespace pixelvane {

class TImageInfo;

// Adds the derived FocalLengthIn35mmFilm tag when the block lacks one and
// carries what is needed to compute it.
void add_focal_length_35mm(TImageInfo& info);

}  // namespace pixelvane
