// A PNG reduced with downscale_box's filter while it decodes, a few rows at
// a time, so the whole picture is never held: decoded whole, the largest
// track picture is 19.7 MB, for a thumbnail of a fraction of that.
#pragma once

#include <memory>
#include <string>

#include "render.h"
#include "track_picture.h"

// The picture at path reduced to w x h, pixel for pixel what downscale_box
// gives from the decoded picture. Only for the plain kind of PNG, the kind
// the game's pictures are: 8-bit RGB or RGBA, not interlaced, without a
// transparent colour, at most MAX_PICTURE_PIXELS. Null for any other kind
// and on any failure, with nothing printed: the caller then decodes the
// picture whole, which says what is wrong with it.
SurfacePtr reduce_png_rows(const std::string& path, int w, int h);

// The picture at path kept in compressed tiles as it decodes, a band of
// rows at a time, so the decoded picture is never held whole: the same
// pixels IMG_Load gives. Only for the plain kind of PNG, as above; null
// for any other kind and on any failure, with nothing printed.
std::shared_ptr<PictureSource> keep_png_tiles(const std::string& path);
