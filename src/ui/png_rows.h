// A PNG reduced with downscale_box's filter while it decodes, a few rows at
// a time, so the whole picture is never held: decoded whole, the largest
// track picture is 19.7 MB, for a thumbnail of a fraction of that.
#pragma once

#include <string>

#include "render.h"

// The picture at path reduced to w x h, pixel for pixel what downscale_box
// gives from the decoded picture. Only for the plain kind of PNG, the kind
// the game's pictures are: 8-bit RGB or RGBA, not interlaced, without a
// transparent colour, at most MAX_PICTURE_PIXELS. Null for any other kind
// and on any failure, with nothing printed: the caller then decodes the
// picture whole, which says what is wrong with it.
SurfacePtr reduce_png_rows(const std::string& path, int w, int h);
