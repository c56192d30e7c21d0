// Pictures as the game loads them: the header check, then the PNG decoder,
// then the reductions that thumbnails and miniatures make of them.
#include <SDL.h>
#include <SDL_image.h>

#include "assets.h"
#include "fuzz_common.h"
#include "menu.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_scratch_folder();
    IMG_Init(IMG_INIT_PNG);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_scratch_folder() + "fuzz.png";
    fuzz_write_file(path, data, size);
    SurfacePtr pic(load_picture(path));
    if (pic && pic->w > 0 && pic->h > 0) downscale_box(pic.get(), (pic->w + 1) / 2, 1);
    return 0;
}
