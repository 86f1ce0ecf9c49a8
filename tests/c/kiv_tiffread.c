/* Reads a TIFF file row by row with libtiff's scanline interface, as row-oriented readers do,
 * and writes its rows to OUT (RGB for JPEG-coded YCbCr). Prints one line:
 *   width W height H spp S bps B photometric P compression C badrows N messages M
 * where badrows counts the rows the library refused and messages its errors and warnings (each
 * also on standard error). Exit 0 when the file opened, 1 otherwise.
 * usage: kiv_tiffread FILE OUT */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>

static int messages;

static void note(const char *module, const char *fmt, va_list ap)
{
    ++messages;
    fprintf(stderr, "libtiff(%s): ", module != NULL ? module : "");
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: kiv_tiffread FILE OUT\n");
        return 2;
    }
    TIFFSetErrorHandler(note);
    TIFFSetWarningHandler(note);
    TIFF *t = TIFFOpen(argv[1], "r");
    if (t == NULL) {
        printf("open failed messages %d\n", messages);
        return 1;
    }
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 1, photometric = 0, compression = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    FILE *out = fopen(argv[2], "wb");
    if (out == NULL) {
        TIFFClose(t);
        return 1;
    }
    tmsize_t size = TIFFScanlineSize(t);
    unsigned char *row = size > 0 ? calloc(1, (size_t)size) : NULL;
    int bad = 0;
    for (uint32_t y = 0; row != NULL && y < h; ++y) {
        if (TIFFReadScanline(t, row, y, 0) < 0) {
            ++bad;
            for (tmsize_t i = 0; i < size; ++i)
                row[i] = 0;
        }
        fwrite(row, 1, (size_t)size, out);
    }
    if (row == NULL)
        bad = (int)h;
    free(row);
    fclose(out);
    TIFFClose(t);
    printf(
        "width %u height %u spp %u bps %u photometric %u compression %u badrows %d messages %d\n",
        w, h, spp, bps, photometric, compression, bad, messages);
    return 0;
}
