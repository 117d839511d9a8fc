/* The stb_image decoder, limited to the formats pruv reads through it (JPEG
   goes to libjpeg-turbo in the codecs module: stb_image's own JPEG decoder
   is left out so that no input can reach it). */
#define STBI_NO_JPEG
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS (1 << 16)
#include <stb/stb_image.h>
