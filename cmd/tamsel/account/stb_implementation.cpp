// The image decoder and PNG encoder the avatar code uses, compiled into the program from the
// system's stb headers: the shared library that would carry them is not on a producer's desktop.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
